// State shared by a daemon's watchers and its passes: the engine's own writes (self-write
// stamps, so that their echoes wake nobody) and the paths the watcher saw change (dirty paths,
// re-hashed by the next round whatever their size and time say).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "tirva/common/thread_annotations.hpp"
#include "tirva/sync/vocabulary.hpp"

namespace tirva::sync {

// What the executor expects a path to look like right after it changed it.
struct SelfWriteStamp {
    // The engine removed the path, or moved the item away from it.
    struct Removed {
        bool operator==(const Removed&) const = default;
    };
    // The engine wrote the path, or moved an item onto it, and read back this size and time.
    struct Written {
        std::uint64_t size = 0;
        UnixNanos mtime_ns = 0;
        bool operator==(const Written&) const = default;
    };

    std::variant<Removed, Written> value;
    bool operator==(const SelfWriteStamp&) const = default;
};

using DirtyPaths = std::unordered_set<std::string>;

// One per daemon, shared (through std::shared_ptr) by every watcher it starts and every pass.
// Each of the two sets has its own mutex; no method holds both.
class WatchShared {
  public:
    WatchShared() = default;
    // `watched` false: no watcher ever takes the stamps (a daemon started without one), so
    // none is kept; a pass over many files would otherwise pile up one per file written.
    explicit WatchShared(bool watched) : watched_(watched) {}

    // Records the path as changed (no change when it is already recorded).
    void mark_dirty(const std::string& rel_path);

    // Stamps the path, replacing any stamp it had (when watched). Called by the executor only.
    void note_self_write(const std::string& rel_path, SelfWriteStamp stamp);

    // Removes and returns the path's stamp, if it has one.
    std::optional<SelfWriteStamp> take_self_write(const std::string& rel_path);

    // Takes every dirty path out, leaving the set empty (once per reconcile round).
    DirtyPaths take_dirty();

    // Whether some path is dirty, leaving the set as it is.
    bool has_dirty();

  private:
    const bool watched_ = true;
    common::Mutex self_writes_mutex_;
    std::unordered_map<std::string, SelfWriteStamp> self_writes_
        TIRVA_GUARDED_BY(self_writes_mutex_);
    common::Mutex dirty_mutex_;
    DirtyPaths dirty_ TIRVA_GUARDED_BY(dirty_mutex_);
};

}  // namespace tirva::sync
