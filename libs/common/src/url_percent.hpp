// Percent-encoding and -decoding of URL components, byte by byte (UTF-8 text in, ASCII out).
#pragma once

#include <string>
#include <string_view>

namespace tirva::common::detail {

// The percent-encode sets of the URL standard; each one contains the one before it, except
// that special_query and path both extend query.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Appends `byte` to `out`, as "%XX" (upper-case hex) when it belongs to `set`.
void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set);

// Appends "%XX" with upper-case hex digits.
void append_percent_escape(std::string& out, unsigned char byte);

// Decodes every "%XX" with two hex digits; any other '%' is kept as is.
std::string percent_decode(std::string_view text);

}  // namespace tirva::common::detail
