// Sign-in with e-mail and password.
#include "app/commands.hpp"

namespace tirva::app {

CallResult drive_login(const AppPtr&, DriveState, std::string, std::string, std::string,
                       std::string) {
    return std::unexpected(command_not_found("drive_login"));
}

}  // namespace tirva::app
