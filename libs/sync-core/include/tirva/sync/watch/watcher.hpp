// The file watcher of one sync root: a recursive watch with a per-path debounce feeding the
// forward task, which marks dirty paths and wakes the daemon (see forward_task.hpp).
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tirva/common/bounded_queue.hpp"
#include "tirva/sync/watch/forward_task.hpp"
#include "tirva/sync/watch/recursive_watcher.hpp"
#include "tirva/sync/watch/watch_shared.hpp"
#include "tirva/sync/watch/watch_timings.hpp"

namespace tirva::sync {

// What the daemon keeps of a running watcher. Destroying it stops the watch at once; the
// forward task finishes the batch it holds, then ends when it finds the wake queue gone.
class WatcherHandle {
  public:
    WatcherHandle(std::unique_ptr<RecursiveWatcher> watch, common::QueueReceiver<WakeUp> wakeups);

    // One message per batch that was not only the engine's own echo. Closed once the forward
    // task has ended.
    common::QueueReceiver<WakeUp>& wakeups() { return wakeups_; }

  private:
    // Declared first so that it is destroyed last: the watch stops before the queue closes.
    common::QueueReceiver<WakeUp> wakeups_;
    std::unique_ptr<RecursiveWatcher> watch_;
};

// Hands a debounced batch to the forward task: errors and empty batches are dropped, and so is
// a batch whose forward task is gone. Never blocks.
void on_debounced_events(common::QueueSender<PathBatch>& batches, DebouncedResult result);

// Watches `root` (every directory below it is watched before this returns) and starts the
// forward task. Fails when the root cannot be watched.
std::expected<WatcherHandle, std::string> start_watcher(const std::filesystem::path& root,
                                                        std::shared_ptr<WatchShared> shared,
                                                        const WatchTimings& timings = {});

// `start_watcher`, with any failure turned into no watcher.
std::optional<WatcherHandle> spawn_watcher(const std::filesystem::path& root,
                                           std::shared_ptr<WatchShared> shared,
                                           const WatchTimings& timings = {});

}  // namespace tirva::sync
