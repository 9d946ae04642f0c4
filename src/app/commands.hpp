// The bodies of the eleven drive commands of the settings page. The dispatcher decodes the
// arguments and the managed states and calls one of these functions on the command's own task;
// what a body returns is the page's answer (a JSON value, null when there is nothing to return,
// or the failure's text). A body may wait (locks, the engine, the network, the keychain): it
// never runs on the main thread. An exception that escapes a body becomes the call's failure.
//
// Each body lives in commands/<group>.cpp. Until its own work is written, a body answers
// `shell::command_not_found(<name>)`, the same text as an unknown command.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "drive_state.hpp"
#include "tirva/shell/app_handle.hpp"
#include "tirva/shell/reply.hpp"

namespace tirva::app {

using AppPtr = std::shared_ptr<shell::AppHandle>;

// Engine control (commands/engine_control.cpp).
[[nodiscard]] shell::CallResult drive_status(DriveState state);
[[nodiscard]] shell::CallResult drive_pause(DriveState state);
[[nodiscard]] shell::CallResult drive_resume(DriveState state);
[[nodiscard]] shell::CallResult drive_sync_now(DriveState state);
[[nodiscard]] shell::CallResult drive_choose_root(DriveState state, std::string path);
[[nodiscard]] shell::CallResult drive_open_folder(const AppPtr& app);

// Sign-out (commands/sign_out.cpp).
[[nodiscard]] shell::CallResult drive_logout(const AppPtr& app, DriveState state);

// Engine start with a stored account (commands/start.cpp).
[[nodiscard]] shell::CallResult drive_start(const AppPtr& app, DriveState state,
                                            std::string base_url, std::optional<std::string> root);

// Password sign-in (commands/password_login.cpp).
[[nodiscard]] shell::CallResult drive_login(const AppPtr& app, DriveState state,
                                            std::string base_url, std::string email,
                                            std::string password, std::string device_name);

// Browser sign-in (commands/browser_login.cpp).
[[nodiscard]] shell::CallResult drive_begin_browser_login(const AppPtr& app,
                                                          PendingAuthState& pending,
                                                          std::string base_url,
                                                          std::optional<std::string> device_name);
[[nodiscard]] shell::CallResult drive_cancel_browser_login(PendingAuthState& pending);

}  // namespace tirva::app
