#include "tirva/api/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

#include "tirva/common/text.hpp"
#include "tirva/common/thread_annotations.hpp"
#include "tirva/common/url.hpp"

namespace tirva::api {
namespace {

constexpr int kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 30;
// Fewer than kLowSpeedBytes per second during kLowSpeedSeconds ends a transfer.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 60;
// libcurl's receive buffer: large bodies arrive in few large pieces instead of 16 KiB ones.
constexpr long kReceiveBufferBytes = 512L * 1024;

std::string_view trim_ows(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

using Clock = std::chrono::steady_clock;

// One request on the wire, hop by hop.
struct Hop {
    std::string method;
    std::string url;
    std::vector<HttpHeader> headers;
    const Bytes* body = nullptr;
};

// What the callbacks of one transfer collect.
class Transfer {
  public:
    enum class BodyMode { Undecided, Discard, Reader, Stopped };

    // `next_hop` gives the URL to follow a redirect answer to, or nothing to keep the answer,
    // or why the redirect is refused.
    using NextHop =
        std::function<std::expected<std::optional<std::string>, std::string>(const ResponseHead&)>;

    Transfer(ResponseReader& reader, NextHop next_hop, std::chrono::milliseconds drain_time)
        : reader_(reader), next_hop_(std::move(next_hop)), drain_time_(drain_time) {}

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        return transfer->guarded([&] {
            return transfer->header_line(std::string_view(data, size * count)) ? size * count : 0;
        });
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        return transfer->guarded([&] { return transfer->body_piece(data, size * count); });
    }

    // Called about once a second, and as data moves: non-zero ends a drain that ran too long.
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* transfer = static_cast<Transfer*>(self);
        if (!transfer->drain_deadline_ || Clock::now() < *transfer->drain_deadline_) return 0;
        transfer->drain_cut_short_ = true;
        transfer->mode_ = BodyMode::Stopped;
        return 1;
    }

    // An exception that a callback raised; the transfer ended there.
    const std::exception_ptr& exception() const { return exception_; }
    bool head_complete() const { return head_complete_; }
    bool stopped_by_reader() const { return mode_ == BodyMode::Stopped; }
    const std::optional<std::string>& redirect_url() const { return redirect_url_; }
    const std::optional<std::string>& redirect_refusal() const { return redirect_refusal_; }
    // A body read only to keep the connection took longer than the drain time.
    bool drain_cut_short() const { return drain_cut_short_; }
    ResponseHead& head() { return head_; }

  private:
    // Runs a callback's work. An exception must not unwind through libcurl: it is kept for
    // the caller and ends the transfer.
    template <typename Work>
    std::size_t guarded(Work work) noexcept {
        try {
            return work();
        } catch (...) {
            exception_ = std::current_exception();
            mode_ = BodyMode::Stopped;
            return 0;
        }
    }

    std::size_t body_piece(char* data, std::size_t length) {
        switch (mode_) {
            case BodyMode::Discard:
                return length;
            case BodyMode::Reader:
                if (reader_.write(std::as_bytes(std::span(data, length)))) return length;
                mode_ = BodyMode::Stopped;
                return 0;
            case BodyMode::Undecided:
            case BodyMode::Stopped:
                return 0;
        }
        return 0;
    }

