// The file watcher of one sync root: a recursive watch with a per-path debounce feeding a
// forward task that lets each batch settle, drops the engine's own echoes, marks the other
// paths dirty and wakes the daemon.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tirva/common/bounded_queue.hpp"
#include "tirva/sync/watch/watch_shared.hpp"
#include "tirva/sync/watch/watch_timings.hpp"

namespace tirva::sync {

// A wake-up of the daemon; it carries nothing.
struct WakeUp {};

// What the daemon keeps of a running watcher. Destroying it stops the watch and the forward
// task (a batch still settling is dropped) and waits until both threads have ended.
class WatcherHandle {
  public:
    struct Running;
    explicit WatcherHandle(std::unique_ptr<Running> running);
    WatcherHandle(WatcherHandle&&) noexcept;
    WatcherHandle& operator=(WatcherHandle&&) noexcept;
    ~WatcherHandle();

    // One message per batch that was not only the engine's own echo. Closed once the forward
    // task has ended.
    common::QueueReceiver<WakeUp>& wakeups();

  private:
    std::unique_ptr<Running> running_;
};

// Watches `root` (every directory below it is watched before this returns) and starts the
// forward task. Fails when the root cannot be watched.
[[nodiscard]] std::expected<WatcherHandle, std::string> start_watcher(
    const std::filesystem::path& root, std::shared_ptr<WatchShared> shared,
    const WatchTimings& timings = {});

// `start_watcher`, with any failure turned into no watcher.
std::optional<WatcherHandle> spawn_watcher(const std::filesystem::path& root,
                                           std::shared_ptr<WatchShared> shared,
                                           const WatchTimings& timings = {});

}  // namespace tirva::sync
