// How the watcher looks at one reported path: its relative path under the root as configured,
// and a snapshot of its size and time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tirva/sync/vocabulary.hpp"

namespace tirva::sync {

// A present path's size and modification time.
struct PathState {
    std::uint64_t size = 0;
    UnixNanos mtime_ns = 0;
    bool operator==(const PathState&) const = default;
};

// Absent (nullopt) when the path's status cannot be read, whatever the reason.
using PathSnapshot = std::optional<PathState>;

// Reads the status of `path`, following symbolic links.
PathSnapshot snapshot_path(const std::filesystem::path& path);

// `path` with the root's components removed from its front, as text: invalid UTF-8 becomes
// U+FFFD and '\' becomes '/'; not brought to NFC. "" for the root itself; nullopt for a path
// that does not lie under the root.
std::optional<std::string> watch_rel_path(const std::filesystem::path& root,
                                          const std::filesystem::path& path);

}  // namespace tirva::sync
