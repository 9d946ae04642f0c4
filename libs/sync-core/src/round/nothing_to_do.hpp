// The early end of a round with nothing to do: the change feed brings no change, no journal op
// waits, the watcher reported no path, the scan listed every folder and every scanned item
// matches its node row (place, kind, identity; a file's recorded hash, size and time). Then the
// full round would build its views, find no delta and run an empty plan; only the feed's new cursor
// is left to save. Whenever the check cannot tell, the full round runs, going on from what the
// check already fetched.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "engine.hpp"
#include "remote_view/remote_view.hpp"
#include "root/sync_root.hpp"
#include "tirva/sync/scan/local_file_system.hpp"
#include "tirva/sync/scan/scan.hpp"
#include "tirva/sync/watch/watch_shared.hpp"

namespace tirva::sync {

// Nothing to do: the round only saves the feed's new position.
struct NothingToDo {
    std::uint64_t cursor = 0;
};

// What the check fetched before it found something to do, for the full round to go on with: the
// feed's answer at the stored cursor and the scan, each when it got that far.
struct RoundHeadStart {
    std::optional<FirstChanges> first_changes;
    std::optional<ScanResult> scan;
};

using QuietCheck = std::variant<NothingToDo, RoundHeadStart>;

// Asks the feed for one page at the stored cursor and scans `root` through `files`; reads only
// the workspace row, the journal's waiting ops and the node rows' stamps from the store. Never
// fails: a failure is left for the full round to meet again.
QuietCheck check_nothing_to_do(const SyncEngine& engine, const SyncRoot& root, WatchShared& shared,
                               const LocalFileSystem& files);

}  // namespace tirva::sync
