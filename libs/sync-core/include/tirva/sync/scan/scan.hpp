// The local scan: every file and folder under the sync root, named by NFC relative path, with
// what could not be taken in, and which paths could not be read completely (their absence must
// never count as a deletion).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "tirva/sync/scan/local_file_system.hpp"
#include "tirva/sync/vocabulary.hpp"

namespace tirva::sync {

struct ScanEntry {
    std::string rel_path;  // '/'-separated, every name in NFC
    NodeKind kind = NodeKind::File;
    std::uint64_t size = 0;  // 0 for a folder
    UnixNanos mtime_ns = 0;
    std::string file_id;  // "{device}:{inode}"

    bool operator==(const ScanEntry&) const = default;
};

struct ScanResult {
    // Depth-first pre-order; siblings in ascending byte order of their on-disk names.
    std::vector<ScanEntry> entries;
    // What was not taken in; informative only.
    std::vector<std::string> skipped;
    // Relative paths ("" for the root) whose state or subtree was not fully read.
    std::vector<std::string> incomplete;
    // The path in the names as stored on disk, by relative path, of each entry whose names are
    // not all stored in NFC; every other entry is stored at its relative path.
    std::unordered_map<std::string, std::string> disk_paths;

    // Where `entry` is on disk, relative to the root.
    const std::string& disk_path_of(const ScanEntry& entry) const;
};

// Never fails: every failure is recorded in the result. The walk never leaves the root: no
// symbolic link below it is followed. Symbolic links, special files, unreadable entries, names
// that are not valid item names and names that share their NFC form with a sibling are skipped
// and listed as incomplete, and so is the content of a folder that cannot be opened or listed.
ScanResult scan_local_tree(const std::filesystem::path& root,
                           const LocalFileSystem& files = RealLocalFileSystem{});
// The same walk from the root's open folder `root` (whose path only names it in messages).
ScanResult scan_local_tree(const OpenDirectory& root,
                           const LocalFileSystem& files = RealLocalFileSystem{});

}  // namespace tirva::sync
