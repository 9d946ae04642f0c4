/*
 * Announces a status only when the cell really changed, so repeating one sends no event.
 */
#include "daemon/daemon_report.hpp"

#include <utility>

namespace tirva::sync {

void DaemonReport::set_status(DaemonStatus status) {
    if (status_.replace(status)) send({SyncEvent::StateChanged{std::move(status)}});
}

void DaemonReport::send(SyncEvent event) { events_.send(std::move(event)); }

}  // namespace tirva::sync
