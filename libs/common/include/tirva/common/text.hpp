// Text helpers: UTF-8 validation, appending and lossy conversion, NFC, full lowercase,
// White_Space, ASCII case, and the depth of a '/'-separated path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tirva::common {

bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of `code_point` (a Unicode scalar value) to `out`.
void append_utf8(std::string& out, char32_t code_point);

// Valid UTF-8 is returned unchanged; each maximal invalid subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The code points of `bytes`; each maximal invalid subsequence becomes U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);
// The UTF-8 form of `code_points` (Unicode scalar values).
std::string encode_utf8(std::u32string_view code_points);

// Unicode Normalization Form C of valid UTF-8 text (invalid input is made lossy first).
std::string to_nfc(std::string_view text);

// The byte length of the longest prefix of `text` (UTF-8) that is at most `max_bytes` long and
// ends between two user-perceived characters (extended grapheme clusters): no character, no
// combining sequence and no joined sequence is cut. A prefix of NFC text cut there is NFC.
std::size_t grapheme_prefix_length(std::string_view text, std::size_t max_bytes);

// Full Unicode lowercase (one code point may become several; U+0130 becomes "i\u0307").
// Mappings are context-free: a final capital sigma becomes U+03C3 like any other.
// Invalid input is made lossy first.
std::string to_lower_full(std::string_view text);

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_whitespace(char32_t code_point);

// `text` without leading and trailing White_Space characters.
std::string trim_unicode_whitespace(std::string_view text);

// ASCII letters A-Z become a-z; every other byte is kept.
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lowercase(std::string_view text);
// Equal once ASCII letters are compared without case.
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b);

// The number of '/' separators in a relative path: 0 for an item directly under the root.
std::size_t path_depth(std::string_view rel_path);

}  // namespace tirva::common
