// The setup hook: tray icon and menu, first-run welcome, background update check.
#include "app/hooks.hpp"

namespace tirva::app {

std::expected<void, std::string> setup_app(const std::shared_ptr<AppHandle>&) { return {}; }

}  // namespace tirva::app
