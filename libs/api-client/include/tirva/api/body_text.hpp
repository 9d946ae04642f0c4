// Decodes an answer body to UTF-8 text the way a web client does: the charset named by the
// Content-Type (UTF-8 when none or unknown), overridden by a byte-order mark; malformed input
// becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tirva::api {

// The charset parameter of a media type such as "text/plain; charset=utf-8", if the text
// parses as a media type and has one; otherwise empty.
std::string charset_of_media_type(std::string_view content_type);

// `body` decoded to UTF-8 from the encoding that `charset_label` names.
std::string decode_body_text(std::string_view body, std::string_view charset_label);

}  // namespace tirva::api
