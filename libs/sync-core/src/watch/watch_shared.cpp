/*
 * Holds what threads share about changed paths, under two separate mutexes: a set of dirty paths
 * that is taken whole, and self-write stamps that are taken one path at a time.
 */
#include "tirva/sync/watch/watch_shared.hpp"

#include <utility>

namespace tirva::sync {

void WatchShared::mark_dirty(const std::string& rel_path) {
    common::Lock lock(dirty_mutex_);
    dirty_.insert(rel_path);
}

void WatchShared::note_self_write(const std::string& rel_path, SelfWriteStamp stamp) {
    if (!watched_) return;
    common::Lock lock(self_writes_mutex_);
    // A later write to the same path replaces the stamp not yet taken.
    self_writes_.insert_or_assign(rel_path, std::move(stamp));
}

std::optional<SelfWriteStamp> WatchShared::take_self_write(const std::string& rel_path) {
    common::Lock lock(self_writes_mutex_);
    auto found = self_writes_.find(rel_path);
    if (found == self_writes_.end()) return std::nullopt;
    SelfWriteStamp stamp = std::move(found->second);
    self_writes_.erase(found);
    return stamp;
}

DirtyPaths WatchShared::take_dirty() {
    DirtyPaths taken;
    common::Lock lock(dirty_mutex_);
    // Swapping leaves an empty set behind, so a path marked after this belongs to the next take.
    taken.swap(dirty_);
    return taken;
}

bool WatchShared::has_dirty() {
    const common::Lock lock(dirty_mutex_);
    return !dirty_.empty();
}

}  // namespace tirva::sync
