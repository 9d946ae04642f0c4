#include "watch/forward_task.hpp"

#include <algorithm>
#include <condition_variable>
#include <ranges>
#include <span>
#include <string_view>
#include <variant>

#include "scan/ignored_names.hpp"
#include "tirva/common/thread_annotations.hpp"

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

// Whether `path` lies in the engine's own folder, which neither view holds (the marker of the
// root and temporary downloads are written there): a change there is nobody's edit.
bool in_engine_folder(const std::filesystem::path& root, const std::string& path) {
    const auto rel = watch_rel_path(root, path);
    if (!rel) return false;
    return std::ranges::any_of(std::views::split(*rel, '/'), [](const auto& name) {
        return std::string_view(name.begin(), name.end()) == TEMP_DOWNLOAD_DIR;
    });
}

// The batch received and every batch queued behind it, joined in order, the paths in the engine's
// own folder left out; `ends` gets where each batch ends in the result. Batches that queued up
// during a settle then settle together instead of one settle wait each, so a long run of writes
// leaves no growing backlog.
PathBatch join_waiting(const std::filesystem::path& root, PathBatch received,
                       common::QueueReceiver<PathBatch>& batches, std::vector<std::size_t>& ends) {
    PathBatch joined = std::move(received);
    std::erase_if(joined, [&](const auto& path) { return in_engine_folder(root, path); });
    ends.push_back(joined.size());
    while (auto more = batches.try_receive()) {
        for (auto& path : *more) {
            if (!in_engine_folder(root, path)) joined.push_back(std::move(path));
        }
        ends.push_back(joined.size());
    }
    return joined;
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

bool is_echo_batch(const std::filesystem::path& root, std::span<const std::string> batch,
                   WatchShared& shared) {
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
                        SettleTimings timings, std::stop_token stop) {
    common::Mutex wait_mutex;  // guards nothing: a wait on the stop token needs a lock
    std::condition_variable_any stop_requested;
    const auto wait_interval = [&] {
        common::Lock lock(wait_mutex);
        stop_requested.wait_for(lock, stop, timings.interval, [] { return false; });
    };
    while (auto received = batches.receive()) {
        std::vector<std::size_t> ends;
        const auto joined = join_waiting(root, std::move(*received), batches, ends);
        if (joined.empty()) continue;
        settle_batch(joined, timings.max_rounds, wait_interval);
        if (stop.stop_requested()) return;
        std::size_t begin = 0;
        for (const auto end : ends) {
            const std::span<const std::string> batch(joined.data() + begin, end - begin);
            begin = end;
            if (batch.empty() || is_echo_batch(root, batch, *shared)) continue;
            for (const auto& path : batch) {
                if (auto rel = watch_rel_path(root, path)) shared->mark_dirty(*rel);
            }
            if (wake.send(WakeUp{})) return;  // the daemon dropped the wake queue
        }
    }
}

void on_debounced_events(common::QueueSender<PathBatch>& batches, DebouncedResult result) {
    if (!result || result->empty()) return;
    (void)batches.try_send(std::move(*result));
}

}  // namespace tirva::sync
