// The error of every drive server operation: six classes, each with its display text, and the
// mapping of a non-success HTTP answer to one of them.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tirva::api {

class ApiError {
  public:
    // In this order; the engine reacts by class.
    enum class Kind { Transient, Conflict, Auth, Terminal, Deleted, CursorExpired };

    static ApiError transient(std::string message) { return {Kind::Transient, std::move(message)}; }
    static ApiError conflict(std::string message) { return {Kind::Conflict, std::move(message)}; }
    static ApiError auth(std::string message) { return {Kind::Auth, std::move(message)}; }
    static ApiError terminal(std::string message) { return {Kind::Terminal, std::move(message)}; }
    static ApiError deleted(std::string message) { return {Kind::Deleted, std::move(message)}; }
    static ApiError cursor_expired() { return {Kind::CursorExpired, {}}; }

    Kind kind() const { return kind_; }
    // Empty for `CursorExpired`, which carries nothing.
    const std::string& message() const { return message_; }

    bool operator==(const ApiError&) const = default;

  private:
    ApiError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

template <typename T>
using ApiResult = std::expected<T, ApiError>;

// "transient error: {}", "conflict: {}", "authentication error: {}", "terminal error: {}",
// "deleted: {}" with the message in place of {}; "cursor expired".
std::string display_api_error(const ApiError& error);

// The code, a space and the standard reason phrase ("412 Precondition Failed"), or
// "<unknown status code>" in place of a phrase the registry does not name.
std::string status_line(int status);

// The error for an answer whose status is outside 200..299. `content_type` is the answer's
// Content-Type header (empty when absent) and decides how `body` is decoded to text; pass an
// empty body when it could not be read.
ApiError map_error_response(int status, std::string_view content_type, std::string_view body);

// `text` without one pair of surrounding double quotes, if it has them.
std::string unquote_etag(std::string_view text);

}  // namespace tirva::api
