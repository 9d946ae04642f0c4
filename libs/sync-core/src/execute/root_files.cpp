/*
 * Reaches entries below the sync root one path component at a time, each from its parent's open
 * descriptor. find_entry turns an NFC name into the name on disk, open_child opens or makes one
 * folder, and entry_state reads one entry's status. RootFiles builds on these by walking from the
 * root at each call, whereas OpenFolders keeps what it opened in a map and starts from the nearest
 * open folder. Failures carry the path asked for and, where one is known, the system's error
 * number.
 */
#include "root_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <memory>

#include "sync_error.hpp"
#include "tirva/common/text.hpp"
#include "tirva/common/try.hpp"

namespace tirva::sync {
namespace {

// O_NOFOLLOW guards only the last component of the path given to openat, so these flags must be
// used with a single name, never with a path that contains '/'.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::unexpected<FileError> failure(std::string_view rel, int error) {
    return std::unexpected(FileError{std::string(rel) + ": " + os_error_text(error), error});
}

// `error` with the path it arose on in front of its text.
std::unexpected<FileError> failure_at(std::string_view rel, FileError error) {
    error.message = std::string(rel) + ": " + error.message;
    return std::unexpected(std::move(error));
}

// An empty component comes from paths such as "a//b". A NUL is refused because c_str() would end
// the name there and reach another entry. '/' is not tested: callers split at it first.
bool valid_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('\0') == std::string_view::npos;
}

