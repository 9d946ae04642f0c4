#include "tirva/sync/watch/forward_task.hpp"

#include <thread>
#include <variant>

namespace tirva::sync {
namespace {

std::vector<PathSnapshot> snapshot_batch(const PathBatch& batch) {
    std::vector<PathSnapshot> snapshots;
    snapshots.reserve(batch.size());
    for (const auto& path : batch) snapshots.push_back(snapshot_path(path));
    return snapshots;
}

bool matches_stamp(const PathSnapshot& now, const SelfWriteStamp& stamp) {
    if (std::holds_alternative<SelfWriteStamp::Removed>(stamp.value)) return !now.has_value();
    const auto& written = std::get<SelfWriteStamp::Written>(stamp.value);
    return now.has_value() && now->size == written.size && now->mtime_ns == written.mtime_ns;
}

}  // namespace

int settle_batch(const PathBatch& batch, int max_rounds,
                 const std::function<void()>& wait_interval) {
    int rounds = 0;
    while (rounds < max_rounds) {
        ++rounds;
        const auto before = snapshot_batch(batch);
        wait_interval();
        if (snapshot_batch(batch) == before) break;
    }
    return rounds;
}

bool is_echo_batch(const std::filesystem::path& root, const PathBatch& batch, WatchShared& shared) {
    bool all_echoes = true;
    for (const auto& path : batch) {
        const auto rel = watch_rel_path(root, path);
        if (!rel) {
            all_echoes = false;
            continue;
        }
        const PathSnapshot now = snapshot_path(path);
        const auto stamp = shared.take_self_write(*rel);
        if (!stamp || !matches_stamp(now, *stamp)) all_echoes = false;
    }
    return all_echoes;
}

void watch_forward_task(const std::filesystem::path& root, common::QueueReceiver<PathBatch> batches,
                        std::shared_ptr<WatchShared> shared, common::QueueSender<WakeUp> wake,
                        SettleTimings timings) {
    while (auto batch = batches.receive()) {
        settle_batch(*batch, timings.max_rounds,
                     [&] { std::this_thread::sleep_for(timings.interval); });
        if (is_echo_batch(root, *batch, *shared)) continue;
        for (const auto& path : *batch) {
            if (auto rel = watch_rel_path(root, path)) shared->mark_dirty(*rel);
        }
        if (wake.send(WakeUp{})) return;  // the daemon dropped the wake queue
    }
}

}  // namespace tirva::sync
