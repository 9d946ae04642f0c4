#include "move_order.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <numeric>
#include <utility>

#include "flat_index.hpp"
#include "merged_moves.hpp"
#include "smallest_first.hpp"
#include "tirva/sync/reconcile/plan_op.hpp"

namespace tirva::sync::reconcile {
namespace {

// The parent the step gives its item; null at the root.
const ItemId* parent_after_step(const MoveStep& step) {
    if (std::holds_alternative<MovedToRoot>(step.to_parent)) return nullptr;
    if (const auto* under = std::get_if<MovedUnder>(&step.to_parent)) return &under->parent;
    return step.from_parent ? &*step.from_parent : nullptr;
}

// The ordering state of one `order_moves` call over steps sorted by id with unique ids, so
// that a step's index orders it: which pending step sits where and which steps may run now.
// Each step keeps pointers to the state of the place it sits at and of its destination, so
// that moving on needs no lookup by place.
class MoveScheduler {
  public:
    // `destinations[i]` is `destination(steps[i])`.
    MoveScheduler(std::vector<MoveStep> steps, std::vector<Place> destinations,
                  const NameTaken& taken, const TreeOverlay* folders)
        : steps_(std::move(steps)),
          taken_(taken),
          folders_(folders),
          destinations_(std::move(destinations)),
          pending_(steps_.size(), 1),
          pending_count_(steps_.size()),
          is_ready_(steps_.size(), 0),
          skip_to_(steps_.size()) {
        std::iota(skip_to_.begin(), skip_to_.end(), std::size_t{1});
        starts_.reserve(steps_.size());
        places_.reserve(steps_.size());
        states_.reserve(2 * steps_.size());
        for (const MoveStep& step : steps_) starts_.push_back(current_place(step));
        // Each step looks up two places in a table too large for the cache: their slots are
        // asked for some steps ahead.
        const auto ask = [&](std::size_t i) {
            const Hashes hashes{States::hash_of(&starts_[i]), States::hash_of(&destinations_[i])};
            states_.prefetch(hashes.start);
            states_.prefetch(hashes.destination);
            return hashes;
        };
        for_each_asked_ahead(steps_.size(), ask, [&](std::size_t i, const Hashes& hashes) {
            places_.push_back(&starts_[i]);
            sits_at_.push_back(&state_at(places_[i], hashes.start));
            ++sits_at_[i]->occupants;
            bound_for_.push_back(&state_at(&destinations_[i], hashes.destination));
            if (!bound_for_[i]->waiter) bound_for_[i]->waiter = i;
        });
        if (folders_ != nullptr) index_steps();
        for (std::size_t i = 0; i < steps_.size(); ++i) {
            if (!blocked(i)) admit(i);
        }
    }

    OrderedMoves run() {
        OrderedMoves result;
        result.moves.reserve(steps_.size());
        // Where each emitted step goes in the order: a step is emitted once, and moved there
        // once the order is complete, since later steps still read the parents it gives.
        std::vector<std::pair<std::size_t, std::size_t>> emitted;
        emitted.reserve(steps_.size());
        while (pending_count_ > 0) {
            if (const auto next = first_ready()) {
                if (auto between = folders_in_between(*next)) {
                    // An earlier move put its destination inside the item: wait for the way out.
                    is_ready_[*next] = 0;
                    hold(*next, *between);
                    continue;
                }
                emit(*next);
                emitted.emplace_back(result.moves.size(), *next);
                result.moves.emplace_back(MoveStep{});
            } else if (const auto blocker = smallest_blocker()) {
                result.moves.emplace_back(move_aside(*blocker));
            } else {
                // Nothing can run and no temporary name helps: cannot happen for moves taken
                // from consistent trees; the rest waits rather than loop.
                for (std::size_t i = 0; i < steps_.size(); ++i) {
                    if (pending_[i]) result.skipped.insert(steps_[i].id);
                }
                break;
            }
        }
        for (const auto& [at, step] : emitted) result.moves[at] = std::move(steps_[step]);
        return result;
    }

  private:
    // A step's keys in the table of places, hashed ahead of their lookups.
    struct Hashes {
        std::size_t start;
        std::size_t destination;
    };

    static constexpr std::uint32_t kNoStep = std::numeric_limits<std::uint32_t>::max();

