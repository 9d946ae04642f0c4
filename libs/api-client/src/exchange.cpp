#include "exchange.hpp"

#include "tirva/api/base_url.hpp"
#include "tirva/common/text.hpp"
#include "tirva/common/try.hpp"
#include "tirva/common/url.hpp"

namespace tirva::api::detail {
namespace {

// Whether every string in `value`, keys included, is valid UTF-8.
bool holds_only_utf8(const common::OrderedJson& value) {
    if (value.is_string()) return common::is_valid_utf8(value.get_ref<const std::string&>());
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (!common::is_valid_utf8(key) || !holds_only_utf8(member)) return false;
        }
    }
    if (value.is_array()) {
        for (const auto& element : value) {
            if (!holds_only_utf8(element)) return false;
        }
    }
    return true;
}

}  // namespace

// Refuses a base URL that would send more than the request's own credential, or that the URL
// parser would silently change: user name or password (libcurl would send them as Basic auth,
// and they would show in error texts), a query or fragment (the path would land inside them),
// '\' (read as '/'), whitespace or control characters (dropped or stripped). No text echoes
// the base URL, so no credential reaches an error message.
ApiResult<void> check_base_url(std::string_view base_url) {
    auto invalid = [](std::string_view why) {
        return std::unexpected(ApiError::terminal("invalid base_url: " + std::string(why)));
    };
    for (char c : base_url) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || byte <= 0x20 || byte == 0x7F) {
            return invalid("it must not contain '\\', whitespace or control characters");
        }
    }
    auto url = common::Url::parse(base_url);
    if (!url) return invalid(url.error().message);
    if (!url->username().empty() || !url->password().empty()) {
        return invalid("it must not contain credentials");
    }
    if (url->query() || url->fragment()) return invalid("it must not contain '?' or '#'");
    return {};
}

bool AnswerReader::begin(const ResponseHead& head) {
    succeeded_ = head.status >= 200 && head.status <= 299;
    return succeeded_ ? begin_success(head) : true;
}

bool AnswerReader::write(std::span<const std::byte> chunk) {
    if (succeeded_) return write_success(chunk);
    error_body_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return true;
}

bool CollectingReader::write_success(std::span<const std::byte> chunk) {
    body_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return true;
}

ApiResult<HttpExchange> send_request(const HttpClient& http, const HttpRequest& request,
                                     AnswerReader& reader) {
    auto exchange = http.send(request, reader);
    if (!exchange) return std::unexpected(ApiError::transient(std::move(exchange.error())));
    if (!reader.succeeded()) {
        // A body that could not be read counts as empty.
        const std::string_view body =
            exchange->body_error ? std::string_view() : std::string_view(reader.error_body());
        const auto content_type = exchange->head.header("Content-Type");
        return std::unexpected(
            map_error_response(exchange->head.status, content_type.value_or(""), body));
    }
    return std::move(*exchange);
}

ApiResult<void> send_ignoring_body(const HttpClient& http, const HttpRequest& request) {
    SkippingReader reader;
    auto exchange = TIRVA_TRY(send_request(http, request, reader));
    return {};
}

ApiResult<Bytes> json_body(const common::OrderedJson& value) {
    if (!holds_only_utf8(value)) {
        return std::unexpected(ApiError::terminal("invalid request body: text is not valid UTF-8"));
    }
    const std::string text = common::write_json(value);
    const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
    return Bytes(bytes, bytes + text.size());
}

ApiResult<std::string> credential_url(
    std::string_view base_url, std::string_view path,
    const std::vector<std::pair<std::string, std::string>>& query) {
    return BaseUrl(std::string(base_url)).request_url(path, query);
}

}  // namespace tirva::api::detail

namespace tirva::api {
namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the URL parser writes `path` exactly as it is: it begins with '/', holds only
// characters that a path keeps (letters, digits, "-._~!$&'()*+,;=:@/" and %XX escapes), and
// has no dot segment ("." or "..", or one spelt with %2e).
bool is_kept_as_written(std::string_view path) {
    if (!path.starts_with('/')) return false;
    static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/";
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '%') {
            if (i + 2 >= path.size() || !is_hex_digit(path[i + 1]) || !is_hex_digit(path[i + 2]) ||
                (path[i + 1] == '2' && (path[i + 2] == 'e' || path[i + 2] == 'E'))) {
                return false;
            }
            i += 2;
        } else if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') &&
                   kKept.find(c) == std::string_view::npos) {
            return false;
        }
    }
    for (std::size_t start = 1; start <= path.size();) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

BaseUrl::BaseUrl(std::string text)
    : text_(std::move(text)), checked_(detail::check_base_url(text_)) {
    if (!checked_) return;
    const std::string probe = text_ + "/";
    const auto parsed = common::Url::parse(probe);
    kept_as_written_ = parsed && parsed->href() == probe;
    may_carry_credentials_ = may_carry_credentials(probe);
}

ApiResult<std::string> BaseUrl::request_url(
    std::string_view path, const std::vector<std::pair<std::string, std::string>>& query) const {
    TIRVA_TRY(checked_);
    for (const auto& [name, value] : query) {
        if (!common::is_valid_utf8(value)) {
            return std::unexpected(
                ApiError::terminal("invalid request: " + name + " is not valid UTF-8"));
        }
    }
    std::string text = text_ + std::string(path);
    // Form encoding writes only characters that a query keeps.
    if (!query.empty()) text += "?" + common::form_urlencode(query);
    if (kept_as_written_ && is_kept_as_written(path)) {
        if (!may_carry_credentials_) {
            return std::unexpected(ApiError::terminal("base_url must use https"));
        }
        return text;
    }
    auto url = common::Url::parse(text);
    if (!url) return std::unexpected(ApiError::transient(url.error().message));
    if (!may_carry_credentials(url->href())) {
        return std::unexpected(ApiError::terminal("base_url must use https"));
    }
    return url->href();
}

}  // namespace tirva::api
