// Starts the sync engine of one account: checks that the keychain holds the server's token,
// prepares the account's data directory, records the account in `accounts.json`, and then, under
// the lifecycle lock, stops whatever engine runs, starts a daemon, publishes it in `DriveState`,
// asks it for a pass and starts forwarding its events. At most one engine runs; every start
// replaces the previous one. Every failure comes before the lifecycle lock: a failed start
// leaves a running engine running and `DriveState` unchanged.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "drive_state.hpp"
#include "tirva/shell/app_handle.hpp"

namespace tirva::app {

// "no stored credentials for <base_url> — call drive_login first"
std::string no_stored_credentials(std::string_view base_url);

// Takes the running engine, if any, out of `state` and waits until it has stopped (a pass under
// way finishes first) and its event forwarder has passed on its last events; `engine` is not
// held while waiting. The caller holds `lifecycle` and is not on the main thread.
void stop_engine(const DriveState& state);

// Runs in the caller's task; waits for a running engine to finish its pass and stop. `base_url`
// may end in '/' (trimmed for the keychain, the file and the account key; kept as given in
// `DriveState`). `folder` must be absolute or begin with "~/".
[[nodiscard]] std::expected<void, std::string> start_drive(
    const std::shared_ptr<shell::AppHandle>& app, std::string_view base_url,
    std::string_view organization_id, const std::filesystem::path& folder, std::string device_name,
    DriveState state);

}  // namespace tirva::app