    // Finds each step by its item for `parent_now`: by the id's number where the step has one,
    // else by id.
    void index_steps() {
        ids_ = folders_->ids();
        if (ids_ != nullptr) step_by_rank_.assign(ids_->size(), kNoStep);
        for (std::size_t i = 0; i < steps_.size(); ++i) {
            if (ids_ != nullptr && steps_[i].rank != kNoRank) {
                step_by_rank_[steps_[i].rank] = static_cast<std::uint32_t>(i);
            } else {
                unnumbered_steps_[steps_[i].id] = i;
            }
        }
    }

    // The index of the step that moves the item numbered `rank` (`kNoRank`: unknown), if any.
    std::optional<std::size_t> step_of(const ItemId& id, IdRank rank) const {
        if (rank != kNoRank && step_by_rank_[rank] != kNoStep) return step_by_rank_[rank];
        if (const std::size_t* step = unnumbered_steps_.find(id)) return *step;
        return std::nullopt;
    }

    struct PlaceState {
        std::size_t occupants = 0;          // pending steps whose item sits there
        std::optional<std::size_t> waiter;  // the step bound there (destinations are unique)
    };
    using States = FlatIndex<const Place*, PlaceState*, PlacePointerHash, PlacePointerEqual>;

    bool blocked(std::size_t i) const {
        const std::size_t self = sits_at_[i] == bound_for_[i] ? 1 : 0;
        return bound_for_[i]->occupants > self;
    }

    // A step whose destination is free may run, unless it would put the item inside its own
    // subtree: then it waits until one of the folders in between has moved.
    void admit(std::size_t i) {
        if (auto between = folders_in_between(i)) {
            hold(i, *between);
        } else {
            make_ready(i);
        }
    }

    void make_ready(std::size_t i) {
        if (is_ready_[i]) return;
        is_ready_[i] = 1;
        ready_.push(i);
    }

    // The ready step with the smallest id; entries that stopped being ready are dropped here.
    std::optional<std::size_t> first_ready() {
        while (!ready_.empty()) {
            const std::size_t i = ready_.top();
            if (is_ready_[i]) return i;
            ready_.pop();
        }
        return std::nullopt;
    }

    // When the step's destination folder lies inside the moving item, the steps of the folders
    // from there up to the item (exclusive) that move; nothing when it does not land there.
    std::optional<std::vector<std::size_t>> folders_in_between(std::size_t i) const {
        if (folders_ == nullptr || !lands_inside_itself(i)) return std::nullopt;
        std::vector<std::size_t> between;
        for (const ItemId* folder = parent_after_step(steps_[i]); *folder != steps_[i].id;
             folder = parent_now(*folder)) {
            const IdRank rank = ids_ != nullptr ? ids_->rank_of(*folder) : kNoRank;
            if (const auto step = step_of(*folder, rank)) between.push_back(*step);
        }
        return between;
    }

    bool lands_inside_itself(std::size_t i) const {
        const ItemId* folder = parent_after_step(steps_[i]);
        for (std::size_t hops = 0; folder && hops <= folders_->size() + steps_.size(); ++hops) {
            if (*folder == steps_[i].id) return true;
            folder = parent_now(*folder);
        }
        return false;
    }

    // The step is looked at again when one of the steps `between` runs; each step looks only
    // at the steps held on it, so waiting steps cost nothing while unrelated moves run. A folder
    // that does not move never frees the way.
    void hold(std::size_t i, const std::vector<std::size_t>& between) {
        if (held_on_.empty()) held_on_.resize(steps_.size());
        for (const std::size_t folder : between) held_on_[folder].push_back(i);
    }

    void release_held_on(std::size_t moved) {
        if (held_on_.empty() || held_on_[moved].empty()) return;
        const std::vector<std::size_t> steps = std::exchange(held_on_[moved], {});
        for (const std::size_t i : steps) {
            if (pending_[i] && !is_ready_[i]) admit(i);
        }
    }

