/*
 * Records which handlers listen to which event in each view, with one mutex around every access.
 * Entries go one by one through remove, or all at once for a view through clear_view.
 */
#include "tirva/shell/subscriptions.hpp"

namespace tirva::shell {

void Subscriptions::add(ViewId view, std::string event, std::uint64_t handler) {
    common::Lock lock(mutex_);
    by_view_[view].emplace(std::move(event), handler);
}

void Subscriptions::remove(ViewId view, std::string_view event, std::uint64_t handler) {
    common::Lock lock(mutex_);
    const auto found = by_view_.find(view);
    if (found == by_view_.end()) return;
    found->second.erase(std::pair<std::string, std::uint64_t>(event, handler));
}

void Subscriptions::clear_view(ViewId view) {
    common::Lock lock(mutex_);
    by_view_.erase(view);
}

// Views without a matching handler are left out. The result is a copy, so the caller can deliver
// the event without holding the lock, though a handler may be removed meanwhile.
std::vector<std::pair<ViewId, std::vector<std::uint64_t>>> Subscriptions::listeners(
    std::string_view event) const {
    common::Lock lock(mutex_);
    std::vector<std::pair<ViewId, std::vector<std::uint64_t>>> result;
    for (const auto& [view, subscriptions] : by_view_) {
        std::vector<std::uint64_t> handlers;
        for (const auto& [name, handler] : subscriptions) {
            if (name == event) handlers.push_back(handler);
        }
        if (!handlers.empty()) result.emplace_back(view, std::move(handlers));
    }
    return result;
}

}  // namespace tirva::shell
