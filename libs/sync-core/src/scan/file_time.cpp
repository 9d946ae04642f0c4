/*
 * Joins seconds and nanoseconds into one count; a negative or out-of-range part gives 0.
 */
#include "tirva/sync/scan/file_time.hpp"

namespace tirva::sync {

UnixNanos system_time_to_ns(std::int64_t seconds, std::int64_t nanoseconds) {
    if (seconds < 0 || nanoseconds < 0 || nanoseconds > 999'999'999) return 0;
    return static_cast<UnixNanos>(seconds) * 1'000'000'000 + nanoseconds;
}

}  // namespace tirva::sync
