// The per-user instance lock: a file locked for the life of the process, so that two instances
// never run at once, even when no session bus can make the application unique.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "tirva/common/unique_fd.hpp"

namespace tirva::shell {

class InstanceLock {
  public:
    // Takes the lock on `path`, creating the file (and its folder) when missing. Fails when
    // another process holds it or the file cannot be opened.
    [[nodiscard]] static std::expected<InstanceLock, std::string> acquire(
        const std::filesystem::path& path);

    InstanceLock(InstanceLock&& other) noexcept = default;
    InstanceLock& operator=(InstanceLock&&) = delete;

  private:
    explicit InstanceLock(common::UniqueFd fd) : fd_(std::move(fd)) {}
    common::UniqueFd fd_;
};

// `$XDG_RUNTIME_DIR/<id>.lock` when that variable names an absolute folder, else
// `<user data dir>/<id>/instance.lock`.
std::filesystem::path instance_lock_path(std::string_view id);

}  // namespace tirva::shell
