// The process entry's one call: assembles the application (plugins, managed states, command
// dispatcher, hooks), builds the context and the desktop, and runs the event loop.
#pragma once

namespace tirva::app {

// Gives the event loop's exit code. `argv` goes to the desktop layer only, which forwards it
// to a running instance; the application itself does not read it.
int run_entry(int argc, char** argv);

}  // namespace tirva::app
