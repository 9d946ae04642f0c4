/*
 * Finds the lock file's place and takes an exclusive flock on it. The open descriptor is the lock:
 * it moves into the InstanceLock, and closing it or ending the process releases it.
 */
#include "instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tirva/common/user_dirs.hpp"

namespace tirva::shell {

std::expected<InstanceLock, std::string> InstanceLock::acquire(const std::filesystem::path& path) {
    // An error here is not reported, because the open below then fails and gives the reason.
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // O_CLOEXEC keeps a started program from inheriting the descriptor and with it the lock.
    common::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(path.string() + ": " + std::strerror(errno));
    // LOCK_NB makes a held lock fail at once instead of waiting for the other instance to end.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return std::unexpected(path.string() + ": " + std::strerror(errno));
    }
    return InstanceLock(std::move(fd));
}

std::filesystem::path instance_lock_path(std::string_view id) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && std::filesystem::path(runtime).is_absolute()) {
        return std::filesystem::path(runtime) / (std::string(id) + ".lock");
    }
    const auto data = common::user_data_dir().value_or(std::filesystem::temp_directory_path());
    return data / std::string(id) / "instance.lock";
}

}  // namespace tirva::shell
