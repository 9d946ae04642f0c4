#include "tirva/sync/reconcile/move_order.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "tirva/sync/reconcile/merged_moves.hpp"

namespace tirva::sync::reconcile {
namespace {

using PlaceCounts = std::unordered_map<Place, std::size_t, PlaceHash>;

std::size_t count_at(const PlaceCounts& counts, const Place& place) {
    const auto found = counts.find(place);
    return found == counts.end() ? 0 : found->second;
}

// The ordering state of one `order_moves` call: which pending step sits where and which steps
// may run now, each looked up in O(log n).
class MoveScheduler {
  public:
    MoveScheduler(std::vector<MoveStep> steps, const NameTaken& taken)
        : steps_(std::move(steps)),
          taken_(taken),
          by_id_(IdLess{&steps_}),
          ready_(IdLess{&steps_}) {
        for (std::size_t i = 0; i < steps_.size(); ++i) {
            places_.push_back(current_place(steps_[i]));
            destinations_.push_back(destination(steps_[i]));
            ++occupants_[places_[i]];
            waiting_for_.emplace(destinations_[i], i);
            by_id_.insert(i);
        }
        for (std::size_t i = 0; i < steps_.size(); ++i) {
            if (!blocked(i)) ready_.insert(i);
        }
    }

    std::vector<OrderedMove> run() {
        std::vector<OrderedMove> ordered;
        ordered.reserve(steps_.size());
        while (!by_id_.empty()) {
            if (!ready_.empty()) {
                const std::size_t next = *ready_.begin();
                ready_.erase(ready_.begin());
                by_id_.erase(next);
                ordered.emplace_back(steps_[next]);
                leave(places_[next]);
            } else {
                ordered.emplace_back(move_aside(*by_id_.begin()));
            }
        }
        return ordered;
    }

  private:
    struct IdLess {
        const std::vector<MoveStep>* steps;
        bool operator()(std::size_t a, std::size_t b) const {
            return (*steps)[a].id < (*steps)[b].id;
        }
    };

    bool blocked(std::size_t i) const {
        const std::size_t self = places_[i] == destinations_[i] ? 1 : 0;
        return count_at(occupants_, destinations_[i]) > self;
    }

    // The step waiting for `place` may run once nobody else sits there.
    void leave(const Place& place) {
        --occupants_[place];
        const auto waiter = waiting_for_.find(place);
        if (waiter == waiting_for_.end()) return;
        const std::size_t i = waiter->second;
        if (by_id_.contains(i) && !blocked(i)) ready_.insert(i);
    }

    // Breaks a cycle: the step moves to a free temporary name in its folder and stays pending.
    TempRename move_aside(std::size_t i) {
        Place temporary;
        std::string name;
        do {
            name = "__zavik_sync_tmp_" + std::to_string(++temp_counter_);
            temporary = make_place(places_[i].parent, name);
        } while (count_at(occupants_, temporary) > 0 || waiting_for_.contains(temporary) ||
                 (taken_ && taken_(temporary)));

        const Place previous = places_[i];
        steps_[i].from_name = name;
        places_[i] = std::move(temporary);
        ++occupants_[places_[i]];
        leave(previous);
        if (!blocked(i)) ready_.insert(i);
        return TempRename{steps_[i].id, std::move(name)};
    }

    std::vector<MoveStep> steps_;
    const NameTaken& taken_;
    std::vector<Place> places_;
    std::vector<Place> destinations_;
    PlaceCounts occupants_;
    std::unordered_map<Place, std::size_t, PlaceHash> waiting_for_;  // destinations are unique
    std::set<std::size_t, IdLess> by_id_;                            // every pending step
    std::set<std::size_t, IdLess> ready_;                            // pending and unblocked
    unsigned long temp_counter_ = 0;
};

}  // namespace

Place current_place(const MoveStep& step) { return make_place(step.from_parent, step.from_name); }

Place destination(const MoveStep& step) {
    return make_place(parent_after(step.to_parent, step.from_parent),
                      step.to_name.value_or(step.from_name));
}

std::set<ItemId> steps_that_cannot_run(const std::vector<MoveStep>& steps, std::set<ItemId> held) {
    std::unordered_map<Place, std::vector<std::size_t>, PlaceHash> by_destination;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        by_destination[destination(steps[i])].push_back(i);
    }

    std::set<ItemId>& skipped = held;
    for (auto& [place, group] : by_destination) {
        std::ranges::sort(group,
                          [&](std::size_t a, std::size_t b) { return steps[a].id < steps[b].id; });
        for (std::size_t k = 1; k < group.size(); ++k) skipped.insert(steps[group[k]].id);
    }

    // An item that stays keeps its place, so whatever was to move there stays too.
    std::vector<std::size_t> staying;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (skipped.contains(steps[i].id)) staying.push_back(i);
    }
    while (!staying.empty()) {
        const std::size_t stays = staying.back();
        staying.pop_back();
        const auto waiting = by_destination.find(current_place(steps[stays]));
        if (waiting == by_destination.end()) continue;
        for (const std::size_t i : waiting->second) {
            if (i != stays && skipped.insert(steps[i].id).second) staying.push_back(i);
        }
    }
    return skipped;
}

OrderedMoves order_moves(std::vector<MoveStep> steps, const NameTaken& taken) {
    std::unordered_set<ItemId> seen;
    std::erase_if(steps, [&](const MoveStep& step) { return !seen.insert(step.id).second; });

    OrderedMoves result;
    result.skipped = steps_that_cannot_run(steps);
    std::erase_if(steps, [&](const MoveStep& step) { return result.skipped.contains(step.id); });
    result.moves = MoveScheduler(std::move(steps), taken).run();
    return result;
}

}  // namespace tirva::sync::reconcile
