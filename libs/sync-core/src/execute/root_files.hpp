// File operations below the sync root that never follow a symbolic link in a path component
// below the root: every folder is opened from its parent with O_NOFOLLOW, starting from the
// root's open descriptor (never from its path). Paths are relative and NFC; a name stored on
// disk in another form (NFD) is found by comparing NFC forms.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tirva/common/unique_fd.hpp"
#include "tirva/sync/scan/local_file_system.hpp"
#include "tirva/sync/vocabulary.hpp"

namespace tirva::sync {

// What a status read learnt of a local file; all absent when it could not be read.
struct LocalFileStat {
    std::optional<std::uint64_t> size;
    std::optional<UnixNanos> mtime_ns;
    std::optional<std::string> file_id;

    bool operator==(const LocalFileStat&) const = default;
};

LocalFileStat local_file_stat(const struct stat& status);

// A failed file operation below the root: its text, and the operating-system error number
// behind it (0 when the failure is not the system's).
struct FileError {
    std::string message;
    int os_error = 0;
};

template <typename T>
using FileResult = std::expected<T, FileError>;

// What to record of a file that changed after it was read for an upload: the size of the
// content the server accepted (`uploaded_size`), so that the base agrees with the server, and
// no time, so that the next round hashes the file again and sends the edit as a local change.
LocalFileStat changed_since_upload(LocalFileStat now, std::optional<std::uint64_t> uploaded_size);

// The names of the entries of the open folder `dir`, as stored on disk, without "." and "..".
[[nodiscard]] std::expected<std::vector<std::string>, std::string> entry_names(int dir);

// An entry of a folder: its name as stored on disk (the NFC name when the entry does not exist)
// and its own status record (a link is not followed).
struct EntryState {
    std::string disk_name;
    std::optional<struct stat> status;

    bool exists() const { return status.has_value(); }
    bool is_dir() const { return status && S_ISDIR(status->st_mode); }
};

// An entry of a folder below the root, with its open folder.
struct LocatedEntry : EntryState {
    common::UniqueFd parent;
};

// An entry of a folder that an OpenFolders keeps open: `parent` lives as long as it does.
struct OpenEntry : EntryState {
    int parent = -1;
};

class RootFiles {
  public:
    // `root`, the sync root's open folder, must outlive this.
    explicit RootFiles(const OpenDirectory& root) : root_(&root) {}

    const std::filesystem::path& root() const { return root_->path(); }

    // The folder at `rel` ("" for the root). With `create`, missing folders on the way are made.
    // A link, a file or a missing folder on the way is an error.
    [[nodiscard]] FileResult<common::UniqueFd> open_dir(std::string_view rel, bool create) const;

    // The entry at `rel` in its folder; with `create_parents` the folders on the way are made.
    [[nodiscard]] FileResult<LocatedEntry> locate(std::string_view rel, bool create_parents) const;

    // Whether a symbolic link or a non-folder stands where a folder on the way to `rel` must be
    // (the engine never goes through it nor replaces it).
    bool blocked(std::string_view rel) const;

    // The absolute path of `rel` in the names stored on disk (for services that take paths).
    [[nodiscard]] std::expected<std::filesystem::path, std::string> disk_path(
        std::string_view rel) const;

  private:
    const OpenDirectory* root_;
};

// The folders below the root that a group of operations works in, each opened once and kept
// open until this is dropped: a path in a folder already open starts from its descriptor
// instead of walking from the root again. The rules of RootFiles hold: no link is followed, a
// name is found by its NFC form, and texts of failures name the path asked for.
class OpenFolders {
  public:
    // `files` must outlive this.
    explicit OpenFolders(const RootFiles& files) : files_(&files) {}

    // As RootFiles::open_dir; the descriptor lives as long as this.
    [[nodiscard]] FileResult<int> open_dir(std::string_view rel, bool create);

    // As RootFiles::locate, in a folder kept open here.
    [[nodiscard]] FileResult<OpenEntry> locate(std::string_view rel, bool create_parents);

    // As RootFiles::blocked, from the folders already open.
    bool blocked(std::string_view rel);

    // Whether the folder kept open for `rel` is still the one that `now`, opened later from the
    // root, finds at `rel` (it may have been moved or replaced in between).
    bool still_at(std::string_view rel, OpenFolders& now) const;

  private:
    // The folder `rel`, a prefix of `whole` (the path the texts of failures name).
    [[nodiscard]] FileResult<int> open_prefix(std::string_view rel, std::string_view whole,
                                              bool create);

    struct Hash : std::hash<std::string_view> {
        using is_transparent = void;
    };
    const RootFiles* files_;
    std::unordered_map<std::string, common::UniqueFd, Hash, std::equal_to<>> open_;
};

// The entry `name` (NFC) of the open folder `dir`: its on-disk name, or nullopt when absent.
// Two on-disk names with the same NFC form are an error.
[[nodiscard]] FileResult<std::optional<std::string>> find_entry(int dir, const std::string& name);

// Renames without ever replacing what is at the destination: EEXIST when it is taken. Where the
// file system refuses the no-replace flag, a file is linked then unlinked, and a folder is
// renamed after checking that the destination is free (the engine is the only writer it races).
[[nodiscard]] std::expected<void, int> rename_no_replace(int from_dir, const std::string& from,
                                                         int to_dir, const std::string& to);

// Moves the entry `name` of `dir` aside to the first free name that `candidate` gives for
// 1, 2, 3, ...; gives the name used.
template <typename NameFor>
[[nodiscard]] FileResult<std::string> move_aside(int dir, const std::string& name,
                                                 NameFor candidate);

}  // namespace tirva::sync

#include "root_files_inl.hpp"
