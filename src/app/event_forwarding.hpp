// Forwards a running engine's events to the user: each status change rewrites the tray's
// tooltip, its status item and its pause/resume item; every event goes to the pages as
// "drive://event" with its JSON payload. One forwarder runs per engine start and ends by itself
// once its engine has ended and been released, after delivering what was still queued.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "tirva/common/broadcast.hpp"
#include "tirva/common/json.hpp"
#include "tirva/shell/app_handle.hpp"
#include "tirva/sync/engine_types.hpp"

namespace tirva::app {

inline constexpr std::string_view kDriveEvent = "drive://event";

// The tray's words for a status: "idle", "syncing <ws>", "paused", "offline — retrying", ...
std::string tray_status_text(const sync::DaemonStatus& status);

// "Tirva Drive — " followed by `tray_status_text`: the tooltip and the status item's text.
std::string tray_status_line(const sync::DaemonStatus& status);

// The answer of `drive_status`: the status object under "state", then "running".
common::OrderedJson drive_status_json(const sync::DaemonStatus& status, bool running);

// The forwarder's loop: runs until the receiver reports its channel closed. A receiver that
// lagged skips what it missed, silently. Tray and emit failures are ignored.
void forward_sync_events(shell::AppHandle& app, common::BroadcastReceiver<sync::SyncEvent> events);

// Runs `forward_sync_events` as a detached task of the application and returns at once, with a
// future that is ready once the forwarder has ended (or was never run).
std::future<void> spawn_event_forwarder(const std::shared_ptr<shell::AppHandle>& app,
                                        common::BroadcastReceiver<sync::SyncEvent> events);

}  // namespace tirva::app
