/*
 * Turns raw stat fields into the scan's values: 2 s and 5 ns become 2000000005, device 8 and inode
 * 42 become "8:42".
 */
#include "tirva/sync/scan/file_metadata.hpp"

namespace tirva::sync {

UnixNanos system_time_to_ns(std::int64_t seconds, std::int64_t nanoseconds) {
    if (seconds < 0 || nanoseconds < 0 || nanoseconds > 999'999'999) return 0;
    return static_cast<UnixNanos>(seconds) * 1'000'000'000 + nanoseconds;
}

std::string file_id_text(std::uint64_t device, std::uint64_t inode) {
    return std::to_string(device) + ":" + std::to_string(inode);
}

}  // namespace tirva::sync
