#include "watch/debouncer.hpp"

#include <utility>

namespace tirva::sync {

void Debouncer::note(const std::filesystem::path& path, TimePoint now) {
    const auto [slot, inserted] = index_.try_emplace(path.native(), pending_.size());
    if (inserted) {
        pending_.push_back({path, now});
    } else {
        pending_[slot->second].last_event = now;
    }
}

std::vector<std::filesystem::path> Debouncer::take_due(TimePoint now) {
    std::vector<std::filesystem::path> due;
    std::vector<Pending> waiting;
    for (auto& entry : pending_) {
        if (now - entry.last_event >= timeout_) {
            due.push_back(std::move(entry.path));
        } else {
            waiting.push_back(std::move(entry));
        }
    }
    pending_ = std::move(waiting);
    if (due.empty()) return due;
    index_.clear();
    for (std::size_t i = 0; i < pending_.size(); ++i) index_.emplace(pending_[i].path.native(), i);
    return due;
}

}  // namespace tirva::sync
