// The file calls of the scan and of the local view's hashing, behind an interface so that
// tests can make any of them fail (tests run as root, where permissions block nothing).
// The scan walks open directories: every entry is looked at relative to its parent's
// descriptor, so no path is resolved again per entry and no symbolic link is followed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "tirva/common/unique_fd.hpp"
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

// One open directory of a walk: its descriptor, owned and closed once, and the path it was
// reached by (for test doubles and messages; it is never resolved again).
class OpenDirectory {
  public:
    OpenDirectory(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    OpenDirectory(OpenDirectory&& other) noexcept = default;
    OpenDirectory& operator=(OpenDirectory&&) = delete;
    OpenDirectory(const OpenDirectory&) = delete;

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }

  private:
    common::UniqueFd fd_;
    std::filesystem::path path_;
};

// The scan and the local view call it from several threads at once.
class LocalFileSystem {
  public:
    virtual ~LocalFileSystem() = default;
    // The sync root itself (a symbolic link naming the root is followed).
    [[nodiscard]] virtual std::expected<OpenDirectory, std::string> open_root(
        const std::filesystem::path& root) const = 0;
    // The folder `name` inside `parent`; fails when it is anything but a folder, a symbolic
    // link included.
    [[nodiscard]] virtual std::expected<OpenDirectory, std::string> open_folder(
        const OpenDirectory& parent, const std::string& name) const = 0;
    [[nodiscard]] virtual std::expected<DirectoryListing, std::string> list(
        const OpenDirectory& dir) const = 0;
    [[nodiscard]] virtual std::expected<EntryStatus, std::string> status(
        const OpenDirectory& dir, const std::string& name) const = 0;
    // The content hash of the file at `rel_path` below the open folder `root` (see
    // hash_file_below).
    [[nodiscard]] virtual std::expected<std::string, std::string> hash(
        const OpenDirectory& root, const std::string& rel_path) const = 0;
};

// The operating system's file calls.
class RealLocalFileSystem final : public LocalFileSystem {
  public:
    [[nodiscard]] std::expected<OpenDirectory, std::string> open_root(
        const std::filesystem::path& root) const override;
    [[nodiscard]] std::expected<OpenDirectory, std::string> open_folder(
        const OpenDirectory& parent, const std::string& name) const override;
    [[nodiscard]] std::expected<DirectoryListing, std::string> list(
        const OpenDirectory& dir) const override;
    [[nodiscard]] std::expected<EntryStatus, std::string> status(
        const OpenDirectory& dir, const std::string& name) const override;
    [[nodiscard]] std::expected<std::string, std::string> hash(
        const OpenDirectory& root, const std::string& rel_path) const override;
};

}  // namespace tirva::sync
