#include "tirva/api/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <functional>
#include <mutex>

#include "tirva/common/url.hpp"

namespace tirva::api {
namespace {

constexpr int kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 30;
// Fewer than kLowSpeedBytes per second during kLowSpeedSeconds ends a transfer.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 60;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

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

    // `next_hop` gives the URL to follow a redirect answer to, or nothing to keep the answer.
    using NextHop = std::function<std::optional<std::string>(const ResponseHead&)>;

    Transfer(ResponseReader& reader, NextHop next_hop)
        : reader_(reader), next_hop_(std::move(next_hop)) {}

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        return static_cast<Transfer*>(self)->header_line(std::string_view(data, size * count))
                   ? size * count
                   : 0;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        const std::size_t length = size * count;
        switch (transfer->mode_) {
            case BodyMode::Discard:
                return length;
            case BodyMode::Reader:
                if (transfer->reader_.write(std::as_bytes(std::span(data, length)))) return length;
                transfer->mode_ = BodyMode::Stopped;
                return 0;
            case BodyMode::Undecided:
            case BodyMode::Stopped:
                return 0;
        }
        return 0;
    }

    bool head_complete() const { return head_complete_; }
    bool stopped_by_reader() const { return mode_ == BodyMode::Stopped; }
    const std::optional<std::string>& redirect_url() const { return redirect_url_; }
    ResponseHead& head() { return head_; }

  private:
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
            if (is_redirect(head_.status) && (redirect_url_ = next_hop_(head_))) {
                mode_ = BodyMode::Discard;
                return true;
            }
            if (reader_.begin(head_)) {
                mode_ = BodyMode::Reader;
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

    static bool is_redirect(int status) {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    ResponseReader& reader_;
    NextHop next_hop_;
    ResponseHead head_;
    bool head_complete_ = false;
    std::optional<std::string> redirect_url_;
    BodyMode mode_ = BodyMode::Undecided;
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
        if (equals_ignoring_case(header.name, name)) return header.value;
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

// Connections, TLS sessions, DNS answers and (optionally) cookies shared by every request of
// one client; libcurl calls back into these locks from whichever thread uses them.
struct HttpClient::Shared {
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    CURLSH* share = nullptr;

    explicit Shared(bool keep_cookies) {
        global_init();
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        if (keep_cookies) curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    ~Shared() { curl_share_cleanup(share); }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Shared*>(self)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Shared*>(self)->locks[data].unlock();
    }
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
        has_content_type = has_content_type || equals_ignoring_case(header.name, "Content-Type");
        // "Name;" is libcurl's way to send a header with an empty value.
        append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    if (!has_content_type) append("Content-Type:");  // no automatic form type
    append("Expect:");                               // no 100-continue round trip
    return lines;
}

void set_method_and_body(CURL* curl, const Hop& hop) {
    const bool sends_body =
        hop.body || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
    if (sends_body) {
        const curl_off_t size = hop.body ? static_cast<curl_off_t>(hop.body->size()) : 0;
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, size);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS,
                         hop.body ? static_cast<const void*>(hop.body->data()) : "");
        if (hop.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        if (hop.method != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
}

// Where a redirect answer to `current_url` may be followed: only to http(s), never from https
// to http, and for a confidential request only where credentials may go.
std::optional<std::string> redirect_target(const ResponseHead& head, const std::string& current_url,
                                           bool confidential) {
    const auto location = head.header("Location");
    if (!location) return std::nullopt;
    auto base = common::Url::parse(current_url);
    if (!base) return std::nullopt;
    auto next = common::Url::parse(*location, &*base);
    if (!next || (next->scheme() != "http" && next->scheme() != "https")) return std::nullopt;
    if (base->scheme() == "https" && next->scheme() != "https") return std::nullopt;
    if (confidential && !may_carry_credentials(next->href())) return std::nullopt;
    return next->href();
}

// The next hop after a redirect answer with `status`: 301, 302 and 303 turn into a GET without
// body; credentials stay behind when the origin changes.
void follow_redirect(Hop& hop, int status, std::string next_url) {
    if (status == 301 || status == 302 || status == 303) {
        hop.body = nullptr;
        std::erase_if(hop.headers, [](const HttpHeader& header) {
            return equals_ignoring_case(header.name, "Content-Type") ||
                   equals_ignoring_case(header.name, "Content-Length");
        });
        if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
    }
    if (origin_of(next_url) != origin_of(hop.url)) {
        std::erase_if(hop.headers, [](const HttpHeader& header) {
            return equals_ignoring_case(header.name, "Authorization") ||
                   equals_ignoring_case(header.name, "Cookie") ||
                   equals_ignoring_case(header.name, "Proxy-Authorization");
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
    for (int redirects = 0;; ++redirects) {
        EasyHandle easy(curl_easy_init());
        if (!easy) return std::unexpected("error sending request: cannot create a transfer");
        CURL* curl = easy.get();
        std::array<char, CURL_ERROR_SIZE> error_buffer{};
        const HeaderList headers = header_lines(hop.headers);
        Transfer transfer(reader, [&](const ResponseHead& head) {
            return redirect_target(head, hop.url, request.confidential);
        });

        curl_easy_setopt(curl, CURLOPT_SHARE, shared_->share);
        curl_easy_setopt(curl, CURLOPT_URL, hop.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // A proxy's answer to CONNECT is not the server's answer.
        curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer.data());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        if (options_.keep_cookies) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
        set_method_and_body(curl, hop);

        const CURLcode code = curl_easy_perform(curl);
        const std::string detail = error_buffer[0] ? error_buffer.data() : curl_easy_strerror(code);
        const bool redirected = transfer.redirect_url().has_value();
        if (!transfer.head_complete() || (redirected && code != CURLE_OK)) {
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
