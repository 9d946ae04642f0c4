// Turns the resolutions of a round into one ordered list of operations: folder creations
// (parents first), conflict renames, local moves, server moves, transfers, then deletions
// (deepest first). Pure: reads the resolutions and both trees, touches nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_set>
#include <vector>

#include "tirva/sync/item_tree.hpp"
#include "tirva/sync/reconcile/plan_op.hpp"
#include "tirva/sync/reconcile/resolution.hpp"

namespace tirva::sync::reconcile {

struct Plan {
    std::vector<PlanOp> ops;
    // Items left out of this round (another item keeps their place, or the scan could not
    // read them); the round counts them as skipped and keeps the cursor.
    std::uint64_t skipped = 0;
    // Of those, the items the scan could not read: they wait until their folder can be read,
    // so another round of the same pass would only skip them again.
    std::uint64_t skipped_unread = 0;
};

// What the round knows besides the resolutions and the two trees.
struct PlanContext {
    // Names an item that must give up its place to another item (the one already there): it
    // moves, on both sides, to a unique conflict-copy name made with these, as for a conflict.
    // A conflict's copy whose name is taken is numbered with these too.
    std::string device_name;
    std::string date;  // "YYYY-MM-DD" (`conflict_date`)
    // Items whose local state the round could not read: a folder that could not be listed,
    // with everything it held, and files that could not be hashed. The local tree lacks what
    // is below such a folder. What the plan would do to them, inside them or to a folder that
    // holds them waits for a round that reads them (counted as skipped).
    std::unordered_set<ItemId> unread;
};

// The plan of a round, or the first error met. A tree in which an item's parents lead back to
// it fails first, with `Cycle` of the smallest id on such a cycle. Before planning, cross-side
// move cycles are broken (the server's moves win) and folders that still hold kept content are
// restored instead of deleted. No two items share a place on either side once the plan has
// run (names compared in NFC): of items bound for one place, the one already there keeps it
// and the others go aside under unique conflict-copy names; when none is there yet the
// smallest id goes and the others wait a round. An item this plan deletes locally or on the
// server leaves its place before anything moves there (or the move waits for a later round).
[[nodiscard]] std::expected<Plan, PlanError> build_plan(std::vector<Resolution> resolutions,
                                                        const ItemTree& local,
                                                        const ItemTree& remote,
                                                        const PlanContext& context = {});

// Folder creations (`CreateLocalFolder` or `CreateRemoteFolder`) ordered by the depth of their
// path in `tree`, shallowest first, then by id; so a parent is created before its children.
[[nodiscard]] std::expected<std::vector<PlanOp>, PlanError> order_by_depth(
    std::vector<PlanOp> creations, const ItemTree& tree);

}  // namespace tirva::sync::reconcile
