/*
 * Turns an activated tray item into an action by comparing its id with the known item ids. Window
 * items call the shell directly, while the others are spawned as tasks that do their work
 * elsewhere. The tasks share `DriveState` from the application's state registry and take its locks
 * one at a time, each for its own purpose: lifecycle, engine or root.
 */
#include "tray_actions.hpp"

#include <filesystem>
#include <optional>
#include <system_error>
#include <variant>

#include "drive_state.hpp"
#include "engine_start.hpp"
#include "hooks.hpp"
#include "sync_folder.hpp"
#include "tirva/app/tray_ids.hpp"

namespace tirva::app {

void on_tray_menu_event(const std::shared_ptr<shell::AppHandle>& app, std::string_view item_id) {
    if (item_id == kTrayQuitItem) {
        // The lambda copies the shared pointer, so the handle stays alive until the task has run,
        // though `quit_task` takes only a reference.
        app->spawn("quit_task", [app] { quit_task(*app); });
    } else if (item_id == kTrayOpenAppItem) {
        show_main_window(*app);
    } else if (item_id == kTraySettingsItem) {
        // Without an existing settings window the click does nothing; no window is created here.
        if (app->has_window("drive-settings")) {
            (void)app->show_window("drive-settings");
            (void)app->focus_window("drive-settings");
        }
    } else if (item_id == kTrayOpenFolderItem) {
        app->spawn("open_folder_task", [app] { open_folder_task(*app); });
    } else if (item_id == kTrayPauseResumeItem) {
        app->spawn("toggle_pause_task", [app] { toggle_pause_task(*app); });
    } else if (item_id == kTrayCheckUpdatesItem) {
        app->spawn("check_updates_task", [app] { check_updates_task(app); });
    }
}

void quit_task(shell::AppHandle& app) {
    const auto state = app.states().get<DriveState>();
    if (!state) {
        app.exit(0);
        return;
    }
    // Held until the function returns, so no other holder of this lock can run between the stop
    // and the exit.
    auto lifecycle = state->lifecycle.lock();
    stop_engine(*state);
    app.exit(0);
}

void toggle_pause_task(shell::AppHandle& app) {
    const auto state = app.states().get<DriveState>();
    if (!state) return;
    // The guard spans both the null test and the call on the daemon, so the engine cannot be
    // swapped out in between.
    auto engine = state->engine.lock();
    if (!*engine) return;
    auto& daemon = **engine;
    const bool paused =
        std::holds_alternative<sync::DaemonStatus::Paused>(daemon.status_snapshot().value);
    (void)(paused ? daemon.resume() : daemon.pause());  // an ended daemon drops it
}

void open_folder_task(shell::AppHandle& app) { (void)open_sync_root(app); }

shell::Outcome open_sync_root(shell::AppHandle& app) {
    std::optional<std::filesystem::path> chosen;
    // The path is copied out and the temporary guard ends with this statement, so the root is not
    // locked during the disk work below.
    if (const auto state = app.states().get<DriveState>()) chosen = *state->root.lock();
    const auto folder = chosen ? *chosen : default_sync_root();
    // A failed creation does not stop the attempt; the outcome comes from `open_path` alone.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return app.open_path(folder.native());
}

}  // namespace tirva::app
