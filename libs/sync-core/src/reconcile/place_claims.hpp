// Decides, for one side, which of the plan's moves and creations can run this round without
// putting two items in one place, and which deletions must run first to free a place.
#pragma once

#include <string_view>
#include <vector>

#include "id_set.hpp"
#include "move_order.hpp"
#include "place.hpp"
#include "tirva/sync/item_tree.hpp"

namespace tirva::sync::reconcile {

// An item the plan puts at a place on this side other than by a move. Ids are views of ids held
// elsewhere (the trees), which must outlive the claim.
struct Claim {
    enum class When { BeforeMoves, AfterMoves };  // folder creations / file transfers

    const ItemId* id;
    Place place;
    When when;
    std::vector<const ItemId*> needs;  // items whose move or creation on this side must run first
};

// Ids by number over the side's `IdRanks`.
struct SideSettlement {
    explicit SideSettlement(const IdRanks& ids)
        : blocked(ids),
          deleted_first(ids),
          moved_aside(ids),
          renamed_first(ids),
          deleted_aside(ids) {}

    IdSet blocked;        // moves and claims left for a later round
    IdSet deleted_first;  // deletions that must run before everything
    IdSet moved_aside;    // movers that go to a temporary name before everything, to free the
                          // place of a folder created there
    IdSet renamed_first;  // conflicted files renamed to their copy name before everything, for
                          // the same reason
    IdSet deleted_aside;  // deleted folders that go to a temporary name before everything, for
                          // the same reason, when something they hold moves out (perhaps into
                          // the new folder); deleted last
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
// `tree` must hold no parent cycle, since walks go down from its folders. `ids` numbers the ids
// of `tree` (and those of the sets given and returned).
SideSettlement settle_side(const ItemTree& tree, const IdRanks& ids,
                           const std::vector<MoveStep>& moves, const std::vector<Claim>& claims,
                           const IdSet& deleted, const IdSet& renamed_aside, const IdSet& waiting);

}  // namespace tirva::sync::reconcile