    bool header_line(std::string_view line) {
        if (head_complete_) return true;  // trailers
        if (line.starts_with("HTTP/")) {
            head_.headers.clear();
            head_.status = 0;
            const std::size_t space = line.find(' ');
            if (space != std::string_view::npos) {
                const std::string_view code = line.substr(space + 1, 3);
                std::from_chars(code.data(), code.data() + code.size(), head_.status);
            }
            return true;
        }
        if (trim_ows(line).empty()) {
            if (head_.status >= 100 && head_.status < 200) return true;  // interim answer
            head_complete_ = true;
            if (is_redirect(head_.status)) {
                auto next = next_hop_(head_);
                if (!next) {
                    redirect_refusal_ = std::move(next.error());
                    mode_ = BodyMode::Stopped;
                    return false;
                }
                if ((redirect_url_ = std::move(*next))) {
                    mode_ = BodyMode::Discard;
                    start_drain();
                    return true;
                }
            }
            if (reader_.begin(head_)) {
                mode_ = BodyMode::Reader;
                if (reader_.only_draining()) start_drain();
                return true;
            }
            mode_ = BodyMode::Stopped;
            return false;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return true;
        head_.headers.push_back(
            {std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
        return true;
    }

    void start_drain() { drain_deadline_ = Clock::now() + drain_time_; }

    static bool is_redirect(int status) {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    ResponseReader& reader_;
    NextHop next_hop_;
    std::chrono::milliseconds drain_time_;
    ResponseHead head_;
    bool head_complete_ = false;
    std::optional<std::string> redirect_url_;
    std::optional<std::string> redirect_refusal_;
    std::optional<Clock::time_point> drain_deadline_;
    bool drain_cut_short_ = false;
    BodyMode mode_ = BodyMode::Undecided;
    std::exception_ptr exception_;
};

bool is_loopback_host(const common::Url& url) {
    const std::string host = url.hostname();
    if (host == "localhost" || host == "[::1]") return true;
    return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos;
}

std::string origin_of(std::string_view url) {
    auto parsed = common::Url::parse(url);
    return parsed ? parsed->origin() : std::string();
}

std::string_view scheme_of(std::string_view url) { return url.substr(0, url.find(':')); }

}  // namespace

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
    for (const HttpHeader& header : headers) {
        if (common::equals_ascii_ignoring_case(header.name, name)) return header.value;
    }
    return std::nullopt;
}

bool is_valid_header_value(std::string_view value) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
    }
    return true;
}

bool may_carry_credentials(std::string_view url) {
    auto parsed = common::Url::parse(url);
    if (!parsed) return false;
    return parsed->scheme() == "https" || (parsed->scheme() == "http" && is_loopback_host(*parsed));
}

// What every request of one client shares: DNS answers, TLS sessions and (optionally) cookies
// through a libcurl share, whose locks libcurl calls from whichever thread uses it; and the
// idle transfer handles, each keeping its own open connections for a later request.
// Connections are not put into the share: libcurl's shared connection cache is not safe for
// concurrent threads.
struct HttpClient::Shared {
    struct ShareDeleter {
        void operator()(CURLSH* share) const { curl_share_cleanup(share); }
    };

    // Guard the share's own data, which libcurl locks and unlocks through lock() and unlock():
    // nothing of ours is under them.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::unique_ptr<CURLSH, ShareDeleter> share;
    common::Mutex idle_mutex;
    // Declared after `share`, so cleaned up before it.
    std::vector<EasyHandle> idle TIRVA_GUARDED_BY(idle_mutex);

