// The renames and moves of each side merged per item: a rename and a move of one item arrive
// as separate resolutions and become one move; a later resolution overwrites what it sets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flat_index.hpp"
#include "tirva/sync/item_tree.hpp"
#include "tirva/sync/reconcile/resolution.hpp"

namespace tirva::sync::reconcile {

// What the merged resolutions set, pointing into them: the resolutions must outlive the map and
// stay unchanged while it is used.
struct PendingMove {
    const std::string* name = nullptr;     // null: the name stays
    const ParentChange* parent = nullptr;  // null: the parent stays
};

// By item id, viewing the ids of the resolutions.
using MergedMoves = IdIndex<PendingMove>;

// The merged `ApplyRemoteMove`s: to be done locally.
MergedMoves merge_remote_moves(const std::vector<Resolution>& resolutions);
// The merged `ApplyLocalMove`s: to be done on the server.
MergedMoves merge_local_moves(const std::vector<Resolution>& resolutions);

// The same in id order, for walking them all.
struct MergedMove {
    std::string_view id;
    PendingMove move;
};
std::vector<MergedMove> remote_moves_by_id(const std::vector<Resolution>& resolutions);
std::vector<MergedMove> local_moves_by_id(const std::vector<Resolution>& resolutions);

// The parent an item has after `change`, given its parent `current` before.
std::optional<ItemId> parent_after(const ParentChange& change,
                                   const std::optional<ItemId>& current);

}  // namespace tirva::sync::reconcile
