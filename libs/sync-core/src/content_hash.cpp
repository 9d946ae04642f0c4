/*
 * Holds a hash in one of two forms, chosen once at construction: raw bytes when the text is
 * lowercase hex of exactly the right length, the text itself otherwise. view() turns either form
 * back into the text it was built from, and text(), printing and mixed comparisons go through it.
 */
#include "tirva/sync/content_hash.hpp"

#include <ostream>
#include <utility>

namespace tirva::sync {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

// The value of one lowercase hex digit, or -1.
int hex_value(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<ContentHash::Bytes> ContentHash::bytes_of_hex(std::string_view text) {
    Bytes bytes{};
    if (text.size() != 2 * bytes.size()) return std::nullopt;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        // One bad digit rejects the whole text, uppercase included: view() writes lowercase, so
        // "AB" taken as bytes would come back as "ab".
        if (high < 0 || low < 0) return std::nullopt;
        // "a7" gives 10 * 16 + 7 = 167.
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return bytes;
}

ContentHash::ContentHash(std::string_view text) {
    if (const auto bytes = bytes_of_hex(text)) {
        value_ = *bytes;
    } else {
        value_ = std::string(text);
    }
}

ContentHash::ContentHash(const std::string& text) : ContentHash(std::string_view(text)) {}

ContentHash::ContentHash(std::string&& text) {
    if (const auto bytes = bytes_of_hex(text)) {
        value_ = *bytes;
    } else {
        // Moved only after the parse has failed, since bytes_of_hex reads the same string.
        value_ = std::move(text);
    }
}

ContentHash::ContentHash(const char* text) : ContentHash(std::string_view(text)) {}

// The result points into `chars` for the byte form and into this object for the text form, so it
// must outlive neither.
std::string_view ContentHash::view(HexChars& chars) const {
    const auto* bytes = std::get_if<Bytes>(&value_);
    if (bytes == nullptr) return std::get<std::string>(value_);
    for (std::size_t i = 0; i < bytes->size(); ++i) {
        chars[2 * i] = kHexDigits[(*bytes)[i] >> 4];
        chars[2 * i + 1] = kHexDigits[(*bytes)[i] & 0x0f];
    }
    return {chars.data(), chars.size()};
}

std::string ContentHash::text() const {
    HexChars chars;
    return std::string(view(chars));
}

std::strong_ordering operator<=>(const ContentHash& a, const ContentHash& b) {
    // Lowercase hex digits sort as the values they stand for, so bytes compare as their texts.
    const auto* a_bytes = std::get_if<ContentHash::Bytes>(&a.value_);
    const auto* b_bytes = std::get_if<ContentHash::Bytes>(&b.value_);
    if (a_bytes != nullptr && b_bytes != nullptr) return *a_bytes <=> *b_bytes;
    // One buffer per side: both views are alive during the comparison.
    ContentHash::HexChars a_chars;
    ContentHash::HexChars b_chars;
    return a.view(a_chars) <=> b.view(b_chars);
}

std::ostream& operator<<(std::ostream& out, const ContentHash& hash) {
    ContentHash::HexChars chars;
    return out << hash.view(chars);
}

std::optional<std::string> text_of(const std::optional<ContentHash>& hash) {
    if (!hash) return std::nullopt;
    return hash->text();
}

}  // namespace tirva::sync
