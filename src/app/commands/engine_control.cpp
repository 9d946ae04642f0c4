// Status, pause, resume, sync now, choice of the sync folder and opening it.
#include "app/commands.hpp"

namespace tirva::app {

CallResult drive_status(DriveState) { return std::unexpected(command_not_found("drive_status")); }

CallResult drive_pause(DriveState) { return std::unexpected(command_not_found("drive_pause")); }

CallResult drive_resume(DriveState) { return std::unexpected(command_not_found("drive_resume")); }

CallResult drive_sync_now(DriveState) {
    return std::unexpected(command_not_found("drive_sync_now"));
}

CallResult drive_choose_root(DriveState, std::string) {
    return std::unexpected(command_not_found("drive_choose_root"));
}

CallResult drive_open_folder(const AppPtr&) {
    return std::unexpected(command_not_found("drive_open_folder"));
}

}  // namespace tirva::app
