// Which page listens to which event: filled by the pages' allowed `listen` calls, emptied when
// a page goes away. Only pages with a subscription receive an event.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tirva/common/thread_annotations.hpp"

namespace tirva::shell {

using ViewId = std::uint64_t;

class Subscriptions {
  public:
    // The page in `view` listens to `event` with the handler the page numbered `handler`.
    void add(ViewId view, std::string event, std::uint64_t handler);
    void remove(ViewId view, std::string_view event, std::uint64_t handler);
    // The page in `view` was replaced or closed: its subscriptions end.
    void clear_view(ViewId view);
    // Each view that listens to `event`, with the page's handlers of it.
    std::vector<std::pair<ViewId, std::vector<std::uint64_t>>> listeners(
        std::string_view event) const;

  private:
    mutable common::Mutex mutex_;
    std::map<ViewId, std::set<std::pair<std::string, std::uint64_t>, std::less<>>> by_view_
        TIRVA_GUARDED_BY(mutex_);
};

}  // namespace tirva::shell
