// The renames and moves of each side merged per item: a rename and a move of one item arrive
// as separate resolutions and become one move; a later resolution overwrites what it sets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "id_ranks.hpp"
#include "tirva/sync/item_tree.hpp"
#include "tirva/sync/reconcile/resolution.hpp"

namespace tirva::sync::reconcile {

// What the merged resolutions set, pointing into them: the resolutions must outlive the map and
// stay unchanged while it is used.
struct PendingMove {
    const NodeName* name = nullptr;        // null: the name stays
    const ParentChange* parent = nullptr;  // null: the parent stays
};

// Adds what one `ApplyRemoteMove` or `ApplyLocalMove` sets to an item's merged move.
template <typename Move>
void merge_into(PendingMove& pending, const Move& move) {
    if (move.name) pending.name = &*move.name;
    if (!std::holds_alternative<ParentUnchanged>(move.parent)) pending.parent = &move.parent;
}

// The merged `ApplyRemoteMove`s (to be done locally) and `ApplyLocalMove`s (to be done on the
// server), in id order.
struct MergedMove {
    std::string_view id;
    IdRank rank;  // `kNoRank` when neither tree holds the item
    PendingMove move;
};
std::vector<MergedMove> remote_moves_by_id(const std::vector<Resolution>& resolutions,
                                           const IdRanks& ids);
std::vector<MergedMove> local_moves_by_id(const std::vector<Resolution>& resolutions,
                                          const IdRanks& ids);

// The parent an item has after `change`, given its parent `current` before.
std::optional<ItemId> parent_after(const ParentChange& change,
                                   const std::optional<ItemId>& current);

}  // namespace tirva::sync::reconcile
