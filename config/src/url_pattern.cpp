#include "tirva/config/url_pattern.hpp"

#include <fmt/format.h>

#include "tirva/common/text.hpp"

namespace tirva::config {
namespace {

constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kSchemeCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
// Without brackets or '*', this refuses IPv6 literals and partial wildcards such as
// "*.example.com".
constexpr std::string_view kHostCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.";
constexpr std::string_view kPathCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&',;=@/*";

// True for empty text as well, so callers that need something there test for it separately.
bool only(std::string_view text, std::string_view allowed) {
    return text.find_first_not_of(allowed) == std::string_view::npos;
}

// Lower case matters because matches compares schemes exactly.
[[nodiscard]] std::expected<std::string, std::string> parse_protocol(std::string_view text) {
    if (text == "*") return std::string(text);
    if (text.empty() || !only(text, kSchemeCharacters) || !kLetters.contains(text.front()))
        return std::unexpected("the scheme must be '*' or a scheme name");
    return common::ascii_lowercase(text);
}

// Host and port canonicalized as the URL parser writes them for this scheme.
struct Authority {
    std::string hostname;
    std::string port;
};

[[nodiscard]] std::expected<Authority, std::string> parse_authority(std::string_view protocol,
                                                                    std::string_view text) {
    if (text.find('@') != std::string_view::npos)
        return std::unexpected("user names and passwords are not supported");
    const auto colon = text.find(':');
    const auto host = text.substr(0, colon);
    // A missing port and an empty one look the same here; the check on `colon` below tells "host"
    // from "host:" and refuses the latter.
    const auto port = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
    if (host != "*" && (host.empty() || !only(host, kHostCharacters)))
        return std::unexpected("the host must be '*' or a host name");
    if (colon != std::string_view::npos && port != "*" &&
        (port.empty() || !only(port, "0123456789")))
        return std::unexpected("the port must be '*' or a number");

    // Let the URL parser canonicalize the literal parts (case, IPv4 forms), the host as a
    // special scheme's URL writes it.
    const auto scheme = protocol == "*" ? std::string_view("https") : protocol;
    const auto probe_host = host == "*" ? std::string_view("example.com") : host;
    auto url = common::Url::parse(fmt::format("{}://{}/", scheme, probe_host));
    if (!url) return std::unexpected(url.error().message);
    Authority authority;
    authority.hostname = host == "*" ? "*" : common::ascii_lowercase(url->hostname());
    // An empty port stays empty and later matches only URLs that report no port; it does not mean
    // any port.
    if (port == "*" || port.empty()) {
        authority.port = port;
    } else {
        // A port is dropped only when it is the default port of the scheme the pattern names;
        // a '*' scheme names none, so its port is read under a scheme without a default port.
        const auto port_scheme = protocol == "*" ? std::string_view("tirva-port") : protocol;
        auto with_port =
            common::Url::parse(fmt::format("{}://{}:{}/", port_scheme, url->host(), port));
        if (!with_port) return std::unexpected(with_port.error().message);
        if (with_port->port()) authority.port = std::to_string(*with_port->port());
    }
    return authority;
}

[[nodiscard]] std::expected<Glob, std::string> parse_pathname(std::string_view text) {
    if (text.empty()) return Glob::compile("*");
    if (!only(text, kPathCharacters))
        return std::unexpected("the path may hold only plain characters and '*'");
    if (text.find("**") != std::string_view::npos) return std::unexpected("'**' is not supported");
    // Starts at 1 to skip the leading slash that compile leaves on the text. For "/a/../b" the
    // segments are "a" and "..", and the second is refused. With no slash left, `end` is the text
    // size and the next start ends the loop.
    for (std::size_t start = 1; start <= text.size();) {
        const auto end = std::min(text.find('/', start), text.size());
        const auto segment = text.substr(start, end - start);
        if (segment == "." || segment == "..")
            return std::unexpected("dot segments are not supported");
        start = end + 1;
    }
    // Everything but '*' is literal: escape it for the glob compiler.
    std::string glob;
    // "/a*" becomes "\/\a*".
    for (const char c : text) {
        if (c != '*') glob += '\\';
        glob += c;
    }
    return Glob::compile(glob);
}

}  // namespace

UrlPattern::UrlPattern(std::string text, std::string protocol, std::string hostname,
                       std::string port, Glob pathname)
    : text_(std::move(text)),
      protocol_(std::move(protocol)),
      hostname_(std::move(hostname)),
      port_(std::move(port)),
      pathname_(std::move(pathname)) {}

// The scheme goes first because parse_authority needs it to judge the port. Every failure passes
// through `fail`, which adds the whole pattern to the message.
std::expected<UrlPattern, std::string> UrlPattern::compile(std::string_view text) {
    const auto fail = [&](const std::string& why) {
        return std::unexpected(fmt::format("invalid URL pattern \"{}\": {}", text, why));
    };
    const auto separator = text.find("://");
    if (separator == std::string_view::npos) return fail("expected <scheme>://<host>");
    auto protocol = parse_protocol(text.substr(0, separator));
    if (!protocol) return fail(protocol.error());
    const auto rest = text.substr(separator + 3);
    const auto slash = rest.find('/');
    // Without a slash the count is npos, which takes all of `rest`.
    const auto authority_text = rest.substr(0, slash);
    const auto path_text =
        slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    auto authority = parse_authority(*protocol, authority_text);
    if (!authority) return fail(authority.error());
    auto pathname = parse_pathname(path_text);
    if (!pathname) return fail(pathname.error());
    return UrlPattern(std::string(text), std::move(*protocol), std::move(authority->hostname),
                      std::move(authority->port), std::move(*pathname));
}

bool UrlPattern::matches(const common::Url& url) const {
    if (protocol_ != "*" && url.scheme() != protocol_) return false;
    // Hosts of URLs with special schemes are lower case already; other hosts keep their case
    // in the URL but compare without it, as host names do.
    if (hostname_ != "*" && !common::equals_ascii_ignoring_case(url.hostname(), hostname_))
        return false;
    // No port becomes an empty string, the same form port_ has when the pattern names none or the
    // scheme's default.
    const auto port = url.port() ? std::to_string(*url.port()) : std::string();
    if (port_ != "*" && port != port_) return false;
    return pathname_.matches(url.pathname());
}

// A URL that doesn't parse matches nothing, not even a pattern made of wildcards.
bool UrlPattern::matches(std::string_view url) const {
    const auto parsed = common::Url::parse(url);
    return parsed && matches(*parsed);
}

}  // namespace tirva::config
