// Route tables of the local drive server: the drive's API with its sign-in pages, and the
// control API for tests and benchmarks.
#pragma once

#include <httplib.h>

#include "tirva/fakedrive/drive_model.hpp"
#include "tirva/fakedrive/fault_plan.hpp"

namespace tirva::fakedrive {

// `tls` marks the session cookie Secure.
void add_drive_routes(httplib::Server& server, DriveModel& drive, FaultPlan& faults, bool tls);
void add_control_routes(httplib::Server& server, DriveModel& drive, FaultPlan& faults);

}  // namespace tirva::fakedrive
