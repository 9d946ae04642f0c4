/*
 * Turns the host text of a URL into its normal form or an error. Bracketed text is read as an IPv6
 * address whatever the scheme. Otherwise an opaque host is checked and percent-encoded, while a
 * domain is decoded, lower-cased and checked, and is read as an IPv4 address if its last label is
 * a number. Addresses pass through an integer form, one 32-bit number or eight 16-bit pieces, and
 * are written out again from it, so different spellings of one address give the same text.
 */
#include "url_host.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "tirva/common/try.hpp"
#include "url_percent.hpp"

namespace tirva::common::detail {
namespace {

using Ipv6Address = std::array<std::uint16_t, 8>;

std::unexpected<UrlError> fail(std::string_view reason) {
    return std::unexpected(UrlError{"invalid URL: " + std::string(reason)});
}

bool is_forbidden_host_byte(unsigned char c) {
    // The length is given because the list begins with a NUL byte; measured as a C string, it
    // would be empty.
    static constexpr std::string_view forbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
    return forbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Runs on decoded text, so a '%' found here is a literal one, as from "%25", or part of a broken
// escape.
bool is_forbidden_domain_byte(unsigned char c) {
    return is_forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Text with n dots gives n + 1 parts, some perhaps empty. The result therefore has at least one
// part and callers may use back().
std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        // Without a further dot the count is huge, and substr cuts it to the rest of the text.
        parts.push_back(text.substr(start, dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

int digit_value(char c, int radix) {
    // 36 is above the radixes in use, so a character that is no digit ends as -1, as does '8' in
    // octal.
    int value = 36;
    if (c >= '0' && c <= '9') value = c - '0';
    if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value < radix ? value : -1;
}

// One part of an IPv4 address: decimal, octal with a leading 0, or hex with 0x. Values far
// beyond 32 bits are capped, which keeps them out of range without overflowing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        // A bare "0x" leaves no digits and counts as 0. "0x10" is 16, "010" is 8, and a single "0"
        // stays decimal.
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        radix = 8;
        text.remove_prefix(1);
    }
    // Above 2^32, the largest limit parse_ipv4() tests, yet small enough that cap * 16 + 15 fits
    // in 64 bits.
    constexpr std::uint64_t cap = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = digit_value(c, radix);
        if (digit < 0) return std::nullopt;
        value = std::min(value * static_cast<std::uint64_t>(radix) + digit, cap);
    }
    return value;
}

// True when the last dot-separated label is a number, which makes the host an IPv4 address.
bool ends_in_number(std::string_view domain) {
    auto parts = split_on_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        // One trailing dot is ignored, so "1.2.3.4." still counts as an address.
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // Digits alone are enough, even when they do not parse: "09" is bad octal, but it must reach
    // parse_ipv4() and fail there instead of passing as a name.
    if (!last.empty() && std::ranges::all_of(last, [](char c) { return c >= '0' && c <= '9'; })) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

[[nodiscard]] std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view text) {
    auto parts = split_on_dots(text);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail("IPv4 address with more than four parts");
    std::vector<std::uint64_t> numbers;
    for (const std::string_view part : parts) {
        const auto number = parse_ipv4_number(part);
        // Also catches empty parts, as in "1..2".
        if (!number) return fail("invalid IPv4 address");
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return fail("IPv4 address part out of range");
    }
    const std::size_t leading = numbers.size() - 1;
    // The last part fills the bytes the others leave: with one part it must be below 2^32, with
    // four below 256.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (4 - leading)))) {
        return fail("IPv4 address out of range");
    }
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i < leading; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
    return out;
}

bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }

// The IPv6 address parser of the URL standard, including "::" and a trailing dotted IPv4 part.
[[nodiscard]] std::expected<Ipv6Address, UrlError> parse_ipv6(std::string_view input) {
    Ipv6Address address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    // Reading past the end yields -1, so the parser can look ahead without separate bounds checks.
    const auto at = [&](std::size_t i) {
        return i < input.size() ? static_cast<int>(static_cast<unsigned char>(input[i])) : -1;
    };
    const auto invalid = [] { return fail("invalid IPv6 address"); };

    if (at(0) == ':') {
        if (at(1) != ':') return invalid();
        pointer = 2;
        // Counts one zero piece for the "::" and records the index after it, where the pieces to
        // be moved to the end begin.
        compress = ++piece;
    }
    while (at(pointer) != -1) {
        if (piece == 8) return invalid();
        if (at(pointer) == ':') {
            if (compress) return invalid();
            ++pointer;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Stops after four digits; a fifth is then no ':' and is rejected below.
        while (length < 4 && at(pointer) != -1 && digit_value(input[pointer], 16) >= 0) {
            value = value * 16 + static_cast<unsigned>(digit_value(input[pointer], 16));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            // The dotted part fills two pieces, so it may start at piece 6 at the latest.
            if (length == 0 || piece > 6) return invalid();
            // Goes back to the first digit, because the number was read as hex and must be read
            // again as decimal.
            pointer -= length;
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                if (numbers_seen > 0) {
                    if (at(pointer) != '.' || numbers_seen >= 4) return invalid();
                    ++pointer;
                }
                if (!is_ascii_digit(at(pointer))) return invalid();
                std::optional<unsigned> ipv4_piece;
                while (is_ascii_digit(at(pointer))) {
                    const unsigned digit = static_cast<unsigned>(input[pointer] - '0');
                    if (ipv4_piece == 0u) return invalid();  // no leading zeros
                    ipv4_piece = ipv4_piece.value_or(0) * 10 + digit;
                    if (*ipv4_piece > 255) return invalid();
                    ++pointer;
                }
                // Two numbers share one piece: 1 and then 2 give 0x0102. The index therefore moves
                // on after the second and the fourth.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return invalid();
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A single ':' at the end is an error. "1::" passes, since its second ':' is still to
            // come and is handled at the top of the loop.
            if (at(pointer) == -1) return invalid();
        } else if (at(pointer) != -1) {
            return invalid();
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after "::" to the end and leaves zeros in the gap. For "1::2",
        // compress is 2 and piece is 3, so one swap takes the 2 from index 2 to index 7.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return invalid();
    }
    return address;
}

// Lower-case hex pieces; the first longest run of two or more zero pieces becomes "::".
std::string serialize_ipv6(const Ipv6Address& address) {
    std::optional<std::size_t> compress;
    // Starting at 1 with a strict comparison leaves a lone zero piece uncompressed and keeps the
    // earlier of two equal runs.
    std::size_t best_length = 1;
    for (std::size_t start = 0; start < 8;) {
        std::size_t end = start;
        while (end < 8 && address[end] == 0) ++end;
        if (end - start > best_length) {
            best_length = end - start;
            compress = start;
        }
        start = end == start ? start + 1 : end;
    }
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (compress == i) {
            // After an earlier piece one ':' is already written, so a second completes the "::".
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        // A 16-bit piece needs at most four hex digits. to_chars adds no terminator, so the text
        // is appended up to the returned end.
        char hex[5];
        const auto end = std::to_chars(hex, hex + sizeof hex, address[i], 16).ptr;
        out.append(hex, end);
        if (i != 7) out += ':';
    }
    return out + "]";
}

// Escapes are not decoded and letters keep their case; the check for forbidden bytes is made on
// the text as given.
[[nodiscard]] std::expected<std::string, UrlError> parse_opaque_host(std::string_view input) {
    if (std::ranges::any_of(input, [](char c) { return is_forbidden_host_byte(c); })) {
        return fail("forbidden character in host");
    }
    std::string out;
    for (const char c : input) {
        append_percent_encoded(out, static_cast<unsigned char>(c), EncodeSet::c0_control);
    }
    return out;
}

[[nodiscard]] std::expected<std::string, UrlError> parse_domain(std::string_view input) {
    // Decoded before the checks, so an escaped delimiter such as "%2F" is refused like a plain
    // '/'.
    std::string domain = percent_decode(input);
    if (std::ranges::any_of(domain, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return fail("non-ASCII host names are not supported");
    }
    std::ranges::transform(domain, domain.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (domain.empty()) return fail("empty host");
    if (std::ranges::any_of(domain, [](char c) { return is_forbidden_domain_byte(c); })) {
        return fail("forbidden character in host");
    }
    if (ends_in_number(domain)) {
        const auto address = TIRVA_TRY(parse_ipv4(domain));
        return serialize_ipv4(address);
    }
    return domain;
}

}  // namespace

std::expected<std::string, UrlError> parse_host(std::string_view input, bool is_opaque) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return fail("unclosed IPv6 address");
        // The length cannot underflow: a lone "[" has already failed the test for ']'. "[]" passes
        // an empty string, which is rejected for having no pieces.
        const auto address = TIRVA_TRY(parse_ipv6(input.substr(1, input.size() - 2)));
        return serialize_ipv6(address);
    }
    if (is_opaque) return parse_opaque_host(input);
    return parse_domain(input);
}

}  // namespace tirva::common::detail
