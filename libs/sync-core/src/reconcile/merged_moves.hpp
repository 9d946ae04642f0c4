// The renames and moves of each side merged per item: a rename and a move of one item arrive
// as separate resolutions and become one move; a later resolution overwrites what it sets.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tirva/sync/item_tree.hpp"
#include "tirva/sync/reconcile/resolution.hpp"

namespace tirva::sync::reconcile {

struct PendingMove {
    std::optional<std::string> name;
    ParentChange parent;
};

using MergedMoves = std::unordered_map<ItemId, PendingMove>;

struct SideMoves {
    MergedMoves remote;  // from `ApplyRemoteMove`: to be done locally
    MergedMoves local;   // from `ApplyLocalMove`: to be done on the server
};

SideMoves merge_moves(const std::vector<Resolution>& resolutions);

// The parent an item has after `change`, given its parent `current` before.
std::optional<ItemId> parent_after(const ParentChange& change,
                                   const std::optional<ItemId>& current);

}  // namespace tirva::sync::reconcile
