#include "root_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <memory>

#include "tirva/common/text.hpp"
#include "tirva/common/try.hpp"
#include "sync_error.hpp"

namespace tirva::sync {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::unexpected<FileError> failure(std::string_view rel, int error) {
    return std::unexpected(FileError{std::string(rel) + ": " + os_error_text(error), error});
}

// `error` with the path it arose on in front of its text.
std::unexpected<FileError> failure_at(std::string_view rel, FileError error) {
    error.message = std::string(rel) + ": " + error.message;
    return std::unexpected(std::move(error));
}

bool valid_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('\0') == std::string_view::npos;
}

// Whether some other on-disk name can have `name` as its NFC form: any non-ASCII name, and the
// ASCII characters that are canonical forms of other characters (K, ';' and '`').
bool may_have_other_disk_form(std::string_view name) {
    for (const char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == 'K' || c == ';' || c == '`') return true;
    }
    return false;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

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
        if (found) return std::unexpected(FileError{"two names on disk share the form " + name});
        found = disk_name;
    }
    return found;
}

std::expected<std::vector<std::string>, std::string> entry_names(int dir) {
    const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return std::unexpected(os_error_text(errno));
    std::unique_ptr<DIR, DirCloser> listing(::fdopendir(listed));
    if (!listing) {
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

FileResult<common::UniqueFd> RootFiles::open_dir(std::string_view rel, bool create) const {
    common::UniqueFd dir(::openat(root_->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return failure(root().string(), errno);
    std::string_view rest = rel;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (!valid_component(name)) {
            return std::unexpected(FileError{std::string(rel) + ": invalid path"});
        }
        auto disk_name = find_entry(dir.get(), name);
        if (!disk_name) return failure_at(rel, std::move(disk_name.error()));
        if (!*disk_name) {
            if (!create) return failure(rel, ENOENT);
            if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
                return failure(rel, errno);
            }
            *disk_name = name;
        }
        // A link in the folder's place fails here (ELOOP or ENOTDIR): it is never followed.
        common::UniqueFd next(::openat(dir.get(), (*disk_name)->c_str(), kDirFlags));
        if (!next) return failure(rel, errno);
        dir = std::move(next);
    }
    return dir;
}

FileResult<LocatedEntry> RootFiles::locate(std::string_view rel, bool create_parents) const {
    const auto slash = rel.rfind('/');
    const std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
    if (!valid_component(name)) {
        return std::unexpected(FileError{std::string(rel) + ": invalid path"});
    }
    LocatedEntry entry;
    entry.parent = TIRVA_TRY(open_dir(
        slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash), create_parents));
    auto disk_name = find_entry(entry.parent.get(), name);
    if (!disk_name) return failure_at(rel, std::move(disk_name.error()));
    entry.disk_name = disk_name->value_or(name);
    if (*disk_name) {
        struct stat status {};
        if (::fstatat(entry.parent.get(), entry.disk_name.c_str(), &status,
                      AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return failure(rel, errno);
        } else {
            entry.status = status;
        }
    }
    return entry;
}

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

std::expected<void, int> rename_no_replace(int from_dir, const std::string& from, int to_dir,
                                           const std::string& to) {
    if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
    struct stat status {};
    if (::fstatat(from_dir, from.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) {
            return std::unexpected(errno);
        }
        if (::unlinkat(from_dir, from.c_str(), 0) != 0) return std::unexpected(errno);
        return {};
    }
    if (::fstatat(to_dir, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return std::unexpected(EEXIST);
    }
    if (errno != ENOENT) return std::unexpected(errno);
    if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return std::unexpected(errno);
    return {};
}

}  // namespace tirva::sync
