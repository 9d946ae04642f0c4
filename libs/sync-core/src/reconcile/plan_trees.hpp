// Both trees of one plan, each with its entries listed once. The planner walks whole trees
// several times per plan; walking a list of entries lets the reads of many nodes overlap,
// where walking the map waits on each node for the link to the next one, which is slow once
// the trees no longer fit in the cache.
#pragma once

#include <vector>

#include "tirva/sync/item_tree.hpp"

namespace tirva::sync::reconcile {

// Views the trees: they must outlive it and stay unchanged meanwhile.
struct PlanTrees {
    using Entries = std::vector<const ItemTree::value_type*>;

    PlanTrees(const ItemTree& local_tree, const ItemTree& remote_tree);

    const ItemTree& local;
    const ItemTree& remote;
    Entries local_entries;  // in memory order
    Entries remote_entries;
};

}  // namespace tirva::sync::reconcile
