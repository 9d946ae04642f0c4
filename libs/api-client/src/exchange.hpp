// The steps every server request shares once it is built: send it, turn a failed send and a
// non-success answer into an `ApiError`, and read or skip a success's body. Used by the drive
// operations and the sign-in requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tirva/api/api_error.hpp"
#include "tirva/api/http_client.hpp"
#include "tirva/api/records.hpp"
#include "tirva/common/json.hpp"
#include "tirva/common/try.hpp"

namespace tirva::api::detail {

// Reads error bodies whole; subclasses say what a success does with its body.
class AnswerReader : public ResponseReader {
  public:
    bool begin(const ResponseHead& head) final;
    bool write(std::span<const std::byte> chunk) final;

    bool succeeded() const { return succeeded_; }
    const std::string& error_body() const { return error_body_; }

  protected:
    virtual bool begin_success(const ResponseHead& head) = 0;
    virtual bool write_success(std::span<const std::byte> chunk) = 0;

  private:
    bool succeeded_ = false;
    std::string error_body_;
};

// Keeps a success's whole body.
class CollectingReader final : public AnswerReader {
  public:
    const std::string& body() const { return body_; }

  private:
    bool begin_success(const ResponseHead&) override { return true; }
    bool write_success(std::span<const std::byte> chunk) override;
    std::string body_;
};

// Drops a success's body: a short one is read and dropped so that the connection can serve
// the next request; a long or slow one ends the transfer.
class SkippingReader final : public AnswerReader {
    static constexpr std::size_t kMostBytesDrained = 64 * 1024;
    bool only_draining() const override { return succeeded(); }
    bool begin_success(const ResponseHead&) override { return true; }
    bool write_success(std::span<const std::byte> chunk) override {
        drained_ += chunk.size();
        return drained_ <= kMostBytesDrained;
    }
    std::size_t drained_ = 0;
};

// Sends `request` through `reader`. A failed send is `Transient` with its description; a status
// outside 200..299 is `map_error_response` of the answer. On success the exchange is returned
// for the caller to finish (its `body_error` tells whether the body was read to its end).
[[nodiscard]] ApiResult<HttpExchange> send_request(const HttpClient& http,
                                                   const HttpRequest& request,
                                                   AnswerReader& reader);

// Sends `request` and decodes the answer with `decode`; an answer that cannot be read or
// decoded is `Terminal` "invalid <word> response: <why>".
template <typename T>
[[nodiscard]] ApiResult<T> send_for_record(const HttpClient& http, const HttpRequest& request,
                                           std::string_view word,
                                           DecodeResult<T> (*decode)(const common::Json& value));

// Sends `request`; any success completes it with its body unread.
[[nodiscard]] ApiResult<void> send_ignoring_body(const HttpClient& http,
                                                 const HttpRequest& request);

// The compact JSON text of `value` as request body bytes. Text that is not valid UTF-8 cannot
// be sent as JSON: that is `Terminal`, because sending again will not help.
[[nodiscard]] ApiResult<Bytes> json_body(const common::OrderedJson& value);

// Refuses, as `Terminal`, a base URL with credentials, a query, a fragment, '\', whitespace or
// control characters, or that does not parse. No text echoes the base URL.
[[nodiscard]] ApiResult<void> check_base_url(std::string_view base_url);

// The URL of a request that carries a credential: `base_url` (trailing '/' removed) followed
// by `path` and the form-encoded `query` pairs. Before anything is sent it refuses, as
// `Terminal`, a base URL with credentials, a query, a fragment, '\', whitespace or control
// characters, or that does not parse; a query value that is not valid UTF-8; and a URL that is
// neither https nor plain http to a loopback host. A built URL that does not parse is `Transient`.
[[nodiscard]] ApiResult<std::string> credential_url(
    std::string_view base_url, std::string_view path,
    const std::vector<std::pair<std::string, std::string>>& query);

template <typename T>
[[nodiscard]] ApiResult<T> send_for_record(const HttpClient& http, const HttpRequest& request,
                                           std::string_view word,
                                           DecodeResult<T> (*decode)(const common::Json& value)) {
    CollectingReader reader;
    auto exchange = TIRVA_TRY(send_request(http, request, reader));
    auto invalid = [word](std::string_view why) {
        return std::unexpected(
            ApiError::terminal("invalid " + std::string(word) + " response: " + std::string(why)));
    };
    if (exchange.body_error) return invalid(*exchange.body_error);
    auto record = decode_body(reader.body(), decode);
    if (!record) return invalid("error decoding response body");
    return std::move(*record);
}

}  // namespace tirva::api::detail
