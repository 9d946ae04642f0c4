/*
 * Turns a server address and a path into one checked URL. Characters are checked on the raw text,
 * scheme and credentials on the parsed result, and the first failed check gives the answer.
 */
#include "sign_in_url.hpp"

#include <array>

#include "tirva/common/try.hpp"

namespace tirva::app {
namespace {

constexpr std::array<std::string_view, 3> kLoopbackHosts{"localhost", "127.0.0.1", "[::1]"};

bool is_loopback(const common::Url& url) {
    for (const auto host : kLoopbackHosts) {
        if (url.hostname() == host) return true;
    }
    return false;
}

// The characters the parser strips, drops or reads as something else.
[[nodiscard]] std::expected<void, std::string> check_characters(std::string_view base_url) {
    for (const char c : base_url) {
        const auto byte = static_cast<unsigned char>(c);
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and
        // pass for a control character.
        if (c == '\\' || byte <= 0x20 || byte == 0x7F) {
            return std::unexpected(
                "invalid base_url: it must not contain '\\', whitespace or control characters");
        }
        if (c == '?' || c == '#') {
            return std::unexpected("invalid base_url: it must not contain '?' or '#'");
        }
    }
    return {};
}

}  // namespace

std::expected<common::Url, std::string> sign_in_url(std::string_view base_url,
                                                    std::string_view path) {
    TIRVA_TRY(check_characters(base_url));
    auto url = common::Url::parse(std::string(base_url) + std::string(path));
    if (!url) return std::unexpected("invalid base_url: " + url.error().message);
    if (url->scheme() != "https" && !is_loopback(*url)) {
        return std::unexpected("base_url must use https");
    }
    if (!url->username().empty() || !url->password().empty()) {
        return std::unexpected("base_url must not contain credentials");
    }
    return std::move(*url);
}

}  // namespace tirva::app
