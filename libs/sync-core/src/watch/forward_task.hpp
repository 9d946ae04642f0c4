// The watcher's forward task: lets each batch of reported paths settle, drops it when it is
// only the echo of the engine's own writes, and otherwise marks its paths dirty and wakes the
// daemon once.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "tirva/common/bounded_queue.hpp"
#include "tirva/sync/watch/watch_shared.hpp"
#include "watch/recursive_watcher.hpp"
#include "watch/watched_path.hpp"
#include "watch/watcher.hpp"

namespace tirva::sync {

// One debounced batch: absolute paths, in event order, duplicates kept.
using PathBatch = std::vector<std::string>;

struct SettleTimings {
    std::chrono::milliseconds interval;
    int max_rounds;
};

// Snapshots the batch, runs `wait_interval` and snapshots again, until two snapshots agree or
// `max_rounds` rounds have run. Returns the number of rounds run.
int settle_batch(const PathBatch& batch, int max_rounds,
                 const std::function<void()>& wait_interval);

// Checks every path of the batch against its stamp, using up every stamp found. True when
// each path lies under the root and looks exactly as its stamp says.
bool is_echo_batch(const std::filesystem::path& root, std::span<const std::string> batch,
                   WatchShared& shared);

// Handles batches until the batch queue is closed and drained, the daemon has dropped the wake
// queue, or `stop` is requested (which also cuts a settle wait short and drops that batch). The
// batches queued when one is taken settle with it, each then judged on its own. A wake-up waits
// while the wake queue is full. Paths in the engine's own ".zavik-tmp" folders are left out.
void watch_forward_task(const std::filesystem::path& root, common::QueueReceiver<PathBatch> batches,
                        std::shared_ptr<WatchShared> shared, common::QueueSender<WakeUp> wake,
                        SettleTimings timings, std::stop_token stop = {});

// Hands a debounced batch to the forward task: errors and empty batches are dropped, and so is
// a batch whose forward task is gone. Never blocks.
void on_debounced_events(common::QueueSender<PathBatch>& batches, DebouncedResult result);

}  // namespace tirva::sync
