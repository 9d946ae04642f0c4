// Sign-in through the browser: start and cancel.
#include "app/commands.hpp"

namespace tirva::app {

CallResult drive_begin_browser_login(const AppPtr&, PendingAuthState&, std::string,
                                     std::optional<std::string>) {
    return std::unexpected(command_not_found("drive_begin_browser_login"));
}

CallResult drive_cancel_browser_login(PendingAuthState&) {
    return std::unexpected(command_not_found("drive_cancel_browser_login"));
}

}  // namespace tirva::app
