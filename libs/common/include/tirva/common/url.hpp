// WHATWG URL parsing and serialization for what this system needs (special schemes with
// IPv4/IPv6 hosts, default ports, percent-encode sets and dot segments; non-special schemes
// such as "tirva:" with opaque paths or case-kept hosts), and application/x-www-form-urlencoded.
// Accessors follow the URL API of web pages: `href()`, `protocol()` ("https:"), `search()`
// ("?a=b" or ""), `hash()` ("#x" or "").
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tirva::common {

struct UrlError {
    std::string message;  // for example "invalid URL: missing scheme"
    bool operator==(const UrlError&) const = default;
};

class Url {
  public:
    // Parses `input` (leading/trailing C0 controls and spaces stripped, tabs and newlines
    // removed, as the standard says), optionally against `base`.
    [[nodiscard]] static std::expected<Url, UrlError> parse(std::string_view input,
                                                            const Url* base = nullptr);

    std::string href() const;
    std::string origin() const;    // "null" for opaque origins
    std::string protocol() const;  // scheme + ":"
    const std::string& scheme() const { return scheme_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    std::string host() const;  // hostname plus ":port" when a port is set
    std::string hostname() const;
    std::optional<std::uint16_t> port() const { return port_; }
    std::string pathname() const;
    std::string search() const;
    std::string hash() const;
    const std::optional<std::string>& query() const { return query_; }        // without '?'
    const std::optional<std::string>& fragment() const { return fragment_; }  // without '#'
    bool is_special() const;
    bool has_opaque_path() const { return opaque_path_.has_value(); }

    // The query parsed as form data (empty when there is no query).
    std::vector<std::pair<std::string, std::string>> query_pairs() const;

    bool operator==(const Url& other) const { return href() == other.href(); }

  private:
    Url() = default;  // only the parser builds one

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;  // serialized host; empty string allowed (file:///)
    std::optional<std::uint16_t> port_;
    std::vector<std::string> path_;
    std::optional<std::string> opaque_path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;

    friend class UrlParser;
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Keeps A-Za-z0-9*-._, writes space as '+' and every other byte as upper-case %XX.
std::string form_urlencode_component(std::string_view text);
// name=value pairs joined with '&'.
std::string form_urlencode(const FormPairs& pairs);
// Splits at '&' (empty pairs skipped), name and value at the first '=', '+' as space,
// %XX decoded (an invalid escape kept as is), invalid UTF-8 replaced by U+FFFD.
FormPairs form_urldecode(std::string_view text);

}  // namespace tirva::common
