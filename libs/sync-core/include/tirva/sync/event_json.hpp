// The JSON forms of the daemon's status and events that the application hands to its pages
// (and that tools print): compact text, keys in a fixed order, null for every absent value.
//
//   {"type":"stateChanged","state":{"state":"syncing","activeWs":"drive"}}
#pragma once

#include <string>

#include "tirva/common/json.hpp"
#include "tirva/sync/engine_types.hpp"

namespace tirva::sync {

// The status object: "state" first ("idle", "syncing", "paused", "offline", "authRequired",
// "error"), then "activeWs" for syncing and "message" for error. Callers put it under the key
// "state" of their own object.
common::OrderedJson daemon_status_json(const DaemonStatus& status);

// One event as its compact payload: "type" first ("stateChanged", "workspaceSynced",
// "activity", "error"), then the event's fields.
std::string sync_event_json(const SyncEvent& event);

}  // namespace tirva::sync
