// A recursive watch over one directory tree through one inotify instance of its own: every
// directory is watched, new directories are added with their existing content reported,
// renamed directories are followed by cookie, and trees moved out or deleted are unwatched.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tirva::sync {

class InotifyTree {
  public:
    // Watches `root` and every directory below it, never through a symbolic link. Fails when
    // the root cannot be watched or the system's watch limit is reached.
    [[nodiscard]] static std::expected<InotifyTree, std::string> open(
        const std::filesystem::path& root);

    InotifyTree(InotifyTree&&) noexcept;
    InotifyTree& operator=(InotifyTree&&) noexcept;
    ~InotifyTree();

    // The descriptor to poll for readability.
    int fd() const;

    // Reads every queued event and appends the absolute paths they name, in event order. A
    // lost-events overflow is reported as the root's path. Fails only when reading fails.
    [[nodiscard]] std::expected<void, std::string> read_events(std::vector<std::string>& paths);

  private:
    struct State;
    explicit InotifyTree(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tirva::sync
