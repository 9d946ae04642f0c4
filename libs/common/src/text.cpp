/*
 * Checks, repairs, converts and trims UTF-8 text, with a few ASCII-only helpers. The scanning
 * functions step through the bytes with decode_at and advance by the length it reports, which is
 * at least one byte even for ill-formed input. Functions that rebuild text from code points go
 * through append_utf8, while trimming and prefix lengths work with byte offsets into the original.
 * Normalization, grapheme breaks and lowercase mappings come from utf8proc.
 */
#include "tirva/common/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace tirva::common {
namespace {

constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One step through UTF-8 text: a code point and its length, or for an ill-formed sequence
// `valid == false` and the length of its maximal subpart (at least one byte).
struct Utf8Step {
    bool valid;
    char32_t code_point;
    std::size_t length;
};

// Decodes the sequence at `pos` by the well-formed byte table of UTF-8 (no overlong forms,
// no surrogates, nothing above U+10FFFF).
Utf8Step decode_at(std::string_view bytes, std::size_t pos) {
    // char may be signed, so bytes from 0x80 up need the cast before they are compared.
    const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte_at(pos);
    if (lead < 0x80) return {true, lead, 1};

    std::size_t continuation_count = 0;
    unsigned char first_low = 0x80;  // allowed range of the first continuation byte
    unsigned char first_high = 0xBF;
    char32_t code_point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation_count = 1;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation_count = 2;
        code_point = lead & 0x0F;
        // After E0, a byte below A0 would be an overlong form of something under U+0800; after ED,
        // one above 9F would give a surrogate.
        if (lead == 0xE0) first_low = 0xA0;
        if (lead == 0xED) first_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation_count = 3;
        code_point = lead & 0x07;
        // After F0, a byte below 90 would be an overlong form of something under U+10000; after
        // F4, one above 8F would pass U+10FFFF.
        if (lead == 0xF0) first_low = 0x90;
        if (lead == 0xF4) first_high = 0x8F;
    } else {
        // Covers stray continuation bytes, C0 and C1, which could only start overlong forms, and
        // F5 to FF.
        return {false, 0, 1};
    }

    for (std::size_t i = 1; i <= continuation_count; ++i) {
        const unsigned char low = i == 1 ? first_low : 0x80;
        const unsigned char high = i == 1 ? first_high : 0xBF;
        // The size is tested before the byte is read, so a cut-off sequence is ill-formed too. The
        // offending byte is not counted: E2 82 41 gives length 2, and the next step starts at 41,
        // the letter A.
        if (pos + i >= bytes.size() || byte_at(pos + i) < low || byte_at(pos + i) > high) {
            return {false, 0, i};
        }
        // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
        // 0x20AC.
        code_point = (code_point << 6) | (byte_at(pos + i) & 0x3F);
    }
    return {true, code_point, continuation_count + 1};
}

// Calls `visit(code_point)` for every code point, U+FFFD standing for each ill-formed subpart.
template <typename Visit>
void for_each_code_point(std::string_view bytes, Visit visit) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Utf8Step step = decode_at(bytes, pos);
        visit(step.valid ? step.code_point : kReplacementCharacter);
        pos += step.length;
    }
}

// utf8proc_map allocates its result with malloc, so it must be released with free, not delete.
struct FreeUtf8procBuffer {
    void operator()(utf8proc_uint8_t* buffer) const { std::free(buffer); }
};

bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    if (is_ascii(bytes)) return true;  // the common case, without decoding
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Utf8Step step = decode_at(bytes, pos);
        if (!step.valid) return false;
        pos += step.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    // U+FFFD takes three bytes and may replace a single one, so the result can outgrow the input;
    // the string then grows by itself.
    out.reserve(bytes.size() + 8);
    for_each_code_point(bytes, [&](char32_t code_point) { append_utf8(out, code_point); });
    return out;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
    std::u32string code_points;
    // Each code point takes at least one byte, so this is an upper bound.
    code_points.reserve(bytes.size());
    for_each_code_point(bytes, [&](char32_t code_point) { code_points.push_back(code_point); });
    return code_points;
}

std::string encode_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (const char32_t code_point : code_points) append_utf8(out, code_point);
    return out;
}

