// Both trees of one plan, with their ids numbered once (`IdRanks`). The planner walks whole
// trees several times per plan; walking a list of entries lets the reads of many nodes overlap,
// where walking the map waits on each node for the link to the next one, which is slow once
// the trees no longer fit in the cache.
#pragma once

#include "id_ranks.hpp"
#include "tirva/sync/item_tree.hpp"

namespace tirva::sync::reconcile {

// Views the trees: they must outlive it and stay unchanged meanwhile.
struct PlanTrees {
    PlanTrees(const ItemTree& local_tree, const ItemTree& remote_tree)
        : local(local_tree), remote(remote_tree), ids(local_tree, remote_tree) {}

    const ItemTree& local;
    const ItemTree& remote;
    IdRanks ids;
};

}  // namespace tirva::sync::reconcile