// Whether some other on-disk name can have `name` as its NFC form: any non-ASCII name, and the
// ASCII characters that are canonical forms of other characters (K, ';' and '`').
bool may_have_other_disk_form(std::string_view name) {
    for (const char c : name) {
        // The cast matters where char is signed: the UTF-8 byte 0xC3 would be negative there and
        // miss the test. The three ASCII cases are the canonical forms of U+212A, U+037E and
        // U+1FEF.
        if (static_cast<unsigned char>(c) >= 0x80 || c == 'K' || c == ';' || c == '`') return true;
    }
    return false;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

// The file id takes both device and inode, since an inode number is unique only within one file
// system.
LocalFileStat local_file_stat(const struct stat& status) {
    return LocalFileStat{
        .size = static_cast<std::uint64_t>(status.st_size),
        .mtime_ns = system_time_to_ns(status.st_mtim.tv_sec, status.st_mtim.tv_nsec),
        .file_id = file_id_text(status.st_dev, status.st_ino)};
}

LocalFileStat changed_since_upload(LocalFileStat now, std::optional<std::uint64_t> uploaded_size) {
    now.size = uploaded_size;
    now.mtime_ns = std::nullopt;
    return now;
}

FileResult<std::optional<std::string>> find_entry(int dir, const std::string& name) {
    struct stat status {};
    // The exact name costs one call; the folder is listed only when that misses. For "é" (C3 A9)
    // stored as 65 CC 81, this gives ENOENT, the byte C3 allows the listing, and the stored
    // spelling is returned.
    if (::fstatat(dir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return name;
    if (const int error = errno; error != ENOENT) {
        return std::unexpected(FileError{os_error_text(error), error});
    }
    if (!may_have_other_disk_form(name)) return std::nullopt;
    const auto names = entry_names(dir);
    if (!names) return std::unexpected(FileError{names.error()});
    std::optional<std::string> found;
    for (const std::string& disk_name : *names) {
        if (!common::is_valid_utf8(disk_name) || common::to_nfc(disk_name) != name) continue;
        // Taking either of two matches would make the result depend on the order in which the
        // folder is listed.
        if (found) return std::unexpected(FileError{"two names on disk share the form " + name});
        found = disk_name;
    }
    return found;
}

std::expected<std::vector<std::string>, std::string> entry_names(int dir) {
    // A new open of "." has its own read position, so the listing starts at the beginning and the
    // caller's descriptor stays open and unmoved. A dup would share the position.
    const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return std::unexpected(os_error_text(errno));
    // On success the stream owns `listed` and closedir closes it; on failure it is still ours to
    // close.
    std::unique_ptr<DIR, DirCloser> listing(::fdopendir(listed));
    if (!listing) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(listed);
        return std::unexpected(os_error_text(error));
    }
    std::vector<std::string> names;
    while (const auto* entry = ::readdir(listing.get())) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

namespace {

// The folder `name` (NFC) of the open folder `dir`, made first when missing and `create`.
// `whole` is the path the texts of failures name.
[[nodiscard]] FileResult<common::UniqueFd> open_child(int dir, const std::string& name,
                                                      std::string_view whole, bool create) {
    if (!valid_component(name)) {
        return std::unexpected(FileError{std::string(whole) + ": invalid path"});
    }
    auto disk_name = find_entry(dir, name);
    if (!disk_name) return failure_at(whole, std::move(disk_name.error()));
    if (!*disk_name) {
        if (!create) return failure(whole, ENOENT);
        // EEXIST is accepted because another process may have made the name since the lookup; the
        // openat below then decides whether it is a folder.
        if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
            return failure(whole, errno);
        }
        *disk_name = name;
    }
    // A link in the folder's place fails here (ELOOP or ENOTDIR): it is never followed.
    common::UniqueFd next(::openat(dir, (*disk_name)->c_str(), kDirFlags));
    if (!next) return failure(whole, errno);
    return next;
}

// The last component of `rel`, checked, and the path of its folder.
[[nodiscard]] FileResult<std::pair<std::string, std::string_view>> split_last(
    std::string_view rel) {
    // "a/b/c" gives "c" and "a/b"; "c" gives "c" and "", the root. "a/" and "" have an empty last
    // name and are refused. The folder is a view into `rel`, so the caller's text must outlive it.
    const auto slash = rel.rfind('/');
    std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
    if (!valid_component(name)) {
        return std::unexpected(FileError{std::string(rel) + ": invalid path"});
    }
    return std::pair(std::move(name),
                     slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash));
}

// The entry `name` (NFC) of the open folder `dir`, found at `rel`.
[[nodiscard]] FileResult<EntryState> entry_state(int dir, const std::string& name,
                                                 std::string_view rel) {
    auto disk_name = find_entry(dir, name);
    if (!disk_name) return failure_at(rel, std::move(disk_name.error()));
    EntryState entry{.disk_name = disk_name->value_or(name), .status = std::nullopt};
    if (*disk_name) {
        struct stat status {};
        if (::fstatat(dir, entry.disk_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry removed between the lookup and this call counts as absent, not as a
            // failure.
            if (errno != ENOENT) return failure(rel, errno);
        } else {
            entry.status = status;
        }
    }
    return entry;
}

}  // namespace

FileResult<common::UniqueFd> RootFiles::open_dir(std::string_view rel, bool create) const {
    common::UniqueFd dir(::openat(root_->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return failure(root().string(), errno);
    std::string_view rest = rel;
    // For "a/b", `a` is opened from the root and `b` from `a`; the assignment releases the parent
    // only once its child is open. A last '/' leaves `rest` empty and ends the walk, while "a//b"
    // yields an empty name that open_child refuses.
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        dir = TIRVA_TRY(open_child(dir.get(), name, rel, create));
    }
    return dir;
}

// A missing last component is a success with no status; a missing folder on the way is an error
// unless `create_parents` is set.
FileResult<LocatedEntry> RootFiles::locate(std::string_view rel, bool create_parents) const {
    auto [name, folder] = TIRVA_TRY(split_last(rel));
    auto parent = TIRVA_TRY(open_dir(folder, create_parents));
    auto state = TIRVA_TRY(entry_state(parent.get(), name, rel));
    LocatedEntry entry;
    static_cast<EntryState&>(entry) = std::move(state);
    entry.parent = std::move(parent);
    return entry;
}

// For "a/b/c" this looks at "a", then "a/b", and never at the entry itself. A folder that cannot
// be examined gives false, so true means that a non-folder was seen.
bool RootFiles::blocked(std::string_view rel) const {
    const auto slash = rel.rfind('/');
    if (slash == std::string_view::npos) return false;
    std::string walked;
    for (std::string_view rest = rel.substr(0, slash); !rest.empty();) {
        const auto next = rest.find('/');
        walked += (walked.empty() ? "" : "/") + std::string(rest.substr(0, next));
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        auto entry = locate(walked, false);
        if (!entry) return false;
        if (!entry->exists()) return false;  // made when needed
        if (!entry->is_dir()) return true;
    }
    return false;
}

// Only the last component may be missing, and it then keeps its NFC name; a missing folder before
// it makes the next locate fail.
std::expected<std::filesystem::path, std::string> RootFiles::disk_path(std::string_view rel) const {
    std::filesystem::path path = root();
    std::string_view rest = rel;
    std::string walked;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        walked += (walked.empty() ? "" : "/") + std::string(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        auto entry = locate(walked, false);
        if (!entry) return std::unexpected(std::move(entry.error().message));
        path /= entry->disk_name;
    }
    return path;
}

FileResult<int> OpenFolders::open_dir(std::string_view rel, bool create) {
    // The walk from the root ends at a last '/' as at the end of the path.
    std::string_view folder = rel;
    // "a/" and "a" thus share one map key. A lone "/" is kept, since stripping it would turn an
    // invalid path into the root.
    if (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
    return open_prefix(folder, rel, create);
}

// Recurses towards the root until it meets an open prefix, then opens downwards and stores each
// folder. A failure is not stored, but the parents opened before it are kept.
FileResult<int> OpenFolders::open_prefix(std::string_view rel, std::string_view whole,
                                         bool create) {
    if (const auto open = open_.find(rel); open != open_.end()) return open->second.get();
    common::UniqueFd dir;
    if (rel.empty()) {
        dir = TIRVA_TRY(files_->open_dir(rel, false));
    } else {
        const auto slash = rel.rfind('/');
        // The parent prefix of "/a" would be "", the root, so the empty first component has to be
        // refused here.
        if (slash == 0) return std::unexpected(FileError{std::string(whole) + ": invalid path"});
        const int parent = TIRVA_TRY(
            open_prefix(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash),
                        whole, create));
        const std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
        dir = TIRVA_TRY(open_child(parent, name, whole, create));
    }
    // Read before the move into the map, which from then on owns the descriptor; callers only
    // borrow the number.
    const int fd = dir.get();
    open_.emplace(std::string(rel), std::move(dir));
    return fd;
}

FileResult<OpenEntry> OpenFolders::locate(std::string_view rel, bool create_parents) {
    auto [name, folder] = TIRVA_TRY(split_last(rel));
    const int parent = TIRVA_TRY(open_dir(folder, create_parents));
    auto state = TIRVA_TRY(entry_state(parent, name, rel));
    OpenEntry entry;
    static_cast<EntryState&>(entry) = std::move(state);
    entry.parent = parent;
    return entry;
}

bool OpenFolders::blocked(std::string_view rel) {
    const auto slash = rel.rfind('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view folders = rel.substr(0, slash);
    for (auto end = folders.find('/');; end = folders.find('/', end + 1)) {
        const std::string_view walked = folders.substr(0, end);
        // A prefix in the map was opened as a folder, so it needs no status read.
        if (!open_.contains(walked)) {
            auto entry = locate(walked, false);
            if (!entry || !entry->exists()) return false;  // made when needed
            if (!entry->is_dir()) return true;
        }
        // Must come before the loop's step: npos + 1 wraps to 0 and the search would start over.
        if (end == std::string_view::npos) return false;
    }
}

// The kept descriptor holds its inode in use, so equal device and inode numbers mean the same
// folder. `now` caches too: if it opened `rel` earlier, it answers with the folder it saw then.
bool OpenFolders::still_at(std::string_view rel, OpenFolders& now) const {
    const auto open = open_.find(rel);
    if (open == open_.end()) return false;
    const auto found_now = now.open_dir(rel, false);
    struct stat kept {};
    struct stat found {};
    return found_now && ::fstat(open->second.get(), &kept) == 0 &&
           ::fstat(*found_now, &found) == 0 && kept.st_ino == found.st_ino &&
           kept.st_dev == found.st_dev;
}

std::expected<void, int> rename_no_replace(int from_dir, const std::string& from, int to_dir,
                                           const std::string& to) {
    if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Only these two errors lead to the fallback; EEXIST, for one, is returned as it is. EINVAL
    // also arises when a folder is moved into itself, and the renameat at the end then reports it
    // again.
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
    struct stat status {};
    if (::fstatat(from_dir, from.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        // linkat fails with EEXIST when the name is taken, so check and creation are one step.
        // Linking before unlinking means the file has a name throughout.
        if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) {
            return std::unexpected(errno);
        }
        if (::unlinkat(from_dir, from.c_str(), 0) != 0) return std::unexpected(errno);
        return {};
    }
    // Folders cannot be hard-linked, and a plain renameat would replace an empty folder, so the
    // destination is looked up first; ENOENT is the answer that lets the move go on.
    if (::fstatat(to_dir, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return std::unexpected(EEXIST);
    }
    if (errno != ENOENT) return std::unexpected(errno);
    if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return std::unexpected(errno);
    return {};
}

}  // namespace tirva::sync
