// One round of two-way synchronisation of the workspace "drive" between the sync root and the
// server: three views (base, remote, local), their deltas, resolutions, a plan, its execution,
// then the store brought up to date and the change-feed cursor saved.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine.hpp"
#include "root/sync_root.hpp"
#include "sync_error.hpp"
#include "tirva/sync/engine_types.hpp"
#include "tirva/sync/watch/watch_shared.hpp"

namespace tirva::sync {

// An operation of the plan that failed for a reason of its own item (a name too long for the
// file system, a permission refused): it was left out, with what depends on it, and the rest of
// the plan ran.
struct ItemFailure {
    std::string path;     // the item's path below the root
    std::string message;  // the system's error text, as "File name too long (os error 36)"

    bool operator==(const ItemFailure&) const = default;
};

struct RoundOutcome {
    SyncSummary summary;
    // Something was left for the next round (a conflict, a skipped change): run another one.
    bool needs_rerun = false;
    std::vector<ItemFailure> failures{};

    bool operator==(const RoundOutcome&) const = default;
};

// Runs one round on the folder `root` holds open (see open_sync_root). `device_name` goes into
// conflict-copy names; the round drains the dirty paths of `shared` and leaves self-write stamps
// there. An operation that fails for a reason of its own item is left out with what depends on
// it and given in the outcome's `failures`; the rest of the plan runs, and another round is
// asked for. The cursor is saved only when every step succeeded and no remote change was left
// for later. After the scan, and before each deletion, the round verifies that the folder at the
// root's path is still the one held open, with its marker; if not, it fails before deleting.
[[nodiscard]] std::expected<RoundOutcome, SyncError> reconcile_and_execute(
    const SyncEngine& engine, const SyncRoot& root, std::string_view device_name,
    WatchShared& shared);

}  // namespace tirva::sync
