// The command dispatcher of the eleven drive commands. It recognises a call by its exact name,
// moves it into a task of its own named after the command, and returns at once; the task reads
// the managed states and the arguments, runs the command's body (commands.hpp) and answers
// the call exactly once. Calls have passed the access check before they get here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "tirva/common/json.hpp"
#include "tirva/shell/reply.hpp"

namespace tirva::app {

// The function that runs each command once its arguments are decoded; the defaults are the
// bodies of commands.hpp. Tests put recording bodies in their place.
struct CommandBodies {
    std::function<shell::CallResult(DriveState)> status = drive_status;
    std::function<shell::CallResult(DriveState)> pause = drive_pause;
    std::function<shell::CallResult(DriveState)> resume = drive_resume;
    std::function<shell::CallResult(DriveState)> sync_now = drive_sync_now;
    std::function<shell::CallResult(DriveState, std::string)> choose_root = drive_choose_root;
    std::function<shell::CallResult(const AppPtr&)> open_folder = drive_open_folder;
    std::function<shell::CallResult(const AppPtr&, DriveState)> logout = drive_logout;
    std::function<shell::CallResult(const AppPtr&, DriveState, std::string,
                                    std::optional<std::string>)>
        start = drive_start;
    std::function<shell::CallResult(const AppPtr&, DriveState, std::string, std::string,
                                    std::string, std::string)>
        login = drive_login;
    std::function<shell::CallResult(const AppPtr&, PendingAuthState&, std::string,
                                    std::optional<std::string>)>
        begin_browser_login = drive_begin_browser_login;
    std::function<shell::CallResult(PendingAuthState&)> cancel_browser_login =
        drive_cancel_browser_login;
};

// True for exactly the eleven drive command names, compared byte for byte.
bool is_drive_command(std::string_view name);

// Handles a call of a drive command: the call is moved into its task and true is returned.
// Any other name returns false and leaves `call` untouched; the caller answers it with
// `shell::command_not_found`.
bool dispatch_command(const AppPtr& app, shell::CommandCall& call);
bool dispatch_command(const AppPtr& app, shell::CommandCall& call,
                      std::shared_ptr<const CommandBodies> bodies);

// The failure texts of argument decoding.
// "invalid args `<key>` for command `<command>`: <detail>"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);
// "command <command> missing required key <key>"
std::string missing_key(std::string_view command, std::string_view key);

}  // namespace tirva::app
