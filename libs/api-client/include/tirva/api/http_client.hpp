// A small HTTP/1.1 and HTTP/2 client over libcurl, with the policy every server request
// follows: http and https only, TLS checked against the system's trust store, header values
// checked before anything is sent, bodies and header order exactly as given (no Expect, no
// automatic form Content-Type), redirects followed by hand, and a dead server detected by a
// connect time-out and a low-speed abort. Open connections serve the client's later requests.
// A request that carries a credential over plain http never goes through a proxy.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tirva/api/records.hpp"

namespace tirva::api {

struct HttpHeader {
    std::string name;
    std::string value;
    bool operator==(const HttpHeader&) const = default;
};

struct HttpRequest {
    std::string method;
    std::string url;                  // absolute http or https URL
    std::vector<HttpHeader> headers;  // sent in this order
    std::optional<Bytes> body;        // sent as it is, with its Content-Length
    // Carries a credential (bearer token, password): a redirect is then followed only to https
    // or to a loopback host, otherwise the redirect answer is returned as it came; and over
    // plain http no proxy is used, whatever the environment names.
    bool confidential = false;
    // A redirect is followed only to the same origin (scheme, host and port); any other
    // redirect answer is returned as it came.
    bool same_origin_redirects = false;
    // The whole exchange, redirects and the body included, must end within this time; the
    // transfer is cut off when it runs out (a failure, or the answer's `body_error`).
    std::optional<std::chrono::milliseconds> total_time;
};

struct ResponseHead {
    int status = 0;
    std::string url;  // the URL that gave this answer
    std::vector<HttpHeader> headers;

    // The first header of that name (compared without letter case).
    std::optional<std::string_view> header(std::string_view name) const;
};

// Receives the final answer of a request.
class ResponseReader {
  public:
    virtual ~ResponseReader() = default;
    // The answer's head is complete; returning false ends the transfer unread.
    virtual bool begin(const ResponseHead& head) = 0;
    // The next piece of the body; returning false ends the transfer.
    virtual bool write(std::span<const std::byte> chunk) = 0;
    // Asked once `begin` has accepted the answer: true when the body is read only so that the
    // connection can serve the next request. It is then read for at most the client's drain
    // time, after which the connection is dropped and the reader counts as having stopped.
    virtual bool only_draining() const { return false; }
};

struct HttpExchange {
    ResponseHead head;
    // Set when the body could not be read to its end (not when the reader stopped it).
    std::optional<std::string> body_error;
};

// One client may be used from several threads at once: each request takes a transfer handle
// of its own, and what requests share (DNS answers, TLS sessions, cookies) is locked.
class HttpClient {
  public:
    static constexpr std::chrono::milliseconds DEFAULT_DRAIN_TIME{2000};

    struct Options {
        bool keep_cookies = false;  // an in-memory cookie store shared by this client's requests
        // How long a body that nobody needs (a redirect's, or one the reader only drains) is
        // read before the connection is dropped instead.
        std::chrono::milliseconds drain_time = DEFAULT_DRAIN_TIME;
    };

    explicit HttpClient(Options options);
    HttpClient() : HttpClient(Options{}) {}
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends `request`, follows redirects, and hands the final answer to `reader`. Fails, with
    // the description of the failure, when the request cannot be sent or no answer arrives.
    // An exception thrown by `reader` ends the transfer and is rethrown here.
    [[nodiscard]] std::expected<HttpExchange, std::string> send(const HttpRequest& request,
                                                                ResponseReader& reader) const;

  private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
    Options options_;
};

// A header value that may be sent: no control character except horizontal tab.
bool is_valid_header_value(std::string_view value);

// Whether a credential may be sent to `url`: https, or plain http to localhost, 127.0.0.0/8
// or ::1.
bool may_carry_credentials(std::string_view url);

}  // namespace tirva::api
