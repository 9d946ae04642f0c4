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
    using Nodes = std::vector<const TreeNode*>;

    TreeIndex(const ItemTree& tree, const IdRanks& ids, const std::vector<Bound>& bound,
              bool with_deletions) {
        // Nothing sits anywhere in an empty tree (a first sync's local side): no place is worth
        // an entry, however many items are bound for one.
        if (tree.empty()) return;
        for (const Bound& entry : bound) {
            if (with_deletions || entry.claim != nullptr) by_place_.try_emplace(entry.place);
        }
        if (by_place_.empty() && !with_deletions) return;
        for (const TreeNode& node : tree) {
            const Place node_place = place_of(node);
            if (const auto place = by_place_.find(&node_place); place != by_place_.end()) {
                place->second.push_back(&node);
            }
        }
        if (!with_deletions) return;
        // Children by their parent's number; a node at the root or under a folder neither tree
        // holds is nobody's child to ask for.
        for (const TreeNode& node : tree) {
            const IdRank parent = node.parent ? ids.rank_of(*node.parent) : kNoRank;
            if (parent != kNoRank) children_.push_back({parent, &node});
        }
        std::ranges::stable_sort(children_, {}, &Child::parent);
    }

    const Nodes& at(const Place& place) const {
        static const Nodes none;
        const auto found = by_place_.find(&place);
        return found == by_place_.end() ? none : found->second;
    }
    // Calls `visit(child)` for every node in the tree under the folder.
    template <typename Visit>
    void for_each_child(IdRank folder, const Visit& visit) const {
        const auto [first, last] = std::ranges::equal_range(children_, folder, {}, &Child::parent);
        for (auto child = first; child != last; ++child) visit(*child->node);
    }

  private:
    struct Child {
        IdRank parent;
        const TreeNode* node;
    };

    // Keyed by the places of the bound items, which outlive the index.
    std::unordered_map<const Place*, Nodes, PlacePointerHash, PlacePointerEqual> by_place_;
    std::vector<Child> children_;  // by parent number
};

