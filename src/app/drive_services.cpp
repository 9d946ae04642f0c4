#include "app/drive_services.hpp"

#include "drive/secret_service_store.hpp"

namespace tirva::app {
namespace {

// Until the sync engine's daemon is part of the build, a started engine says so through its
// status and events instead of syncing.
sync::DaemonHandle spawn_unavailable_daemon(sync::DaemonConfig) {
    return sync::start_daemon_task([](sync::DaemonChannels channels) {
        const sync::DaemonStatus failed{sync::DaemonStatus::Error{"sync engine not available"}};
        channels.status->replace(failed);
        channels.events.send({sync::SyncEvent::StateChanged{failed}});
        while (auto command = channels.commands.receive()) {
            if (std::holds_alternative<sync::DaemonCommand::Stop>(command->value)) return;
        }
    });
}

}  // namespace

DriveServices desktop_drive_services() {
    return {std::make_shared<SecretServiceStore>(), spawn_unavailable_daemon};
}

std::shared_ptr<DriveServices> drive_services(AppHandle& app) {
    if (auto registered = app.states().get<DriveServices>()) return registered;
    app.states().manage(std::make_shared<DriveServices>(desktop_drive_services()));
    return app.states().get<DriveServices>();
}

}  // namespace tirva::app
