#include "tirva/sync/watch/watcher.hpp"

#include <limits>
#include <system_error>
#include <utility>

#include "tirva/common/task.hpp"

namespace tirva::sync {

WatcherHandle::WatcherHandle(std::unique_ptr<RecursiveWatcher> watch,
                             common::QueueReceiver<WakeUp> wakeups)
    : wakeups_(std::move(wakeups)), watch_(std::move(watch)) {}

void on_debounced_events(common::QueueSender<PathBatch>& batches, DebouncedResult result) {
    if (!result || result->empty()) return;
    (void)batches.try_send(std::move(*result));
}

std::expected<WatcherHandle, std::string> start_watcher(const std::filesystem::path& root,
                                                        std::shared_ptr<WatchShared> shared,
                                                        const WatchTimings& timings) {
    // The batch queue is unbounded: the debouncer's thread never waits on the engine.
    auto [batch_tx, batch_rx] =
        common::make_bounded_queue<PathBatch>(std::numeric_limits<std::size_t>::max());
    auto watch = RecursiveWatcher::start(root, timings.debounce_timeout, timings.flush_tick,
                                         [batch_tx](DebouncedResult result) mutable {
                                             on_debounced_events(batch_tx, std::move(result));
                                         });
    if (!watch) return std::unexpected(std::move(watch.error()));

    auto [wake_tx, wake_rx] = common::make_bounded_queue<WakeUp>(WAKE_CHANNEL_CAPACITY);
    // std::function needs a copyable body, so the move-only receiver travels in a shared_ptr.
    auto batches = std::make_shared<common::QueueReceiver<PathBatch>>(std::move(batch_rx));
    const SettleTimings settle{timings.settle_interval, timings.settle_max_rounds};
    try {
        common::spawn_task("watch-forward", [root, batches, shared = std::move(shared),
                                             wake_tx = std::move(wake_tx), settle]() mutable {
            watch_forward_task(root, std::move(*batches), std::move(shared), std::move(wake_tx),
                               settle);
        });
    } catch (const std::system_error& error) {
        return std::unexpected(std::string("cannot start the watcher's task: ") + error.what());
    }
    return WatcherHandle(std::move(*watch), std::move(wake_rx));
}

std::optional<WatcherHandle> spawn_watcher(const std::filesystem::path& root,
                                           std::shared_ptr<WatchShared> shared,
                                           const WatchTimings& timings) {
    auto started = start_watcher(root, std::move(shared), timings);
    if (!started) return std::nullopt;
    return std::move(*started);
}

}  // namespace tirva::sync
