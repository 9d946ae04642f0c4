/*
 * Converts URL text to and from percent-encoded form one byte at a time, with no state kept
 * between calls. Encoding asks in_set whether the byte must be escaped and appends to the caller's
 * string. Decoding builds a new string and does not check that the resulting bytes are valid
 * UTF-8.
 */
#include "url_percent.hpp"

#include <optional>

namespace tirva::common::detail {
namespace {

bool in_set(unsigned char byte, EncodeSet set) {
    // 0x7F falls on the escaped side here, so the lists below need to name printable ASCII only.
    if (byte < 0x20 || byte > 0x7E) return true;  // the C0 control set, shared by all
    const std::string_view extra = [set] {
        switch (set) {
            case EncodeSet::c0_control:
                return std::string_view{};
            case EncodeSet::fragment:
                return std::string_view{" \"<>`"};
            case EncodeSet::query:
                return std::string_view{" \"#<>"};
            case EncodeSet::special_query:
                return std::string_view{" \"#<>'"};
            case EncodeSet::path:
                return std::string_view{" \"#<>?^`{}"};
            case EncodeSet::userinfo:
                return std::string_view{" \"#<>?`{}/:;=@[\\]^|"};
        }
        return std::string_view{};
    }();
    return extra.find(static_cast<char>(byte)) != std::string_view::npos;
}

std::optional<int> hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

}  // namespace

void append_percent_escape(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += '%';
    // The high nibble comes first: 0x2F gives 2 and 15, hence "%2F".
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set) {
    if (in_set(byte, set)) {
        append_percent_escape(out, byte);
    } else {
        out += static_cast<char>(byte);
    }
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" passes with 0 + 2 < 3, while "%4" is copied
        // through unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const auto high = hex_value(text[i + 1]);
            const auto low = hex_value(text[i + 2]);
            if (high && low) {
                out += static_cast<char>(*high * 16 + *low);
                // Output is not scanned again, so "%2541" becomes "%41", not "A".
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace tirva::common::detail
