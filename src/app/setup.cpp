// The setup hook: tray icon and menu, first-run welcome, background update check.
#include "app/deep_link.hpp"
#include "app/hooks.hpp"

namespace tirva::app {

std::expected<void, std::string> setup_app(const std::shared_ptr<AppHandle>& app) {
    app->on_open_urls(deep_link_listener(app));
    return {};
}

}  // namespace tirva::app
