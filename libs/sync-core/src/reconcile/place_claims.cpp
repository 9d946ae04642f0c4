#include "place_claims.hpp"

#include <algorithm>
#include <unordered_map>

namespace tirva::sync::reconcile {
namespace {

// An item bound for a place: a move's destination or a claim.
struct Bound {
    const ItemId* id;
    const Place* place;  // the move's destination or the claim's place
    const Claim* claim;  // null for a move
};

// Who sits in the tree at the places items are bound for, and who holds whom. The holders of a
// move's destination matter only when they may be deleted, and so do the children.
class TreeIndex {
  public:
    TreeIndex(const ItemTree& tree, const std::vector<Bound>& bound, bool with_deletions) {
        for (const Bound& entry : bound) {
            if (with_deletions || entry.claim != nullptr) by_place_.try_emplace(entry.place);
        }
        if (by_place_.empty() && !with_deletions) return;
        for (const TreeNode& node : tree) {
            const Place node_place = place_of(node);
            if (const auto place = by_place_.find(&node_place); place != by_place_.end()) {
                place->second.push_back(node.id);
            }
            if (with_deletions) children_[node.parent].push_back(node.id);
        }
    }

    const std::vector<ItemId>& at(const Place& place) const { return find(by_place_, &place); }
    const std::vector<ItemId>& children(const ItemId& id) const { return find(children_, id); }

  private:
    template <typename Map, typename Key>
    static const std::vector<ItemId>& find(const Map& map, const Key& key) {
        static const std::vector<ItemId> none;
        const auto found = map.find(key);
        return found == map.end() ? none : found->second;
    }

    // Keyed by the places of the bound items, which outlive the index.
    std::unordered_map<const Place*, std::vector<ItemId>, PlacePointerHash, PlacePointerEqual>
        by_place_;
    std::unordered_map<std::optional<ItemId>, std::vector<ItemId>> children_;
};

// Settles one side in named steps; each step reads what the earlier ones decided.
class SideSettler {
  public:
    SideSettler(const ItemTree& tree, const std::vector<MoveStep>& moves,
                const std::vector<Claim>& claims, const IdViews& deleted,
                const IdViews& renamed_aside, const std::set<ItemId>& waiting)
        : tree_(tree),
          moves_(moves),
          deleted_(deleted),
          renamed_aside_(renamed_aside),
          destinations_(destinations_of(moves)),
          bound_(bound_items(moves, destinations_, claims)),
          moves_bound_to_(moves.size(),
                          [&](std::size_t i) -> const Place& { return *bound_[i].place; }),
          index_(tree, bound_, !deleted.empty()) {
        settled_.blocked = waiting;
        // Only holders at a claimed place or of a deleted item are asked whether they move.
        if (!claims.empty() || !deleted.empty()) {
            movers_.reserve(moves.size());
            for (const MoveStep& step : moves) movers_.insert(step.id);
        }
    }

    SideSettlement settle() {
        keep_smallest_id_per_place();
        look_at_deleted_holders();
        spread_waiting();
        move_aside_from_new_folders();
        delete_leaving_holders_first();
        return std::move(settled_);
    }

  private:
    static std::vector<Bound> bound_items(const std::vector<MoveStep>& moves,
                                          const std::vector<Place>& destinations,
                                          const std::vector<Claim>& claims) {
        std::vector<Bound> bound;
        bound.reserve(moves.size() + claims.size());
        for (std::size_t i = 0; i < moves.size(); ++i)
            bound.push_back({&moves[i].id, &destinations[i], nullptr});
        for (const Claim& claim : claims) bound.push_back({claim.id, &claim.place, &claim});
        return bound;
    }

    // Of several items bound for one place, the smallest id goes; the others wait.
    void keep_smallest_id_per_place() {
        const PlaceGroups bound_for(
            bound_.size(), [&](std::size_t i) -> const Place& { return *bound_[i].place; });
        bound_for.for_each_but_smallest(
            [&](std::size_t i) -> const ItemId& { return *bound_[i].id; },
            [&](std::size_t i) { settled_.blocked.insert(*bound_[i].id); });
    }

    // A holder the plan deletes may leave first when it takes nothing along that the plan
    // keeps. Otherwise a folder created there waits for nothing: the holder goes aside and is
    // deleted once what it keeps has moved out, which may be into that very folder. Whatever
    // else is bound for its place waits.
    void look_at_deleted_holders() {
        for (const Bound& entry : bound_) {
            for (const ItemId& holder : index_.at(*entry.place)) {
                if (holder == *entry.id || movers_.contains(holder)) continue;
                if (!deleted_.contains(holder)) continue;
                if (subtree_goes_entirely(holder)) {
                    holders_to_delete_[entry.id].push_back(&holder);
                } else if (entry.claim && entry.claim->when == Claim::When::BeforeMoves) {
                    holders_aside_[entry.id].push_back(&holder);
                } else {
                    settled_.blocked.insert(*entry.id);
                }
            }
        }
    }

