// Host parsing for URLs: ASCII domains, IPv4 in all its number forms, IPv6, and the opaque
// hosts of non-special schemes. The result is the host's serialization.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tirva/common/url.hpp"

namespace tirva::common::detail {

// Returns "example.com", "127.0.0.1", "[::1]" or (when `is_opaque`, for non-special schemes)
// the input with C0 controls and non-ASCII bytes percent-encoded. Domains must be ASCII
// after percent-decoding: international names are refused, not converted.
[[nodiscard]] std::expected<std::string, UrlError> parse_host(std::string_view input,
                                                              bool is_opaque);

}  // namespace tirva::common::detail