// Settles one side in named steps; each step reads what the earlier ones decided. Items are
// known by number where they have one.
class SideSettler {
  public:
    SideSettler(const ItemTree& tree, const IdRanks& ids, const std::vector<MoveStep>& moves,
                const std::vector<Claim>& claims, const IdSet& deleted, const IdSet& renamed_aside,
                const IdSet& waiting)
        : tree_(tree),
          ids_(ids),
          moves_(moves),
          deleted_(deleted),
          renamed_aside_(renamed_aside),
          destinations_(destinations_of(moves)),
          bound_(bound_items(moves, destinations_, claims)),
          moves_bound_to_(moves.size(),
                          [&](std::size_t i) -> const Place& { return *bound_[i].place; }),
          index_(tree, ids, bound_, !deleted.empty()),
          movers_(ids),
          settled_(ids) {
        settled_.blocked.insert_all(waiting);
        // Only holders at a claimed place or of a deleted item are asked whether they move.
        if (!claims.empty() || !deleted.empty()) {
            for (std::size_t i = 0; i < moves.size(); ++i) add_to(movers_, i);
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

    // The number of the item of `bound_[i]`, or `kNoRank`. All are looked up together on the
    // first question, since most plans ask none.
    IdRank rank_of_bound(std::size_t i) {
        if (bound_ranks_.size() != bound_.size()) {
            bound_ranks_ = ids_.ranks_of(
                bound_.size(), [&](std::size_t k) -> const ItemId& { return *bound_[k].id; });
        }
        return bound_ranks_[i];
    }
    // Adds the item of `bound_[i]` to the set, by number when it has one.
    void add_to(IdSet& set, std::size_t i) {
        if (const IdRank rank = rank_of_bound(i); rank != kNoRank) {
            set.insert(rank);
        } else {
            set.insert(*bound_[i].id);
        }
    }
    bool holds(const IdSet& set, std::size_t i) {
        if (set.empty()) return false;
        const IdRank rank = rank_of_bound(i);
        return rank != kNoRank ? set.contains(rank) : set.contains(*bound_[i].id);
    }

    // Of several items bound for one place, the smallest id goes; the others wait. Without
    // claims the items bound are the moves, whose places are grouped already.
    void keep_smallest_id_per_place() {
        const auto keep_smallest = [&](const PlaceGroups& bound_for) {
            bound_for.for_each_but_smallest(
                [&](std::size_t i) -> const ItemId& { return *bound_[i].id; },
                [&](std::size_t i) { add_to(settled_.blocked, i); });
        };
        if (bound_.size() == moves_.size()) {
            keep_smallest(moves_bound_to_);
        } else {
            keep_smallest(PlaceGroups(
                bound_.size(), [&](std::size_t i) -> const Place& { return *bound_[i].place; }));
        }
    }

    // A holder the plan deletes may leave first when it takes nothing along that the plan
    // keeps. Otherwise a folder created there waits for nothing: the holder goes aside and is
    // deleted once what it keeps has moved out, which may be into that very folder. Whatever
    // else is bound for its place waits.
    void look_at_deleted_holders() {
        for (std::size_t i = 0; i < bound_.size(); ++i) {
            const Bound& entry = bound_[i];
            for (const TreeNode* holder : index_.at(*entry.place)) {
                if (holder->id == *entry.id || movers_.contains(holder->id)) continue;
                if (!deleted_.contains(holder->id)) continue;
                if (subtree_goes_entirely(*holder)) {
                    holders_to_delete_.emplace_back(i, holder);
                } else if (entry.claim && entry.claim->when == Claim::When::BeforeMoves) {
                    holders_aside_.emplace_back(i, holder);
                } else {
                    add_to(settled_.blocked, i);
                }
            }
        }
    }

    bool subtree_goes_entirely(const TreeNode& holder) const {
        std::vector<const TreeNode*> pending{&holder};
        while (!pending.empty()) {
            const TreeNode& node = *pending.back();
            pending.pop_back();
            const IdRank rank = ids_.rank_of(node.id);
            if (!deleted_.contains(rank) || movers_.contains(rank)) return false;
            index_.for_each_child(rank, [&](const TreeNode& child) { pending.push_back(&child); });
        }
        return true;
    }

    // Whatever waits keeps or lacks its place, and that can make others wait in turn.
    void spread_waiting() {
        IdSet& blocked = settled_.blocked;
        for (bool changed = true; changed;) {
            std::vector<char> held;
            if (!blocked.empty()) {
                held.resize(moves_.size());
                for (std::size_t i = 0; i < moves_.size(); ++i) held[i] = holds(blocked, i) ? 1 : 0;
            }
            const std::vector<char> cannot_run =
                steps_that_cannot_run(moves_, moves_bound_to_, std::move(held));
            for (std::size_t i = 0; i < moves_.size(); ++i) {
                if (cannot_run[i] != 0) add_to(blocked, i);
            }
            changed = false;
            for (std::size_t i = 0; i < bound_.size(); ++i) {
                if (!holds(blocked, i) && must_wait(bound_[i])) {
                    add_to(blocked, i);
                    changed = true;
                }
            }
        }
    }

    // A move waits for the creation of its destination folder; a claim waits for what it
    // needs and for a holder that was to leave but stays.
    bool must_wait(const Bound& entry) const {
        const IdSet& blocked = settled_.blocked;
        if (blocked.empty()) return false;
        if (entry.claim == nullptr) {
            // A folder this side lacks is one the plan creates here.
            const auto& folder = entry.place->parent;
            return folder && blocked.contains(*folder) && !tree_.contains(*folder);
        }
        const auto waiting = [&](const ItemId* id) { return blocked.contains(*id); };
        // Whether the holder was to leave by its step or by a move aside, it stays.
        const auto staying_holder = [&](const TreeNode* holder) {
            return holder->id != *entry.id && movers_.contains(holder->id) &&
                   blocked.contains(holder->id);
        };
        return std::ranges::any_of(entry.claim->needs, waiting) ||
               std::ranges::any_of(index_.at(*entry.place), staying_holder);
    }

    // A moving, renamed or deleted item that sits where a folder is created goes aside first.
    void move_aside_from_new_folders() {
        for (std::size_t i = 0; i < bound_.size(); ++i) {
            const Bound& entry = bound_[i];
            if (!entry.claim || entry.claim->when != Claim::When::BeforeMoves) continue;
            if (holds(settled_.blocked, i)) continue;
            for (const TreeNode* holder : index_.at(*entry.place)) {
                if (holder->id == *entry.id) continue;
                if (movers_.contains(holder->id)) settled_.moved_aside.insert(holder->id);
                if (renamed_aside_.contains(holder->id)) settled_.renamed_first.insert(holder->id);
            }
        }
        for (const auto& [i, holder] : holders_aside_) {
            if (!holds(settled_.blocked, i)) settled_.deleted_aside.insert(holder->id);
        }
    }

    // Deleted holders in the way of an item that goes are deleted, with all they hold, before
    // anything else runs.
    void delete_leaving_holders_first() {
        for (const auto& [i, holder] : holders_to_delete_) {
            if (holds(settled_.blocked, i)) continue;
            std::vector<const TreeNode*> pending{holder};
            while (!pending.empty()) {
                const TreeNode& gone = *pending.back();
                pending.pop_back();
                const IdRank rank = ids_.rank_of(gone.id);
                settled_.deleted_first.insert(rank);
                index_.for_each_child(rank,
                                      [&](const TreeNode& child) { pending.push_back(&child); });
            }
        }
    }

    const ItemTree& tree_;
    const IdRanks& ids_;
    const std::vector<MoveStep>& moves_;
    const IdSet& deleted_;
    const IdSet& renamed_aside_;
    const std::vector<Place> destinations_;  // of the moves, in their order
    const std::vector<Bound> bound_;         // the moves first, in their order
    std::vector<IdRank> bound_ranks_;        // by bound item once asked; `kNoRank` for none
    const PlaceGroups moves_bound_to_;       // the moves' destinations
    const TreeIndex index_;
    IdSet movers_;
    // Deleted holders of the places of bound items (by index) that go first or aside.
    std::vector<std::pair<std::size_t, const TreeNode*>> holders_to_delete_;
    std::vector<std::pair<std::size_t, const TreeNode*>> holders_aside_;
    SideSettlement settled_;
};

}  // namespace

SideSettlement settle_side(const ItemTree& tree, const IdRanks& ids,
                           const std::vector<MoveStep>& moves, const std::vector<Claim>& claims,
                           const IdSet& deleted, const IdSet& renamed_aside, const IdSet& waiting) {
    if (moves.empty() && claims.empty()) return SideSettlement(ids);
    return SideSettler(tree, ids, moves, claims, deleted, renamed_aside, waiting).settle();
}

}  // namespace tirva::sync::reconcile
