#include "tirva/sync/scan/local_file_system.hpp"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "tirva/sync/sync_error.hpp"
#include "tirva/sync/scan/hash_file.hpp"

namespace tirva::sync {
namespace {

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

std::expected<std::filesystem::path, std::string> RealLocalFileSystem::canonical(
    const std::filesystem::path& path) const {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), ::free);
    if (!resolved) return std::unexpected(os_error_text(errno));
    return std::filesystem::path(resolved.get());
}

std::expected<DirectoryListing, std::string> RealLocalFileSystem::list(
    const std::filesystem::path& dir) const {
    std::unique_ptr<DIR, DirCloser> stream(::opendir(dir.c_str()));
    if (!stream) return std::unexpected(os_error_text(errno));
    DirectoryListing listing;
    for (;;) {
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

std::expected<EntryStatus, std::string> RealLocalFileSystem::status(
    const std::filesystem::path& path) const {
    struct stat record {};
    if (::lstat(path.c_str(), &record) != 0) return std::unexpected(os_error_text(errno));
    return EntryStatus{type_of(record.st_mode), static_cast<std::uint64_t>(record.st_size),
                       system_time_to_ns(record.st_mtim.tv_sec, record.st_mtim.tv_nsec),
                       file_id_text(record.st_dev, record.st_ino)};
}

std::expected<std::string, std::string> RealLocalFileSystem::hash(
    const std::filesystem::path& root, const std::string& rel_path) const {
    return hash_file_below(root, rel_path);
}

}  // namespace tirva::sync
