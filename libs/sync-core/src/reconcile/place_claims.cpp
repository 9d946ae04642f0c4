#include "place_claims.hpp"

#include <algorithm>
#include <unordered_map>

namespace tirva::sync::reconcile {
namespace {

// Who sits where in one tree, and who holds whom.
class TreeIndex {
  public:
    explicit TreeIndex(const ItemTree& tree) {
        for (const auto& [id, node] : tree) {
            by_place_[place_of(node)].push_back(id);
            children_[node.parent].push_back(id);
        }
    }

    const std::vector<ItemId>& at(const Place& place) const { return find(by_place_, place); }
    const std::vector<ItemId>& children(const ItemId& id) const { return find(children_, id); }

  private:
    template <typename Map, typename Key>
    static const std::vector<ItemId>& find(const Map& map, const Key& key) {
        static const std::vector<ItemId> none;
        const auto found = map.find(key);
        return found == map.end() ? none : found->second;
    }

    std::unordered_map<Place, std::vector<ItemId>, PlaceHash> by_place_;
    std::unordered_map<std::optional<ItemId>, std::vector<ItemId>> children_;
};

// An item bound for a place: a move's destination or a claim.
struct Bound {
    const ItemId* id;
    Place place;
    const Claim* claim;  // null for a move
};

}  // namespace

SideSettlement settle_side(const ItemTree& tree, const std::vector<MoveStep>& moves,
                           const std::vector<Claim>& claims,
                           const std::unordered_set<ItemId>& deleted,
                           const std::unordered_set<ItemId>& renamed_aside) {
    SideSettlement settled;
    if (moves.empty() && claims.empty()) return settled;

    const TreeIndex index(tree);
    std::unordered_set<ItemId> movers;
    for (const MoveStep& step : moves) movers.insert(step.id);
    std::unordered_set<ItemId> claimed;
    for (const Claim& claim : claims) claimed.insert(claim.id);
    std::vector<Bound> bound;
    for (const MoveStep& step : moves) bound.push_back({&step.id, destination(step), nullptr});
    for (const Claim& claim : claims) {
        bound.push_back({&claim.id, claim.place, &claim});
    }

    std::set<ItemId>& blocked = settled.blocked;
    std::unordered_map<Place, std::vector<const ItemId*>, PlaceHash> bound_for;
    for (const Bound& entry : bound) bound_for[entry.place].push_back(entry.id);
    for (auto& [place, ids] : bound_for) {
        std::ranges::sort(ids, [](const ItemId* a, const ItemId* b) { return *a < *b; });
        for (std::size_t k = 1; k < ids.size(); ++k) blocked.insert(*ids[k]);
    }

    // A deleted holder may leave first when it takes nothing along that the plan keeps.
    const auto subtree_goes_entirely = [&](const ItemId& holder) {
        std::vector<const ItemId*> pending{&holder};
        while (!pending.empty()) {
            const ItemId& id = *pending.back();
            pending.pop_back();
            if (!deleted.contains(id) || movers.contains(id)) return false;
            for (const ItemId& child : index.children(id)) pending.push_back(&child);
        }
        return true;
    };
    std::unordered_map<const ItemId*, std::vector<const ItemId*>> holders_to_delete;
    for (const Bound& entry : bound) {
        for (const ItemId& holder : index.at(entry.place)) {
            if (holder == *entry.id) continue;
            if (movers.contains(holder)) continue;  // leaves by its step or is moved aside
            if (deleted.contains(holder)) {
                if (subtree_goes_entirely(holder)) {
                    holders_to_delete[entry.id].push_back(&holder);
                } else {
                    blocked.insert(*entry.id);
                }
            }
        }
    }

    // Whatever waits keeps or lacks its place, and that can make others wait in turn.
    for (bool changed = true; changed;) {
        blocked = steps_that_cannot_run(moves, std::move(blocked));
        changed = false;
        for (const Bound& entry : bound) {
            if (blocked.contains(*entry.id)) continue;
            const auto waiting = [&](const ItemId& id) { return blocked.contains(id); };
            const auto staying_holder = [&](const ItemId& holder) {
                return holder != *entry.id && movers.contains(holder) && blocked.contains(holder);
            };
            bool waits;
            if (entry.claim == nullptr) {
                const auto& folder = entry.place.parent;
                waits = folder && claimed.contains(*folder) && blocked.contains(*folder);
            } else {
                // Whether the holder was to leave by its step or by a move aside, it stays.
                waits = std::ranges::any_of(entry.claim->needs, waiting) ||
                        std::ranges::any_of(index.at(entry.place), staying_holder);
            }
            if (waits) {
                blocked.insert(*entry.id);
                changed = true;
            }
        }
    }

    for (const Bound& entry : bound) {
        if (!entry.claim || entry.claim->when != Claim::When::BeforeMoves) continue;
        if (blocked.contains(*entry.id)) continue;
        for (const ItemId& holder : index.at(entry.place)) {
            if (holder == *entry.id) continue;
            if (movers.contains(holder)) settled.moved_aside.insert(holder);
            if (renamed_aside.contains(holder)) settled.renamed_first.insert(holder);
        }
    }
    for (const auto& [id, holders] : holders_to_delete) {
        if (blocked.contains(*id)) continue;
        std::vector<const ItemId*> pending(holders.begin(), holders.end());
        while (!pending.empty()) {
            const ItemId& gone = *pending.back();
            pending.pop_back();
            settled.deleted_first.insert(gone);
            for (const ItemId& child : index.children(gone)) pending.push_back(&child);
        }
    }
    return settled;
}

}  // namespace tirva::sync::reconcile