    // The folder's parent at this point of the order: after its step once emitted, before it
    // while pending, and as in `folders` when it does not move.
    const ItemId* parent_now(const ItemId& id) const {
        const IdRank rank = ids_ != nullptr ? ids_->rank_of(id) : kNoRank;
        if (const auto step = step_of(id, rank)) {
            const MoveStep& moving = steps_[*step];
            if (!pending_[*step]) return parent_after_step(moving);
            return moving.from_parent ? &*moving.from_parent : nullptr;
        }
        const TreeNode* node = folders_->get(id, rank);
        return node != nullptr && node->parent ? &*node->parent : nullptr;
    }

    void emit(std::size_t i) {
        is_ready_[i] = 0;
        pending_[i] = 0;
        --pending_count_;
        leave(*sits_at_[i]);
        release_held_on(i);
    }

    // The state of the place, made on the first question.
    PlaceState& state_at(const Place* place) { return state_at(place, States::hash_of(place)); }
    PlaceState& state_at(const Place* place, std::size_t hash) {
        PlaceState*& state = states_.at_hash(place, hash);
        if (state == nullptr) state = &place_states_.emplace_back();
        return *state;
    }

    // The step waiting for the place may run once nobody else sits there.
    void leave(PlaceState& place) {
        --place.occupants;
        if (place.waiter && pending_[*place.waiter] && !blocked(*place.waiter)) {
            admit(*place.waiter);
        }
    }

    // The pending step with the smallest id that sits where another pending step must go.
    std::optional<std::size_t> smallest_blocker() {
        for (std::size_t i = next_pending(0); i < steps_.size(); i = next_pending(i + 1)) {
            const auto waiter = sits_at_[i]->waiter;
            if (waiter && *waiter != i && pending_[*waiter]) return i;
        }
        return std::nullopt;
    }

    // The first pending step at or after `i` (the step count when none). Emitted steps are
    // passed over through links that shorten as they are followed, since they never return.
    std::size_t next_pending(std::size_t i) {
        std::size_t found = i;
        while (found < steps_.size() && !pending_[found]) found = skip_to_[found];
        while (i < found) i = std::exchange(skip_to_[i], found);
        return found;
    }

    // Whether a pending step's item sits at the place or a step is bound for it.
    bool in_use(const Place& place) const {
        const PlaceState* const* state = states_.find(&place);
        return state != nullptr && ((*state)->occupants > 0 || (*state)->waiter);
    }

    // Breaks a cycle: the step moves to a free temporary name in its folder and stays pending.
    TempRename move_aside(std::size_t i) {
        Place temporary;
        NodeName name;
        do {
            name = temporary_name(++temp_counter_);
            temporary = make_place(places_[i]->parent, name);
        } while (in_use(temporary) || (taken_ && taken_(temporary)));

        // The step keeps its destination: a move without a new name goes back to the old one.
        PlaceState& previous = *sits_at_[i];
        if (!steps_[i].to_name) steps_[i].to_name = steps_[i].from_name;
        steps_[i].from_name = name;
        places_[i] = &temporaries_.emplace_back(std::move(temporary));
        sits_at_[i] = &state_at(places_[i]);
        ++sits_at_[i]->occupants;
        leave(previous);
        if (!blocked(i)) admit(i);
        return TempRename{steps_[i].id, std::move(name), steps_[i].rank};
    }

