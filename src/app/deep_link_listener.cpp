#include "app/hooks.hpp"

namespace tirva::app {

OpenUrlsHandler deep_link_listener(const std::shared_ptr<AppHandle>& app) {
    return [weak = std::weak_ptr<AppHandle>(app)](const std::vector<std::string>& texts) {
        std::vector<common::Url> urls;
        for (const auto& text : texts) {
            auto url = common::Url::parse(text);
            if (!url) return;
            urls.push_back(std::move(*url));
        }
        const auto live = weak.lock();
        if (!live) return;
        for (const auto& url : urls) handle_deep_link(live, url);
    };
}

}  // namespace tirva::app
