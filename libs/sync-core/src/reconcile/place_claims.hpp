// Decides, for one side, which of the plan's moves and creations can run this round without
// putting two items in one place, and which deletions must run first to free a place.
#pragma once

#include <set>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "move_order.hpp"
#include "place.hpp"
#include "tirva/sync/item_tree.hpp"

namespace tirva::sync::reconcile {

// Ids viewed where they are held (the trees or the resolutions), which must outlive the set.
using IdViews = std::unordered_set<std::string_view>;

// An item the plan puts at a place on this side other than by a move. Ids are views of ids held
// elsewhere (the trees), which must outlive the claim.
struct Claim {
    enum class When { BeforeMoves, AfterMoves };  // folder creations / file transfers

    const ItemId* id;
    Place place;
    When when;
    std::vector<const ItemId*> needs;  // items whose move or creation on this side must run first
};

struct SideSettlement {
    std::set<ItemId> blocked;                  // moves and claims left for a later round
    std::unordered_set<ItemId> deleted_first;  // deletions that must run before everything
    std::set<ItemId> moved_aside;    // movers that go to a temporary name before everything,
                                     // to free the place of a folder created there
    std::set<ItemId> renamed_first;  // conflicted files renamed to their copy name before
                                     // everything, for the same reason
    std::set<ItemId> deleted_aside;  // deleted folders that go to a temporary name before
                                     // everything, for the same reason, when something they hold
                                     // moves out (perhaps into the new folder); deleted last
};

// `tree` is this side before the plan, `moves` its moves, `claims` its other placements,
// `deleted` the items the plan deletes on this side, `renamed_aside` the files it renames to a
// conflict-copy name in their folder. Of several items bound for one place the smallest id
// goes; an item the plan deletes there leaves first when nothing it holds is kept, else
// whatever is bound there waits, but for a folder creation, for which the deleted folder goes
// aside until its deletion; a moving or renamed item that holds the place of a folder
// creation is moved or renamed aside first. A step waits while its item stays
// (`steps_that_cannot_run`), and so do transfers to the place of a waiting step, moves into a
// folder whose creation waits, claims that need an item that waits, and creations whose place a
// waiting step keeps. A place held by an item the plan leaves alone is not looked at: the
// builder has sent aside whatever was bound for it (`contested_places`).
// `waiting` are items whose placement on this side already waits: what needs them waits too.
// `tree` must hold no parent cycle, since walks go down from its folders.
SideSettlement settle_side(const ItemTree& tree, const std::vector<MoveStep>& moves,
                           const std::vector<Claim>& claims, const IdViews& deleted,
                           const IdViews& renamed_aside, const std::set<ItemId>& waiting = {});

}  // namespace tirva::sync::reconcile