    explicit Shared(bool keep_cookies) {
        global_init();
        share.reset(curl_share_init());
        CURLSH* raw = share.get();
        curl_share_setopt(raw, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(raw, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(raw, CURLSHOPT_USERDATA, this);
        curl_share_setopt(raw, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(raw, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        if (keep_cookies) curl_share_setopt(raw, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Shared*>(self)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Shared*>(self)->locks[data].unlock();
    }

    // A transfer handle used by one request at a time: an idle one, or a new one.
    class Lease {
      public:
        explicit Lease(Shared& shared) : shared_(shared) {
            {
                common::Lock lock(shared.idle_mutex);
                if (!shared.idle.empty()) {
                    handle_ = std::move(shared.idle.back());
                    shared.idle.pop_back();
                }
            }
            if (!handle_) handle_.reset(curl_easy_init());
        }
        ~Lease() {
            if (!handle_) return;
            try {
                common::Lock lock(shared_.idle_mutex);
                shared_.idle.push_back(std::move(handle_));
            } catch (...) {
                // Not kept for reuse; the handle closes its connections.
            }
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        CURL* get() const { return handle_.get(); }

      private:
        Shared& shared_;
        EasyHandle handle_;
    };
};

HttpClient::HttpClient(Options options)
    : shared_(std::make_unique<Shared>(options.keep_cookies)), options_(options) {}

HttpClient::~HttpClient() = default;

namespace {

// The request's headers as libcurl lines, without the headers libcurl would add on its own.
HeaderList header_lines(const std::vector<HttpHeader>& headers) {
    HeaderList lines;
    auto append = [&lines](const std::string& line) {
        lines.reset(curl_slist_append(lines.release(), line.c_str()));
    };
    bool has_content_type = false;
    for (const HttpHeader& header : headers) {
        has_content_type =
            has_content_type || common::equals_ascii_ignoring_case(header.name, "Content-Type");
        // "Name;" is libcurl's way to send a header with an empty value.
        append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    if (!has_content_type) append("Content-Type:");  // no automatic form type
    append("Expect:");                               // no 100-continue round trip
    return lines;
}

// Sets libcurl options and keeps the first refusal, so that a request whose method, body,
// headers or policy could not be set is not sent at all.
class OptionSetter {
  public:
    explicit OptionSetter(CURL* curl) : curl_(curl) {}

    template <typename Value>
    void operator()(CURLoption option, Value value) {
        const CURLcode code = curl_easy_setopt(curl_, option, value);
        if (result_ == CURLE_OK) result_ = code;
    }

    CURLcode result() const { return result_; }

  private:
    CURL* curl_;
    CURLcode result_ = CURLE_OK;
};

void set_method_and_body(OptionSetter& set, const Hop& hop) {
    const bool sends_body =
        hop.body || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
    if (sends_body) {
        const curl_off_t size = hop.body ? static_cast<curl_off_t>(hop.body->size()) : 0;
        set(CURLOPT_POSTFIELDSIZE_LARGE, size);
        set(CURLOPT_POSTFIELDS, hop.body ? static_cast<const void*>(hop.body->data()) : "");
        if (hop.method != "POST") set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    } else {
        set(CURLOPT_HTTPGET, 1L);
        if (hop.method != "GET") set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
}

// Where a redirect answer to `current_url` may be followed: only to http(s), never from https
// to http, for a confidential request only where credentials may go, and when asked only to
// the same origin. A target with a user
// name or password is refused (it would be sent as Basic authentication); the refusal does
// not echo it.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> redirect_target(
    const ResponseHead& head, const std::string& current_url, const HttpRequest& request) {
    const auto location = head.header("Location");
    if (!location) return std::nullopt;
    auto base = common::Url::parse(current_url);
    if (!base) return std::nullopt;
    auto next = common::Url::parse(*location, &*base);
    if (!next || (next->scheme() != "http" && next->scheme() != "https")) return std::nullopt;
    if (!next->username().empty() || !next->password().empty()) {
        return std::unexpected("the redirect location must not contain credentials");
    }
    if (base->scheme() == "https" && next->scheme() != "https") return std::nullopt;
    if (request.confidential && !may_carry_credentials(next->href())) return std::nullopt;
    if (request.same_origin_redirects && next->origin() != base->origin()) return std::nullopt;
    return next->href();
}

// The next hop after a redirect answer with `status`: 301, 302 and 303 turn into a GET without
// body; credentials stay behind when the origin changes.
void follow_redirect(Hop& hop, int status, std::string next_url) {
    if (status == 301 || status == 302 || status == 303) {
        hop.body = nullptr;
        std::erase_if(hop.headers, [](const HttpHeader& header) {
            return common::equals_ascii_ignoring_case(header.name, "Content-Type") ||
                   common::equals_ascii_ignoring_case(header.name, "Content-Length");
        });
        if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
    }
    if (origin_of(next_url) != origin_of(hop.url)) {
        std::erase_if(hop.headers, [](const HttpHeader& header) {
            return common::equals_ascii_ignoring_case(header.name, "Authorization") ||
                   common::equals_ascii_ignoring_case(header.name, "Cookie") ||
                   common::equals_ascii_ignoring_case(header.name, "Proxy-Authorization");
        });
    }
    hop.url = std::move(next_url);
}

}  // namespace

std::expected<HttpExchange, std::string> HttpClient::send(const HttpRequest& request,
                                                          ResponseReader& reader) const {
    for (const HttpHeader& header : request.headers) {
        if (!is_valid_header_value(header.value)) {
            return std::unexpected("invalid value for header " + header.name);
        }
    }
    const std::string_view scheme = scheme_of(request.url);
    if (scheme != "http" && scheme != "https") return std::unexpected("URL scheme is not allowed");

    Hop hop{request.method, request.url, request.headers, request.body ? &*request.body : nullptr};
    const Shared::Lease easy(*shared_);
    CURL* curl = easy.get();
    if (!curl) return std::unexpected("error sending request: cannot create a transfer");
    std::optional<Clock::time_point> deadline;
    if (request.total_time) deadline = Clock::now() + *request.total_time;
    for (int redirects = 0;; ++redirects) {
        curl_easy_reset(curl);  // no option of an earlier request or hop stays
        std::array<char, CURL_ERROR_SIZE> error_buffer{};
        const HeaderList headers = header_lines(hop.headers);
        Transfer transfer(
            reader,
            [&](const ResponseHead& head) { return redirect_target(head, hop.url, request); },
            options_.drain_time);

        OptionSetter set(curl);
        set(CURLOPT_SHARE, shared_->share.get());
        set(CURLOPT_URL, hop.url.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_NOSIGNAL, 1L);
        // A proxy's answer to CONNECT is not the server's answer.
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        set(CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
        set(CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            // curl reads 0 as "no limit": a deadline already passed leaves one millisecond.
            set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
        }
        set(CURLOPT_ERRORBUFFER, error_buffer.data());
        set(CURLOPT_HTTPHEADER, headers.get());
        set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        set(CURLOPT_HEADERDATA, &transfer);
        set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        set(CURLOPT_WRITEDATA, &transfer);
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
        set(CURLOPT_XFERINFODATA, &transfer);
        // A credential in clear text goes to the server itself, never to a proxy.
        if (request.confidential && scheme_of(hop.url) == "http") set(CURLOPT_NOPROXY, "*");
        if (options_.keep_cookies) set(CURLOPT_COOKIEFILE, "");
        set_method_and_body(set, hop);
        // Releases the cookie-file list of this hop (the cookies stay in the share): the
        // reset before the next use of the handle would leak it.
        auto forget_cookie_files = [&] {
            if (options_.keep_cookies) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, nullptr);
        };
        if (set.result() != CURLE_OK) {
            forget_cookie_files();
            return std::unexpected(fmt::format("error sending request for url ({}): {}", hop.url,
                                               curl_easy_strerror(set.result())));
        }

        const CURLcode code = curl_easy_perform(curl);
        forget_cookie_files();
        if (transfer.exception()) std::rethrow_exception(transfer.exception());
        const std::string detail = error_buffer[0] ? error_buffer.data() : curl_easy_strerror(code);
        if (transfer.redirect_refusal()) {
            return std::unexpected(fmt::format("error following redirect for url ({}): {}", hop.url,
                                               *transfer.redirect_refusal()));
        }
        const bool redirected = transfer.redirect_url().has_value();
        // A redirect's body cut short by the drain time leaves the redirect to follow.
        if (!transfer.head_complete() ||
            (redirected && code != CURLE_OK && !transfer.drain_cut_short())) {
            if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST) {
                return std::unexpected(fmt::format("error sending request for url ({})", hop.url));
            }
            return std::unexpected(
                fmt::format("error sending request for url ({}): {}", hop.url, detail));
        }
        if (!redirected) {
            HttpExchange exchange{std::move(transfer.head()), std::nullopt};
            exchange.head.url = hop.url;
            if (code != CURLE_OK && !transfer.stopped_by_reader()) {
                exchange.body_error =
                    fmt::format("error reading response body for url ({}): {}", hop.url, detail);
            }
            return exchange;
        }
        if (redirects == kMaxRedirects) {
            return std::unexpected(
                fmt::format("error following redirect for url ({}): too many redirects", hop.url));
        }
        follow_redirect(hop, transfer.head().status, *transfer.redirect_url());
    }
}

}  // namespace tirva::api
