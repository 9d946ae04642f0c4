/*
 * Converts signed 128-bit nanosecond counts to decimal text and back, digit by digit. Both
 * directions work on an unsigned magnitude and handle the sign separately, so the most negative
 * value survives the round trip.
 */
#include "unix_nanos_text.hpp"

#include <algorithm>

namespace tirva::sync {
namespace {

__extension__ typedef unsigned __int128 UnsignedNanos;

// Largest magnitude of a positive value; a negative one may be one more.
constexpr UnsignedNanos kMaxMagnitude = ~UnsignedNanos{0} >> 1;

}  // namespace

std::string format_unix_nanos(UnixNanos value) {
    // The magnitude is taken in unsigned arithmetic so that the minimum does not overflow.
    UnsignedNanos magnitude = value < 0 ? UnsignedNanos{0} - static_cast<UnsignedNanos>(value)
                                        : static_cast<UnsignedNanos>(value);
    std::string digits;
    // Running the body once before the test gives "0" for zero; digits come out lowest first and
    // are reversed below.
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits.push_back('-');
    std::ranges::reverse(digits);
    return digits;
}

std::optional<UnixNanos> parse_unix_nanos(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;

    const UnsignedNanos limit = negative ? kMaxMagnitude + 1 : kMaxMagnitude;
    UnsignedNanos magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<UnsignedNanos>(c - '0');
        // Tested before multiplying, so nothing wraps. With a limit of 127, "128" is refused
        // because 12 > (127 - 8) / 10 = 11; with a limit of 128 it passes, as 12 > 12 is false.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    return negative ? static_cast<UnixNanos>(UnsignedNanos{0} - magnitude)
                    : static_cast<UnixNanos>(magnitude);
}

}  // namespace tirva::sync
