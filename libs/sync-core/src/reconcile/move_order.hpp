// Orders the moves of one side so that no move lands on a place another pending move still
// holds: chains run from their free end, cycles are broken through temporary names.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "id_ranks.hpp"
#include "place.hpp"
#include "tirva/sync/item_tree.hpp"
#include "tree_overlay.hpp"

namespace tirva::sync::reconcile {

// One pending move: from (`from_parent`, `from_name`) to (`to_parent`, `to_name`); an unchanged
// parent or an absent name keeps the current one.
struct MoveStep {
    ItemId id;
    std::optional<ItemId> from_parent;
    NodeName from_name;
    std::optional<NodeName> to_name;
    ParentChange to_parent;
    IdRank rank = kNoRank;  // the id's number in the plan's `IdRanks`, when known

    bool operator==(const MoveStep&) const = default;
};

// Moves the item to `temp_name` inside its current folder, out of the way of a cycle.
struct TempRename {
    ItemId id;
    NodeName temp_name;
    IdRank rank = kNoRank;  // as in the item's step

    bool operator==(const TempRename&) const = default;
};

using OrderedMove = std::variant<MoveStep, TempRename>;

// "__zavik_sync_tmp_{n}": the n-th temporary name of one side's moves.
std::string temporary_name(unsigned long n);

Place current_place(const MoveStep& step);
Place destination(const MoveStep& step);
// Whether the destination is the current place (`destination(step) == current_place(step)`),
// found without building either.
bool stays_in_place(const MoveStep& step);

// Whether a name is already used in a folder by something the steps do not know about
// (items that do not move, names the plan creates elsewhere).
using NameTaken = std::function<bool(const Place& place)>;

// The steps that cannot run this round, marked by index (index i: `steps[i]`). It starts from
// `held` (steps already known not to run, marked the same way, or empty for none); of the
// steps that share one destination only the smallest id may run; and a step whose destination
// is the current place of a step that does not run cannot run either, since that item stays
// where it is. `bound_to` groups the steps' destinations.
std::vector<char> steps_that_cannot_run(const std::vector<MoveStep>& steps,
                                        const PlaceGroups& bound_to, std::vector<char> held = {});

// The destinations of the steps, in their order.
std::vector<Place> destinations_of(const std::vector<MoveStep>& steps);

struct OrderedMoves {
    std::vector<OrderedMove> moves;
    std::set<ItemId> skipped;  // left out for this round (see `steps_that_cannot_run`)
};

// Runs every unblocked step, smallest id first; when only cycles remain, moves the smallest id
// that holds another step's destination to "__zavik_sync_tmp_{n}" (n from 1, skipping names in
// use) and goes on. A step is blocked while another pending step sits at its destination, and,
// when `folders` (the side's tree before the moves) is given, while its destination folder is
// still inside the moving item. Of two steps with one id, the first is kept. Ends on every
// input, in O(n log n) when no step has to wait for a folder to move out. A step's `rank`, when
// known, must number its id in the `IdRanks` that `folders` was made with.
OrderedMoves order_moves(std::vector<MoveStep> steps, const NameTaken& taken = {},
                         const TreeOverlay* folders = nullptr);

}  // namespace tirva::sync::reconcile
