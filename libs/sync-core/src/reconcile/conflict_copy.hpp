// Names for the local version of a file that changed differently on both sides:
// "report (copie en conflit de Mac 2026-03-05).pdf", with the round's UTC date.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tirva::sync::reconcile {

// The device name as it may appear inside a file name: '/', '\', NUL and every other control
// character (C0, DEL, C1) become '-'; invalid UTF-8 becomes U+FFFD.
std::string safe_device_name(std::string_view device_name);

// The longest file name the local file system takes, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// The copy name of `name` for `device_name` (made safe first) and `date`. A `counter` above 1
// goes inside the parentheses after the date, to tell apart copies that would share a name.
// The name fits in kMaxNameBytes once in NFC: a longer one is given in NFC with its stem
// shortened between two characters (never inside a combining sequence), and when the suffix
// and the extension alone are too long, without its stem and with its extension shortened. The
// suffix, counter included, is kept whole; only a device name too long for any suffix to fit is
// shortened.
std::string conflict_copy_name(std::string_view name, std::string_view device_name,
                               std::string_view date, unsigned counter = 1);

// The UTC calendar day of `now` as "YYYY-MM-DD"; a time before the Unix epoch gives
// "1970-01-01".
std::string conflict_date(std::chrono::system_clock::time_point now);

}  // namespace tirva::sync::reconcile
