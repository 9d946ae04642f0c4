/*
 * Lists the entries of both trees by pointer, sorted by address, for a plan to walk; the maps keep
 * owning them.
 */
#include "plan_trees.hpp"

#include <algorithm>
#include <functional>

namespace tirva::sync::reconcile {
namespace {

// In memory order, so that a walk reads forward.
PlanTrees::Entries entries_of(const ItemTree& tree) {
    PlanTrees::Entries entries;
    entries.reserve(tree.size());
    for (const auto& entry : tree) entries.push_back(&entry);
    // `std::less` orders pointers into separate nodes too, which a plain `<` does not promise.
    std::ranges::sort(entries, std::less<>{});
    return entries;
}

}  // namespace

PlanTrees::PlanTrees(const ItemTree& local_tree, const ItemTree& remote_tree)
    : local(local_tree),
      remote(remote_tree),
      local_entries(entries_of(local_tree)),
      remote_entries(entries_of(remote_tree)) {}

}  // namespace tirva::sync::reconcile
