/*
 * Gives the scan its view of the disk through open descriptors. A walk starts from the root opened
 * by path; folders, listings, status and hashes are then reached relative to a descriptor already
 * held, so renaming a folder above does not divert them. System failures come back as error text,
 * except a listing that breaks off midway, which returns the names read so far marked incomplete.
 */
#include "tirva/sync/scan/local_file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "sync_error.hpp"
#include "tirva/sync/scan/hash_file.hpp"

namespace tirva::sync {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

EntryStatus::Type type_of(mode_t mode) {
    if (S_ISREG(mode)) return EntryStatus::Type::Regular;
    if (S_ISDIR(mode)) return EntryStatus::Type::Directory;
    if (S_ISLNK(mode)) return EntryStatus::Type::Symlink;
    return EntryStatus::Type::Other;
}

}  // namespace

std::expected<OpenDirectory, std::string> RealLocalFileSystem::open_root(
    const std::filesystem::path& root) const {
    const int fd = ::open(root.c_str(), kFolderFlags);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    return OpenDirectory(fd, root);
}

std::expected<OpenDirectory, std::string> RealLocalFileSystem::open_folder(
    const OpenDirectory& parent, const std::string& name) const {
    // O_NOFOLLOW refuses a link only in the last component, so `name` must be a single entry name
    // without a slash. The root is opened without this flag and may itself be a link.
    const int fd = ::openat(parent.fd(), name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    return OpenDirectory(fd, parent.path() / name);
}

std::expected<DirectoryListing, std::string> RealLocalFileSystem::list(
    const OpenDirectory& dir) const {
    // The stream takes its own descriptor, read from the start, so `dir` stays usable.
    common::UniqueFd own(::openat(dir.fd(), ".", kFolderFlags));
    if (!own) return std::unexpected(os_error_text(errno));
    std::unique_ptr<DIR, DirCloser> stream(::fdopendir(own.get()));
    if (!stream) return std::unexpected(os_error_text(errno));
    // Released only after fdopendir succeeded: on failure `own` still closes the descriptor, and
    // without the release it would be closed twice.
    own.release();  // the stream closes it now
    DirectoryListing listing;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) {
            listing.complete = (errno == 0);
            return listing;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") listing.names.emplace_back(name);
    }
}

std::expected<EntryStatus, std::string> RealLocalFileSystem::status(const OpenDirectory& dir,
                                                                    const std::string& name) const {
    struct stat record {};
    // A link is described itself, not its target, so it comes out as Symlink.
    if (::fstatat(dir.fd(), name.c_str(), &record, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    return EntryStatus{type_of(record.st_mode), static_cast<std::uint64_t>(record.st_size),
                       system_time_to_ns(record.st_mtim.tv_sec, record.st_mtim.tv_nsec),
                       file_id_text(record.st_dev, record.st_ino)};
}

std::expected<std::string, std::string> RealLocalFileSystem::hash(
    const OpenDirectory& root, const std::string& rel_path) const {
    return hash_file_below(root.fd(), rel_path);
}

}  // namespace tirva::sync
