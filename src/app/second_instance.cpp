/*
 * Passes each argument of a second launch that parses as a `tirva` URL to the deep-link handler,
 * in order; the main window is shown only when no argument was such a link.
 */
#include "hooks.hpp"

namespace tirva::app {

void on_second_instance(const std::shared_ptr<shell::AppHandle>& app,
                        const std::vector<std::string>& args, std::string_view /*cwd*/) {
    on_second_instance(*app, args, [&](const common::Url& url) { handle_deep_link(app, url); });
}

void on_second_instance(shell::AppHandle& app, const std::vector<std::string>& args,
                        const DeepLinkHandler& handle_link) {
    bool handled = false;
    for (const auto& arg : args) {
        auto url = common::Url::parse(arg);
        if (!url || url->scheme() != "tirva") continue;
        handle_link(*url);
        handled = true;
    }
    if (!handled) show_main_window(app);
}

}  // namespace tirva::app
