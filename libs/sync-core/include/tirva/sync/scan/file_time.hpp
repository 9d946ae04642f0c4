// File times in the engine's form: signed 128-bit nanoseconds since the Unix epoch.
#pragma once

#include <cstdint>

namespace tirva::sync {

// Signed 128-bit nanoseconds since the Unix epoch, the engine's form of file times.
__extension__ typedef __int128 UnixNanos;

// A status record's time (seconds and nanoseconds) as nanoseconds since the epoch; 0 for a time
// before the epoch or a nanosecond field outside 0..999,999,999.
UnixNanos system_time_to_ns(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace tirva::sync
