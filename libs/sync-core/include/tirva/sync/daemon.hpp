// Starts a sync daemon: one thread per account that opens the store, watches the sync root and
// runs a sync pass on every tick, watcher wake-up and sync command, one pass at a time. The
// application drives it only through the returned handle.
#pragma once

#include <memory>

#include "tirva/api/drive_api.hpp"
#include "tirva/sync/daemon_handle.hpp"
#include "tirva/sync/engine_types.hpp"
#include "tirva/sync/execute/trash.hpp"
#include "tirva/sync/watch/watch_timings.hpp"

namespace tirva::sync {

// What a daemon uses besides its configuration. The defaults are the desktop's; tests shorten
// the watcher's timings and keep deletions out of the user's trash.
struct DaemonOptions {
    WatchTimings watch_timings;
    std::shared_ptr<Trash> trash;  // null: the desktop's trash
    // False: no watcher is started; passes run only on ticks and commands.
    bool watch = true;
};

// Never fails: a store that cannot be opened or a watcher that cannot start is reported
// through the daemon's status and events (or, for the watcher, not at all).
DaemonHandle spawn_daemon(DaemonConfig config, DaemonOptions options = {});

}  // namespace tirva::sync
