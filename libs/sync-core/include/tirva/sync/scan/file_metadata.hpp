// File times and file identities in the engine's forms, shared by the scan, the watcher and
// the executor so that values from each compare equal.
#pragma once

#include <cstdint>
#include <string>

namespace tirva::sync {

// Signed 128-bit nanoseconds since the Unix epoch, the engine's form of file times.
__extension__ typedef __int128 UnixNanos;

// A status record's time (seconds and nanoseconds) as nanoseconds since the epoch; 0 for a time
// before the epoch or a nanosecond field outside 0..999,999,999.
UnixNanos system_time_to_ns(std::int64_t seconds, std::int64_t nanoseconds);

// The local file identity "{device}:{inode}", both in unsigned decimal.
std::string file_id_text(std::uint64_t device, std::uint64_t inode);

}  // namespace tirva::sync
