/*
 * Sends GET requests and checks the answer while it arrives. CappedReader is given the head and
 * then the body in chunks; it keeps the status, the running size and its own error, and hands
 * accepted bytes to consume, which appends them to a string or writes them to a descriptor. Once
 * send has returned, failure joins that state with the exchange into one verdict, so it has to be
 * asked before the result is used.
 */
#include "updater/http_fetch.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <optional>

#include "tirva/common/file_io.hpp"
#include "tirva/common/unique_fd.hpp"

namespace tirva::app {
namespace {

// Receives an answer's body, refusing a failed status and a body above its limit.
class CappedReader : public api::ResponseReader {
  public:
    explicit CappedReader(std::uint64_t limit) : limit_(limit) {}

    bool begin(const api::ResponseHead& head) override {
        status_ = head.status;
        return status_ >= 200 && status_ <= 299;
    }
    bool write(std::span<const std::byte> chunk) override {
        // With a limit of 100 and 90 bytes received, a chunk of 10 passes and one of 11 is refused
        // whole, before consume sees it.
        if (received_ + chunk.size() > limit_) {
            error_ = "the answer is larger than allowed";
            return false;
        }
        received_ += chunk.size();
        return consume(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
    }

    // Why the transfer failed, if it did.
    std::optional<std::string> failure(
        const std::expected<api::HttpExchange, std::string>& exchange) const {
        if (!exchange) return exchange.error();
        // status_ is still 0 if begin was never called, which counts as a failure too. The
        // reader's own error comes before body_error when both are set.
        if (status_ < 200 || status_ > 299) return fmt::format("HTTP status {}", status_);
        if (error_) return error_;
        return exchange->body_error;
    }

  protected:
    virtual bool consume(std::string_view bytes) = 0;
    void fail(std::string why) { error_ = std::move(why); }

  private:
    std::uint64_t limit_;
    std::uint64_t received_ = 0;
    int status_ = 0;
    std::optional<std::string> error_;
};

class TextReader final : public CappedReader {
  public:
    using CappedReader::CappedReader;
    std::string body;

  private:
    bool consume(std::string_view bytes) override {
        body += bytes;
        return true;
    }
};

// Borrows the descriptor, which must stay open until the transfer ends; the path is used in error
// messages only.
class FileWriter final : public CappedReader {
  public:
    FileWriter(std::uint64_t limit, int fd, std::filesystem::path path)
        : CappedReader(limit), fd_(fd), path_(std::move(path)) {}

  private:
    bool consume(std::string_view bytes) override {
        if (common::write_all(fd_, bytes)) return true;
        fail(common::describe_errno("cannot write", path_));
        return false;
    }

    int fd_;
    std::filesystem::path path_;
};

api::HttpRequest get_request(std::string url, std::chrono::milliseconds total_time) {
    // Marked confidential so that a redirect can lead only to https (or back to loopback).
    api::HttpRequest request;
    request.method = "GET";
    request.url = std::move(url);
    request.confidential = true;
    request.total_time = total_time;
    return request;
}

}  // namespace

std::expected<std::string, std::string> fetch_text(const api::HttpClient& http,
                                                   const std::string& url, FetchLimits limits) {
    TextReader reader(limits.max_bytes);
    const auto exchange = http.send(get_request(url, limits.total_time), reader);
    if (auto failure = reader.failure(exchange)) return std::unexpected(*failure);
    // A member is not moved implicitly on return, so without the move the body would be copied.
    return std::move(reader.body);
}

std::expected<void, std::string> fetch_to_file(const api::HttpClient& http, const std::string& url,
                                               const std::filesystem::path& file,
                                               FetchLimits limits) {
    // An existing name is an error. A failed download leaves the new file in place, so a retry
    // with the same path fails until it is removed.
    common::UniqueFd fd(
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(common::describe_errno("cannot create", file));
    FileWriter writer(limits.max_bytes, fd.get(), file);
    const auto exchange = http.send(get_request(url, limits.total_time), writer);
    if (auto failure = writer.failure(exchange)) return std::unexpected(*failure);
    return {};
}

}  // namespace tirva::app
