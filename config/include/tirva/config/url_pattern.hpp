// URL patterns in the syntax of the WHATWG URL Pattern standard, for the forms the access
// tables use: "<scheme>://<host>[:<port>][<path>]" where scheme, host and port are literal or
// '*' and the path is literal text with '*' wildcards. Components the text leaves out take the
// standard's defaults: username, password, search and hash match anything; the path matches
// anything when absent; a host without a port matches only the scheme's default port. A port
// equal to the default of the scheme the pattern names literally is dropped, any other port is
// kept: "*://h:443" matches "http://h:443/", not "https://h/". Other syntax (named groups,
// regular expressions, modifiers, braces, escapes) is refused.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tirva/common/url.hpp"
#include "tirva/config/glob.hpp"

namespace tirva::config {

class UrlPattern {
  public:
    [[nodiscard]] static std::expected<UrlPattern, std::string> compile(std::string_view text);

    bool matches(const common::Url& url) const;
    // Parses `url` first; text that is no absolute URL matches nothing.
    bool matches(std::string_view url) const;

    const std::string& text() const { return text_; }
    bool operator==(const UrlPattern& other) const { return text_ == other.text_; }

  private:
    UrlPattern(std::string text, std::string protocol, std::string hostname, std::string port,
               Glob pathname);

    std::string text_;
    std::string protocol_;  // "*" or the lower-case scheme
    std::string hostname_;  // "*" or the canonical host
    std::string port_;      // "*", "" (default port only) or digits
    Glob pathname_;         // literal text with '*' wildcards
};

}  // namespace tirva::config
