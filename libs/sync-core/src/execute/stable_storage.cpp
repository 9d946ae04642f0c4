/*
 * Implements the default storage with fsync and syncfs, returning errno on failure, and provides
 * one shared instance built on first use.
 */
#include "stable_storage.hpp"

#include <unistd.h>

#include <cerrno>

namespace tirva::sync {

std::expected<void, int> StableStorage::sync(int fd) const {
    if (::fsync(fd) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> StableStorage::sync_file_system(int fd) const {
    if (::syncfs(fd) != 0) return std::unexpected(errno);
    return {};
}

const StableStorage& system_stable_storage() {
    static const StableStorage system;
    return system;
}

}  // namespace tirva::sync
