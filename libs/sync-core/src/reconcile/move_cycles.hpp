// Breaks move cycles across the two sides (A moved into B locally while B moved into A on the
// server), which no order of moves can carry out: the server's moves win.
#pragma once

#include <vector>

#include "final_layout.hpp"
#include "id_set.hpp"
#include "tirva/sync/item_tree.hpp"
#include "tirva/sync/reconcile/resolution.hpp"

namespace tirva::sync::reconcile {

// The parent cycles of one side's layout, each as the ids on it; every walk ends, whatever the
// parents.
std::vector<std::vector<ItemId>> parent_cycles(const FinalLayout& layout);

struct CycleRepair {
    bool changed = false;
    // Items on a cycle that holds no local move to undo (its move back had to wait): their
    // server moves must wait too.
    IdSet waiting;
};

// Finds the cycles among the items' parents once the plan has run, and turns the local moves
// of the items on them into `ApplyRemoteMove`s back to their place on the server. `local` must
// hold no parent cycle.
CycleRepair undo_local_moves_on_cycles(std::vector<Resolution>& resolutions,
                                       const PlanTrees& trees);

}  // namespace tirva::sync::reconcile
