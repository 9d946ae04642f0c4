// Turns the resolutions of a round into one ordered list of operations: folder creations
// (parents first), conflict renames, local moves, server moves, transfers, then deletions
// (deepest first). Pure: reads the resolutions and both trees, touches nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "tirva/sync/item_tree.hpp"
#include "tirva/sync/reconcile/plan_op.hpp"
#include "tirva/sync/reconcile/resolution.hpp"

namespace tirva::sync::reconcile {

struct Plan {
    std::vector<PlanOp> ops;
    // Moves left out of this round because another item keeps their destination; the round
    // counts them as skipped and runs again.
    std::uint64_t skipped = 0;
};

// The plan of a round, or the first error met. A tree in which an item's parents lead back to
// it fails first, with `Cycle` of the smallest id on such a cycle. Before planning, cross-side
// move cycles are broken (the server's moves win) and folders that still hold kept content are
// restored instead of deleted. No move lands on a place another item of the plan keeps: two
// moves to one place keep the smallest id, and an item this plan deletes locally or on the
// server leaves its place before anything moves there (or the move waits for a later round).
[[nodiscard]] std::expected<Plan, PlanError> build_plan(const std::vector<Resolution>& resolutions,
                                                        const ItemTree& local,
                                                        const ItemTree& remote);

// Folder creations (`CreateLocalFolder` or `CreateRemoteFolder`) ordered by the depth of their
// path in `tree`, shallowest first, then by id; so a parent is created before its children.
[[nodiscard]] std::expected<std::vector<PlanOp>, PlanError> order_by_depth(
    std::vector<PlanOp> creations, const ItemTree& tree);

}  // namespace tirva::sync::reconcile
