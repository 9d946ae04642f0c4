// Keeps a folder that one side deleted while the other side adds, changes or moves something
// into it: deleting the folder would take that content with it.
#pragma once

#include <vector>

#include "plan_trees.hpp"
#include "tirva/sync/reconcile/resolution.hpp"

namespace tirva::sync::reconcile {

// Every folder that, once the plan has run, would hold on one side an item the plan keeps
// there is restored instead of deleted on that side, and so are its ancestors:
// `ApplyRemoteDelete` becomes `RestoreRemote`, `ApplyLocalDelete` becomes `RestoreLocal`.
// Returns whether any resolution changed.
bool restore_folders_with_kept_content(std::vector<Resolution>& resolutions,
                                       const PlanTrees& trees);

}  // namespace tirva::sync::reconcile