std::string to_nfc(std::string_view text) {
    // ASCII text is valid and already in NFC; most names are.
    if (is_ascii(text)) return std::string(text);
    // Repair comes first because utf8proc_map returns an error for invalid UTF-8.
    const std::string valid = utf8_lossy(text);
    if (valid.empty()) return valid;
    utf8proc_uint8_t* composed = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                     static_cast<utf8proc_ssize_t>(valid.size()), &composed,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    // Takes ownership before the throw below and before the string is built, so the buffer is
    // freed on either path.
    const std::unique_ptr<utf8proc_uint8_t, FreeUtf8procBuffer> owner(composed);
    // The input is valid UTF-8, so only running out of memory can fail here.
    if (length < 0) throw std::bad_alloc();
    return std::string(reinterpret_cast<const char*>(composed), static_cast<std::size_t>(length));
}

// Gives the longest prefix within max_bytes that does not cut a grapheme cluster. For "e", U+0301
// and "x" (1, 2 and 1 bytes), a limit of 3 gives 3 but a limit of 2 gives 0, as the first cluster
// does not fit.
std::size_t grapheme_prefix_length(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text.size();
    std::size_t fits = 0;
    // Some break rules look back further than one code point, so this state must pass through
    // every consecutive pair in order.
    utf8proc_int32_t state = 0;
    char32_t previous = 0;
    // A boundary exactly at max_bytes still counts. The text is longer than that here, so `pos`
    // stays inside it.
    for (std::size_t pos = 0; pos <= max_bytes;) {
        const Utf8Step step = decode_at(text, pos);
        const char32_t code_point = step.valid ? step.code_point : kReplacementCharacter;
        if (pos == 0 ||
            utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                             static_cast<utf8proc_int32_t>(code_point), &state)) {
            fits = pos;
        }
        previous = code_point;
        pos += step.length;
    }
    return fits;
}

// Each code point is mapped without regard to its neighbours, so a capital sigma at the end of a
// word becomes the ordinary small sigma. Ill-formed parts come out as U+FFFD.
std::string to_lower_full(std::string_view text) {
    if (is_ascii(text)) return ascii_lowercase(text);
    std::string out;
    out.reserve(text.size());
    for_each_code_point(text, [&](char32_t code_point) {
        // The one context-free lowercase mapping to several code points; the library gives
        // only the single-code-point mappings.
        if (code_point == U'\u0130') {
            out += "i\u0307";
            return;
        }
        append_utf8(out, static_cast<char32_t>(
                             utf8proc_tolower(static_cast<utf8proc_int32_t>(code_point))));
    });
    return out;
}

bool is_unicode_whitespace(char32_t code_point) {
    switch (code_point) {
        case 0x0009:
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0020:
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return code_point >= 0x2000 && code_point <= 0x200A;
    }
}

std::string trim_unicode_whitespace(std::string_view text) {
    // Ill-formed bytes count as content and are kept as they are.
    std::size_t begin = text.size();
    // With `begin` at the size and `end` at 0, a text without content leaves begin >= end and
    // gives an empty string.
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Step step = decode_at(text, pos);
        if (!step.valid || !is_unicode_whitespace(step.code_point)) {
            // `begin` stays at the first content and `end` moves past each later one, so inner
            // whitespace survives: " a b " ends with 1 and 4, giving "a b".
            begin = std::min(begin, pos);
            end = pos + step.length;
        }
        pos += step.length;
    }
    return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

// The value is not checked: the caller must pass a Unicode scalar value for the output to be valid
// UTF-8.
void append_utf8(std::string& out, char32_t code_point) {
    const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
    if (code_point < 0x80) {
        out += byte(code_point);
    } else if (code_point < 0x800) {
        out += byte(0xC0 | (code_point >> 6));
        out += byte(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += byte(0xE0 | (code_point >> 12));
        out += byte(0x80 | ((code_point >> 6) & 0x3F));
        out += byte(0x80 | (code_point & 0x3F));
    } else {
        out += byte(0xF0 | (code_point >> 18));
        out += byte(0x80 | ((code_point >> 12) & 0x3F));
        out += byte(0x80 | ((code_point >> 6) & 0x3F));
        out += byte(0x80 | (code_point & 0x3F));
    }
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Counts separators, not names: "a/b/c" gives 2, while "a" and an empty path both give 0.
std::size_t path_depth(std::string_view rel_path) {
    return static_cast<std::size_t>(std::ranges::count(rel_path, '/'));
}

}  // namespace tirva::common
