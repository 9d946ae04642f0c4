/*
 * Tracks paths until they fall quiet: note() records or refreshes an entry, take_due() moves out
 * those past the timeout and sorts them by first sighting.
 */
#include "watch/debouncer.hpp"

#include <algorithm>
#include <utility>

namespace tirva::sync {

void Debouncer::note(const std::string& path, TimePoint now) {
    const auto [slot, inserted] = pending_.try_emplace(path, Pending{next_order_, now});
    if (inserted) {
        ++next_order_;
    } else {
        // The order stays, so events on a, b, a come out as a, b when both are due.
        slot->second.last_event = now;
    }
}

std::vector<std::string> Debouncer::take_due(TimePoint now) {
    std::vector<std::pair<std::uint64_t, std::string>> due;
    for (auto entry = pending_.begin(); entry != pending_.end();) {
        if (now - entry->second.last_event >= timeout_) {
            // entry++ steps past the element before extract() invalidates its iterator.
            auto node = pending_.extract(entry++);
            due.emplace_back(node.mapped().order, std::move(node.key()));
        } else {
            ++entry;
        }
    }
    std::ranges::sort(due, {}, &std::pair<std::uint64_t, std::string>::first);
    std::vector<std::string> paths;
    paths.reserve(due.size());
    for (auto& [order, path] : due) paths.push_back(std::move(path));
    return paths;
}

}  // namespace tirva::sync