    std::vector<MoveStep> steps_;
    const NameTaken& taken_;
    const TreeOverlay* folders_;
    std::vector<Place> starts_;         // where each step's item sits before the moves
    std::deque<Place> temporaries_;     // where cycles put items aside
    std::vector<const Place*> places_;  // where each step's item sits now: one of the above
    std::vector<Place> destinations_;
    // By place, keyed by pointers to the places above, which never move; the states stay in
    // place as the index grows.
    States states_;
    std::deque<PlaceState> place_states_;
    std::vector<PlaceState*> sits_at_;    // by step: the state of its place now
    std::vector<PlaceState*> bound_for_;  // by step: the state of its destination
    // With `folders` only: the steps by item (see `index_steps`).
    const IdRanks* ids_ = nullptr;
    std::vector<std::uint32_t> step_by_rank_;
    IdIndex<std::size_t> unnumbered_steps_;
    std::vector<char> pending_;  // by step; a temporary rename leaves the step pending
    std::size_t pending_count_;
    std::vector<char> is_ready_;        // pending and free to run
    std::vector<std::size_t> skip_to_;  // from an emitted step towards the next pending one
    SmallestFirst ready_;               // steps made ready, some since stopped being ready
    // By step of a folder in between: the free steps that would go inside their own subtree
    // (empty until one is held).
    std::vector<std::vector<std::size_t>> held_on_;
    unsigned long temp_counter_ = 0;
};

// Sorts the steps by `key` (stably) and keeps the first of each run of equal keys.
template <typename Key>
void keep_first_in_order(std::vector<MoveStep>& steps, Key key) {
    if (!std::ranges::is_sorted(steps, {}, key)) std::ranges::stable_sort(steps, {}, key);
    const auto duplicates = std::ranges::unique(steps, {}, key);
    steps.erase(duplicates.begin(), duplicates.end());
}

}  // namespace

std::string temporary_name(unsigned long n) {
    std::string name(kTemporaryNamePrefix);
    name += std::to_string(n);
    return name;
}

Place current_place(const MoveStep& step) { return make_place(step.from_parent, step.from_name); }

Place destination(const MoveStep& step) {
    return make_place(parent_after(step.to_parent, step.from_parent),
                      step.to_name ? *step.to_name : step.from_name);
}

bool stays_in_place(const MoveStep& step) {
    const ItemId* parent = parent_after_step(step);
    const bool same_parent =
        parent == nullptr ? !step.from_parent : step.from_parent && *parent == *step.from_parent;
    if (!same_parent) return false;
    return same_name_in_nfc(step.to_name ? *step.to_name : step.from_name, step.from_name);
}

std::vector<Place> destinations_of(const std::vector<MoveStep>& steps) {
    std::vector<Place> destinations;
    destinations.reserve(steps.size());
    for (const MoveStep& step : steps) destinations.push_back(destination(step));
    return destinations;
}

std::vector<char> steps_that_cannot_run(const std::vector<MoveStep>& steps,
                                        const PlaceGroups& bound_to, std::vector<char> held) {
    std::vector<char>& skipped = held;
    skipped.resize(steps.size(), 0);
    bound_to.for_each_but_smallest([&](std::size_t i) -> const ItemId& { return steps[i].id; },
                                   [&](std::size_t i) { skipped[i] = 1; });

    // An item that stays keeps its place, so whatever was to move there stays too.
    std::vector<std::size_t> staying;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (skipped[i] != 0) staying.push_back(i);
    }
    while (!staying.empty()) {
        const std::size_t stays = staying.back();
        staying.pop_back();
        for (const std::size_t i : bound_to.at(current_place(steps[stays]))) {
            if (i != stays && skipped[i] == 0) {
                skipped[i] = 1;
                staying.push_back(i);
            }
        }
    }
    return skipped;
}

OrderedMoves order_moves(std::vector<MoveStep> steps, const NameTaken& taken,
                         const TreeOverlay* folders) {
    // In id order, the first of two steps with one id kept: by number when every step has one,
    // which orders as the ids do without reading their texts.
    if (std::ranges::none_of(steps, [](const MoveStep& step) { return step.rank == kNoRank; })) {
        keep_first_in_order(steps, &MoveStep::rank);
    } else {
        keep_first_in_order(steps, &MoveStep::id);
    }

    // The destinations are found once, for both the check and the order.
    std::vector<Place> destinations = destinations_of(steps);
    const std::vector<char> cannot_run = steps_that_cannot_run(
        steps,
        PlaceGroups(steps.size(), [&](std::size_t i) -> const Place& { return destinations[i]; }));
    // In id order, taken from the steps that leave.
    std::vector<ItemId> skipped;
    if (std::ranges::any_of(cannot_run, [](char mark) { return mark != 0; })) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (cannot_run[i] != 0) {
                skipped.push_back(std::move(steps[i].id));
                continue;
            }
            if (kept != i) {
                steps[kept] = std::move(steps[i]);
                destinations[kept] = std::move(destinations[i]);
            }
            ++kept;
        }
        steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(kept), steps.end());
        destinations.erase(destinations.begin() + static_cast<std::ptrdiff_t>(kept),
                           destinations.end());
    }
    OrderedMoves result =
        MoveScheduler(std::move(steps), std::move(destinations), taken, folders).run();
    result.skipped.insert(skipped.begin(), skipped.end());
    return result;
}

}  // namespace tirva::sync::reconcile
