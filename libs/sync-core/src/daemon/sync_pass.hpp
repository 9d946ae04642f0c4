// One sync pass of the workspace "drive": announce it, make sure the root folder exists, open it
// and settle which folder the store describes (open_sync_root, which also refreshes the
// workspace row), finish the journal's uploads, then up to three reconcile rounds, all on the
// root held open; the outcome is reported through the status and the events, never returned.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "daemon/daemon_report.hpp"
#include "engine.hpp"
#include "execute/journal_replay.hpp"
#include "round/reconcile_round.hpp"
#include "sync_error.hpp"
#include "tirva/sync/watch/watch_shared.hpp"

namespace tirva::sync {

inline constexpr int kMaxRoundsPerPass = 3;

// The pass's steps after the root is open; tests replace them to script their outcomes.
struct PassSteps {
    std::function<std::expected<void, SyncError>(const SyncEngine&, const SyncRoot&)> replay =
        replay_journal;
    std::function<std::expected<RoundOutcome, SyncError>(const SyncEngine&, const SyncRoot&,
                                                         std::string_view, WatchShared&)>
        round = reconcile_and_execute;
};

struct PassInputs {
    const SyncEngine& engine;
    const std::filesystem::path& root;
    // The user chose the root since it was last opened: a folder without the recorded marker is
    // then synced anew instead of refused. Cleared once the root is open.
    bool& root_chosen;
    std::string_view device_name;
    WatchShared& shared;
    DaemonReport& report;
    const PassSteps& steps;
};

// Success: WorkspaceSynced, then Activity "synced" with the summed counters, then Idle; when
// the last round left items out for failures of their own, an Error event for each ("path:
// error") and the status Error instead of Idle.
// A transient or authentication failure of the server sets Offline or AuthRequired and then
// sends Error with the server error's own message; any other failure sends Error with the
// pass error's text and then sets Idle. A failed pass drops the node rows the store keeps.
void sync_pass(const PassInputs& in);

}  // namespace tirva::sync
