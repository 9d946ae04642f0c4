/*
 * Converts node kinds to and from text, clock times to nanoseconds, and device and inode numbers
 * to one string.
 */
#include "tirva/sync/vocabulary.hpp"

namespace tirva::sync {

std::string_view to_text(NodeKind kind) { return kind == NodeKind::Folder ? "folder" : "file"; }

std::optional<NodeKind> node_kind_from_text(std::string_view text) {
    if (text == "file") return NodeKind::File;
    if (text == "folder") return NodeKind::Folder;
    return std::nullopt;
}

UnixNanos system_time_to_ns(std::int64_t seconds, std::int64_t nanoseconds) {
    if (seconds < 0 || nanoseconds < 0 || nanoseconds > 999'999'999) return 0;
    // Widened first: in 64 bits the product would overflow beyond about 9.2 billion seconds.
    return static_cast<UnixNanos>(seconds) * 1'000'000'000 + nanoseconds;
}

std::string file_id_text(std::uint64_t device, std::uint64_t inode) {
    return std::to_string(device) + ":" + std::to_string(inode);
}

}  // namespace tirva::sync
