// The decimal text form in which the store keeps 128-bit modification times.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tirva/sync/store/rows.hpp"

namespace tirva::sync {

// "-" for a negative value, no sign otherwise, no leading zeros, "0" for zero.
std::string format_unix_nanos(UnixNanos value);

// An optional "+" or "-" and one or more ASCII digits within the 128-bit range; anything else
// (empty text, a lone sign, a blank, another character, overflow) gives nullopt.
std::optional<UnixNanos> parse_unix_nanos(std::string_view text);

}  // namespace tirva::sync