    bool subtree_goes_entirely(const ItemId& holder) const {
        std::vector<const ItemId*> pending{&holder};
        while (!pending.empty()) {
            const ItemId& id = *pending.back();
            pending.pop_back();
            if (!deleted_.contains(id) || movers_.contains(id)) return false;
            for (const ItemId& child : index_.children(id)) pending.push_back(&child);
        }
        return true;
    }

    // Whatever waits keeps or lacks its place, and that can make others wait in turn.
    void spread_waiting() {
        std::set<ItemId>& blocked = settled_.blocked;
        for (bool changed = true; changed;) {
            blocked = steps_that_cannot_run(moves_, moves_bound_to_, std::move(blocked));
            changed = false;
            for (const Bound& entry : bound_) {
                if (!blocked.contains(*entry.id) && must_wait(entry)) {
                    blocked.insert(*entry.id);
                    changed = true;
                }
            }
        }
    }

    // A move waits for the creation of its destination folder; a claim waits for what it
    // needs and for a holder that was to leave but stays.
    bool must_wait(const Bound& entry) const {
        const std::set<ItemId>& blocked = settled_.blocked;
        if (entry.claim == nullptr) {
            // A folder this side lacks is one the plan creates here.
            const auto& folder = entry.place->parent;
            return folder && blocked.contains(*folder) && !tree_.contains(*folder);
        }
        const auto waiting = [&](const ItemId* id) { return blocked.contains(*id); };
        // Whether the holder was to leave by its step or by a move aside, it stays.
        const auto staying_holder = [&](const ItemId& holder) {
            return holder != *entry.id && movers_.contains(holder) && blocked.contains(holder);
        };
        return std::ranges::any_of(entry.claim->needs, waiting) ||
               std::ranges::any_of(index_.at(*entry.place), staying_holder);
    }

    // A moving, renamed or deleted item that sits where a folder is created goes aside first.
    void move_aside_from_new_folders() {
        for (const Bound& entry : bound_) {
            if (!entry.claim || entry.claim->when != Claim::When::BeforeMoves) continue;
            if (settled_.blocked.contains(*entry.id)) continue;
            for (const ItemId& holder : index_.at(*entry.place)) {
                if (holder == *entry.id) continue;
                if (movers_.contains(holder)) settled_.moved_aside.insert(holder);
                if (renamed_aside_.contains(holder)) settled_.renamed_first.insert(holder);
            }
        }
        for (const auto& [id, holders] : holders_aside_) {
            if (settled_.blocked.contains(*id)) continue;
            for (const ItemId* holder : holders) settled_.deleted_aside.insert(*holder);
        }
    }

    // Deleted holders in the way of an item that goes are deleted, with all they hold, before
    // anything else runs.
    void delete_leaving_holders_first() {
        for (const auto& [id, holders] : holders_to_delete_) {
            if (settled_.blocked.contains(*id)) continue;
            std::vector<const ItemId*> pending(holders.begin(), holders.end());
            while (!pending.empty()) {
                const ItemId& gone = *pending.back();
                pending.pop_back();
                settled_.deleted_first.insert(gone);
                for (const ItemId& child : index_.children(gone)) pending.push_back(&child);
            }
        }
    }

    const ItemTree& tree_;
    const std::vector<MoveStep>& moves_;
    const IdViews& deleted_;
    const IdViews& renamed_aside_;
    const std::vector<Place> destinations_;  // of the moves, in their order
    const std::vector<Bound> bound_;         // the moves first, in their order
    const PlaceGroups moves_bound_to_;       // the moves' destinations
    const TreeIndex index_;
    std::unordered_set<std::string_view> movers_;
    std::unordered_map<const ItemId*, std::vector<const ItemId*>> holders_to_delete_;
    std::unordered_map<const ItemId*, std::vector<const ItemId*>> holders_aside_;
    SideSettlement settled_;
};

}  // namespace

SideSettlement settle_side(const ItemTree& tree, const std::vector<MoveStep>& moves,
                           const std::vector<Claim>& claims, const IdViews& deleted,
                           const IdViews& renamed_aside, const std::set<ItemId>& waiting) {
    if (moves.empty() && claims.empty()) return {};
    return SideSettler(tree, moves, claims, deleted, renamed_aside, waiting).settle();
}

}  // namespace tirva::sync::reconcile
