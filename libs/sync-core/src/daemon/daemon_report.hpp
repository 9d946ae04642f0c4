// How a daemon and its passes report: the status cell, changed only through set_status, and
// the event broadcast.
#pragma once

#include "tirva/common/broadcast.hpp"
#include "tirva/sync/daemon_handle.hpp"
#include "tirva/sync/engine_types.hpp"

namespace tirva::sync {

class DaemonReport {
  public:
    DaemonReport(StatusCell& status, common::BroadcastSender<SyncEvent>& events)
        : status_(status), events_(events) {}

    // Replaces the status and announces it with StateChanged, after the cell is unlocked; an
    // equal status changes nothing and sends nothing.
    void set_status(DaemonStatus status);
    // Dropped when nobody subscribes.
    void send(SyncEvent event);

  private:
    StatusCell& status_;
    common::BroadcastSender<SyncEvent>& events_;
};

}  // namespace tirva::sync
