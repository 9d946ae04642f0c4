// The application's update runs: the silent check five seconds after every start, and the
// interactive check of the tray's "Check for updates…". Both go through the updater core
// (drive/updater) and notify through the application handle; neither takes a lock, and two
// runs may overlap (the core never lets their installs overlap).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tirva/drive/updater/updater.hpp"
#include "tirva/shell/app_handle.hpp"

namespace tirva::config {
struct AppContext;
}  // namespace tirva::config

namespace tirva::app {

inline constexpr std::chrono::seconds kStartupUpdateDelay{5};

// The running program as started: its executable and its arguments.
struct InstalledProgram {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
};

// Reads the process's own executable link and command line. Call it once, at start: after a
// replacement the link names a deleted file.
[[nodiscard]] std::expected<InstalledProgram, std::string> resolve_installed_program();

// What every update run of this process uses, fixed at start. Managed state, registered by the
// setup hook unless one is registered already (tests register their own first).
struct UpdateService {
    std::expected<UpdaterSettings, std::string> settings;  // a failure: no updater can be set up
    RestartFunction restart = {};
    std::function<void(std::chrono::seconds)> sleep = {};  // the start-up run's wait
};

// The service of the built-in configuration (feed endpoint, public key, version): installs over
// `program`'s executable and restarts by replacing the process with it and its arguments.
UpdateService make_update_service(const config::AppContext& context,
                                  std::expected<InstalledProgram, std::string> program);

// One run: check, and install a newer release in both modes; an interactive run reports every
// outcome and restarts after an install, a silent one reports only an install.
void check_for_updates(const std::shared_ptr<shell::AppHandle>& app, bool interactive);

// The start-up run: waits `kStartupUpdateDelay`, then checks silently.
void updater_start_task(const std::shared_ptr<shell::AppHandle>& app);
// The tray's run: checks interactively, at once.
void check_updates_task(const std::shared_ptr<shell::AppHandle>& app);

}  // namespace tirva::app
