/*
 * Joins the recursive watch and the forward task into one pipeline. Debounced results go from the
 * watch's thread into an unbounded batch queue, the forward task takes them from there, and its
 * wake-ups reach the handle's owner through a bounded queue. The stages are built in that order
 * inside a Running, whose destructor takes them down, so a start that fails half-way is undone by
 * the same code as a normal stop.
 */
#include "watch/watcher.hpp"

#include <limits>
#include <optional>
#include <stop_token>
#include <system_error>
#include <utility>

#include "tirva/common/task.hpp"
#include "tirva/common/try.hpp"
#include "watch/forward_task.hpp"
#include "watch/recursive_watcher.hpp"

namespace tirva::sync {

// The watcher's two threads and the daemon's end of the wake queue.
struct WatcherHandle::Running {
    // Optional so that the destructor can drop the receiver before it joins the forward task.
    std::optional<common::QueueReceiver<WakeUp>> wakeups;
    std::unique_ptr<RecursiveWatcher> watch;
    std::stop_source stop_forward;
    common::TaskHandle forward;

    ~Running() {
        // Each step unblocks the forward task wherever it waits: the settle wait (stop), the
        // next batch (the watch's end closes the batch queue) or a full wake queue (dropped).
        stop_forward.request_stop();
        watch.reset();
        wakeups.reset();
        // Not joinable when start_watcher returned early, before the forward task was started.
        if (forward.joinable()) (void)forward.join();
    }
};

WatcherHandle::WatcherHandle(std::unique_ptr<Running> running) : running_(std::move(running)) {}
WatcherHandle::WatcherHandle(WatcherHandle&&) noexcept = default;
WatcherHandle& WatcherHandle::operator=(WatcherHandle&&) noexcept = default;
WatcherHandle::~WatcherHandle() = default;

// Must not be called on a handle that has been moved from, as its running_ is null.
common::QueueReceiver<WakeUp>& WatcherHandle::wakeups() { return *running_->wakeups; }

std::expected<WatcherHandle, std::string> start_watcher(const std::filesystem::path& root,
                                                        std::shared_ptr<WatchShared> shared,
                                                        const WatchTimings& timings) {
    // The batch queue is unbounded: the debouncer's thread never waits on the engine.
    auto [batch_tx, batch_rx] =
        common::make_bounded_queue<PathBatch>(std::numeric_limits<std::size_t>::max());
    auto running = std::make_unique<WatcherHandle::Running>();
    // The handler holds a copy of batch_tx, and the local one goes when this function returns;
    // after that the watch's end closes the queue. Batches that arrive before the forward task
    // starts wait in the queue.
    running->watch =
        TIRVA_TRY(RecursiveWatcher::start(root, timings.debounce_timeout, timings.flush_tick,
                                          [batch_tx](DebouncedResult result) mutable {
                                              on_debounced_events(batch_tx, std::move(result));
                                          }));

    auto [wake_tx, wake_rx] = common::make_bounded_queue<WakeUp>(WAKE_CHANNEL_CAPACITY);
    running->wakeups.emplace(std::move(wake_rx));
    const SettleTimings settle{timings.settle_interval, timings.settle_max_rounds};
    try {
        // The root is captured by copy, because the task outlives the caller's reference. The stop
        // token shares its state with stop_forward, which is how the destructor reaches the settle
        // wait.
        running->forward = common::spawn_task(
            "watch-forward", [root, batches = std::move(batch_rx), shared = std::move(shared),
                              wake_tx = std::move(wake_tx), settle,
                              stop = running->stop_forward.get_token()]() mutable {
                watch_forward_task(root, std::move(batches), std::move(shared), std::move(wake_tx),
                                   settle, stop);
            });
    } catch (const std::system_error& error) {
        return std::unexpected(std::string("cannot start the watcher's task: ") + error.what());
    }
    return WatcherHandle(std::move(running));
}

std::optional<WatcherHandle> spawn_watcher(const std::filesystem::path& root,
                                           std::shared_ptr<WatchShared> shared,
                                           const WatchTimings& timings) {
    auto started = start_watcher(root, std::move(shared), timings);
    if (!started) return std::nullopt;
    // The handle can be moved but not copied, so it has to be moved out of the expected.
    return std::move(*started);
}

}  // namespace tirva::sync
