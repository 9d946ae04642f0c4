// Starts the engine of an account whose token the keychain holds.
#include "app/commands.hpp"

namespace tirva::app {

CallResult drive_start(const AppPtr&, DriveState, std::string, std::optional<std::string>) {
    return std::unexpected(command_not_found("drive_start"));
}

}  // namespace tirva::app
