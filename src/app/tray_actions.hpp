// What the tray menu's items do. The handler runs on the main thread and never waits: the two
// window items act at once, everything that locks `DriveState`, talks to the engine or touches
// the disk runs as a task. Also the folder opening shared with `drive_open_folder`.
#pragma once

#include <memory>
#include <string_view>

#include "tirva/shell/app_handle.hpp"

namespace tirva::app {

// Acts on the activated item `item_id`; any id not of the menu's action items does nothing.
void on_tray_menu_event(const std::shared_ptr<shell::AppHandle>& app, std::string_view item_id);

// Stops the engine (waiting for a pass under way), then ends the application with status 0.
void quit_task(shell::AppHandle& app);
// Resumes a paused engine, pauses any other; nothing without an engine.
void toggle_pause_task(shell::AppHandle& app);
// `open_sync_root`, its failure dropped.
void open_folder_task(shell::AppHandle& app);
// The interactive update check (update_tasks.cpp).
void check_updates_task(const std::shared_ptr<shell::AppHandle>& app);

// Opens the chosen sync folder, or the default one, with the user's file manager, creating it
// first when missing. The folder's bytes reach the opener unchanged. Fails with the opener's
// error text.
[[nodiscard]] shell::Outcome open_sync_root(shell::AppHandle& app);

}  // namespace tirva::app
