// The tray's "Check for updates…" item.
#include "app/tray_actions.hpp"

namespace tirva::app {

// The interactive update run is wired in with the updater's setup; until then the item does
// nothing.
void check_updates_task(const std::shared_ptr<AppHandle>&) {}

}  // namespace tirva::app
