/*
 * Looks up the registered services and falls back to registering the desktop's set on first use.
 */
#include "drive_services.hpp"

#include "tirva/drive/secret_service_store.hpp"
#include "tirva/sync/daemon.hpp"

namespace tirva::app {

DriveServices desktop_drive_services() {
    return {std::make_shared<SecretServiceStore>(),
            [](sync::DaemonConfig config) { return sync::spawn_daemon(std::move(config)); }};
}

std::shared_ptr<DriveServices> drive_services(shell::AppHandle& app) {
    if (auto registered = app.states().get<DriveServices>()) return registered;
    app.states().manage(std::make_shared<DriveServices>(desktop_drive_services()));
    // Read back from the states so that the caller shares the registered instance.
    return app.states().get<DriveServices>();
}

}  // namespace tirva::app
