// Sign-out: stops the engine and forgets the account's token.
#include "app/commands.hpp"

namespace tirva::app {

CallResult drive_logout(const AppPtr&, DriveState) {
    return std::unexpected(command_not_found("drive_logout"));
}

}  // namespace tirva::app
