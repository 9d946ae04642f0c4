/*
 * Turns the texts of one open request into parsed URLs and passes them to a link handler in the
 * order given.
 */
#include "hooks.hpp"

namespace tirva::app {

shell::OpenUrlsHandler deep_link_listener(const std::shared_ptr<shell::AppHandle>& app) {
    // The weak pointer keeps the listener from holding the application alive; once that is gone,
    // links are dropped.
    return deep_link_listener(
        [weak = std::weak_ptr<shell::AppHandle>(app)](const common::Url& url) {
            if (const auto live = weak.lock()) handle_deep_link(live, url);
        });
}

shell::OpenUrlsHandler deep_link_listener(DeepLinkHandler handle_link) {
    return [handle_link = std::move(handle_link)](const std::vector<std::string>& texts) {
        std::vector<common::Url> urls;
        for (const auto& text : texts) {
            auto url = common::Url::parse(text);
            // One text that does not parse drops the whole batch, good links before it included,
            // since handling starts only after this loop.
            if (!url) return;
            urls.push_back(std::move(*url));
        }
        for (const auto& url : urls) handle_link(url);
    };
}

}  // namespace tirva::app
