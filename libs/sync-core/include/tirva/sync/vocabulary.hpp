// The engine's own words for items on disk and on the server: an item's kind, file times in
// nanoseconds and the local file identity. Shared by the store, the scan, the watcher, the item
// trees and the executor so that their values compare equal; free of the wire layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tirva::sync {

enum class NodeKind { File, Folder };

// "file" / "folder", the texts the store keeps.
std::string_view to_text(NodeKind kind);
std::optional<NodeKind> node_kind_from_text(std::string_view text);

// Signed 128-bit nanoseconds since the Unix epoch, the engine's form of file times.
__extension__ typedef __int128 UnixNanos;

// A status record's time (seconds and nanoseconds) as nanoseconds since the epoch; 0 for a time
// before the epoch or a nanosecond field outside 0..999,999,999.
UnixNanos system_time_to_ns(std::int64_t seconds, std::int64_t nanoseconds);

// The local file identity "{device}:{inode}", both in unsigned decimal.
std::string file_id_text(std::uint64_t device, std::uint64_t inode);

}  // namespace tirva::sync
