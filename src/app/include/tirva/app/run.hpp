// The process entry's one call: assembles the application (plugins, managed states, command
// dispatcher, hooks), builds the context and the desktop, and runs the event loop.
#pragma once

#include "tirva/shell/desktop.hpp"

namespace tirva::app {

// The builder with every registration, in this order: single instance, HTTP, notifications,
// deep links, store, clipboard, file system, `DriveState`, `PendingAuthState`, the command
// dispatcher, shell, opener, updater, global shortcuts, start at login, the setup hook and the
// window-event handler.
shell::Builder assemble_application();

// Gives the event loop's exit code. `argv` goes to the desktop layer only, which forwards it
// to a running instance; the application itself does not read it.
int run_entry(int argc, char** argv);

}  // namespace tirva::app
