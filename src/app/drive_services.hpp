// What the drive feature reaches outside the process: the keychain that holds each server's
// token and the way a sync daemon is started. Registered as managed state so that tests can put
// fakes in place; when nothing is registered, the desktop's own are registered on first use
// (the Secret Service and the sync engine's daemon).
#pragma once

#include <functional>
#include <memory>

#include "tirva/drive/keychain.hpp"
#include "tirva/shell/app_handle.hpp"
#include "tirva/sync/daemon_handle.hpp"
#include "tirva/sync/engine_types.hpp"

namespace tirva::app {

// Starts a daemon with `config` and gives its handle; never fails (a daemon that cannot work
// reports it through its status and events).
using DaemonSpawner = std::function<sync::DaemonHandle(sync::DaemonConfig config)>;

struct DriveServices {
    std::shared_ptr<SecretStore> secrets;
    DaemonSpawner spawn_daemon;
};

// The desktop's services: the Secret Service and the sync engine's daemon.
DriveServices desktop_drive_services();

// The registered services, registering `desktop_drive_services()` when there are none.
std::shared_ptr<DriveServices> drive_services(shell::AppHandle& app);

}  // namespace tirva::app
