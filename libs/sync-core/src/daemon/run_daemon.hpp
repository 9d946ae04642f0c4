// The body of a daemon's thread (spawn_daemon runs it); tests run it on channels of their own
// to send commands that the handle does not offer.
#pragma once

#include "tirva/sync/daemon.hpp"

namespace tirva::sync {

// Opens the store, starts the watcher and the ticker, and takes ticks, wake-ups and commands
// until Stop or until every command sender is gone.
void run_daemon(DaemonConfig config, DaemonOptions options, DaemonChannels channels);

}  // namespace tirva::sync
