// The file calls of the scan and of the local view's hashing, behind an interface so that
// tests can make any of them fail (tests run as root, where permissions block nothing).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "tirva/sync/vocabulary.hpp"

namespace tirva::sync {

// The names of one directory's entries ("." and ".." left out), raw as stored on disk.
struct DirectoryListing {
    std::vector<std::string> names;
    // False when reading the listing failed part way: some names may be missing.
    bool complete = true;
};

// An entry's own status record (a final symbolic link is not followed).
struct EntryStatus {
    enum class Type { Regular, Directory, Symlink, Other };
    Type type = Type::Other;
    std::uint64_t size = 0;
    UnixNanos mtime_ns = 0;
    std::string file_id;
};

class LocalFileSystem {
  public:
    virtual ~LocalFileSystem() = default;
    // The absolute path with every symbolic link resolved.
    [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> canonical(
        const std::filesystem::path& path) const = 0;
    [[nodiscard]] virtual std::expected<DirectoryListing, std::string> list(
        const std::filesystem::path& dir) const = 0;
    [[nodiscard]] virtual std::expected<EntryStatus, std::string> status(
        const std::filesystem::path& path) const = 0;
    // The content hash of the file at `rel_path` below `root` (see hash_file_below).
    [[nodiscard]] virtual std::expected<std::string, std::string> hash(
        const std::filesystem::path& root, const std::string& rel_path) const = 0;
};

// The operating system's file calls.
class RealLocalFileSystem final : public LocalFileSystem {
  public:
    [[nodiscard]] std::expected<std::filesystem::path, std::string> canonical(
        const std::filesystem::path& path) const override;
    [[nodiscard]] std::expected<DirectoryListing, std::string> list(
        const std::filesystem::path& dir) const override;
    [[nodiscard]] std::expected<EntryStatus, std::string> status(
        const std::filesystem::path& path) const override;
    [[nodiscard]] std::expected<std::string, std::string> hash(
        const std::filesystem::path& root, const std::string& rel_path) const override;
};

}  // namespace tirva::sync
