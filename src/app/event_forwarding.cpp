/*
 * Carries a running engine's events to the tray and the pages. spawn_event_forwarder moves the
 * receiver into a task that runs forward_sync_events until the channel closes, and hands back a
 * future that tells when it is over. For a StateChanged the loop first puts the new status in the
 * tray; the event itself then goes out as JSON. The status wording comes from one visitor, so the
 * tooltip and the status item are given the same line.
 */
#include "event_forwarding.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "tirva/app/tray_ids.hpp"
#include "tirva/sync/event_json.hpp"

namespace tirva::app {
namespace {

struct TrayWords {
    using Status = sync::DaemonStatus;
    std::string operator()(const Status::Idle&) const { return "idle"; }
    std::string operator()(const Status::Syncing& syncing) const {
        return syncing.active_ws ? "syncing " + *syncing.active_ws : "syncing";
    }
    std::string operator()(const Status::Paused&) const { return "paused"; }
    std::string operator()(const Status::Offline&) const { return "offline — retrying"; }
    std::string operator()(const Status::AuthRequired&) const { return "sign-in required"; }
    std::string operator()(const Status::Error& error) const { return "error: " + error.message; }
};

// Each change is waited for on the main thread, in this order; a failed one does not stop
// the next.
void show_status_in_tray(shell::AppHandle& app, const sync::DaemonStatus& status) {
    const std::string line = tray_status_line(status);
    // Only Paused offers resuming; in Offline, AuthRequired or Error the item still reads "Pause
    // syncing".
    const bool paused = std::holds_alternative<sync::DaemonStatus::Paused>(status.value);
    (void)app.set_tray_tooltip(kTrayId, line);
    (void)app.set_menu_item_text(kTrayStatusItem, line);
    (void)app.set_menu_item_text(kTrayPauseResumeItem, paused ? "Resume syncing" : "Pause syncing");
    (void)app.set_menu_item_enabled(kTrayPauseResumeItem, true);
}

}  // namespace

std::string tray_status_text(const sync::DaemonStatus& status) {
    return std::visit(TrayWords{}, status.value);
}

std::string tray_status_line(const sync::DaemonStatus& status) {
    // Syncing with active_ws "docs" gives "Tirva Drive — syncing docs"; without one the line ends
    // at "syncing".
    return "Tirva Drive — " + tray_status_text(status);
}

common::OrderedJson drive_status_json(const sync::DaemonStatus& status, bool running) {
    common::OrderedJson answer = common::OrderedJson::object();
    answer["state"] = sync::daemon_status_json(status);
    answer["running"] = running;
    return answer;
}

void forward_sync_events(shell::AppHandle& app, common::BroadcastReceiver<sync::SyncEvent> events) {
    for (;;) {
        auto next = events.receive();
        if (std::holds_alternative<common::Closed>(next)) return;
        auto* event = std::get_if<sync::SyncEvent>(&next);
        if (event == nullptr) continue;  // lagged: what was missed stays missed
        if (auto* changed = std::get_if<sync::SyncEvent::StateChanged>(&event->value)) {
            // Returns only after the tray changes were tried, so the pages hear of a status after
            // the tray.
            show_status_in_tray(app, changed->status);
        }
        (void)app.emit_json_text(kDriveEvent, sync::sync_event_json(*event));
    }
}

std::future<void> spawn_event_forwarder(const std::shared_ptr<shell::AppHandle>& app,
                                        common::BroadcastReceiver<sync::SyncEvent> events) {
    // If the task is dropped without running, destroying the promise still makes the future ready,
    // with a broken_promise error: wait() returns, while get() would throw.
    std::promise<void> ended;
    auto ended_future = ended.get_future();
    // The task owns a share of the application, which keeps it alive while the loop runs.
    app->spawn("forward_sync_events",
               [app, events = std::move(events), ended = std::move(ended)]() mutable {
                   forward_sync_events(*app, std::move(events));
                   ended.set_value();
               });
    return ended_future;
}

}  // namespace tirva::app
