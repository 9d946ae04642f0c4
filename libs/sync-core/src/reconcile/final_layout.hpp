// Where each item will sit on one side once the plan has run: that side's tree, plus the items
// the plan brings over from the other side, with the moves the plan makes on that side.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "id_ranks.hpp"
#include "merged_moves.hpp"
#include "place.hpp"
#include "plan_trees.hpp"
#include "tirva/sync/item_tree.hpp"
#include "tirva/sync/reconcile/resolution.hpp"

namespace tirva::sync::reconcile {

// Views the resolutions and both trees: they must outlive it and stay unchanged meanwhile.
// What it knows is kept by id number (`IdRanks`); an id neither tree holds has no node.
class FinalLayout {
  public:
    // The local folder after the plan: the local tree, the remote nodes of `RestoreLocal` and
    // `ApplyRemoteCreate`, the server's moves; `ApplyRemoteDelete` deletes.
    static FinalLayout local_side(const std::vector<Resolution>& resolutions,
                                  const PlanTrees& trees);
    // The server after the plan: the remote tree, the local nodes of `RestoreRemote` and
    // `ApplyLocalCreate`, the local moves; `ApplyLocalDelete` deletes.
    static FinalLayout server_side(const std::vector<Resolution>& resolutions,
                                   const PlanTrees& trees);

    // The item's node on this side before the moves, or null when it is not there.
    const TreeNode* node(const ItemId& id) const { return node(ids_.rank_of(id)); }
    const TreeNode* node(IdRank rank) const;
    // The item's parent after this side's moves; null at the root. `rank` is the node's.
    const ItemId* parent_of(const TreeNode& node, IdRank rank) const;
    // Where the item sits after this side's moves, under `name` instead of its own when given.
    PlaceView final_place(const TreeNode& node, IdRank rank, const NodeName* name = nullptr) const;
    // Whether the plan deletes the item on this side.
    bool deleted(IdRank rank) const { return rank != kNoRank && deleted_[rank] != 0; }
    // Whether the plan moves the item to another parent on this side.
    bool reparented(const ItemId& id) const;
    // The numbers of the ids.
    const IdRanks& ids() const { return ids_; }

    // Calls `visit(node, rank)` for every item on this side.
    void for_each_node(const std::function<void(const TreeNode&, IdRank)>& visit) const;

  private:
    FinalLayout(const IdRanks& ids, bool local);

    template <typename Restore, typename Create, typename Delete, typename Move>
    void sort_out(const std::vector<Resolution>& resolutions);
    const PendingMove& move_of(IdRank rank) const { return moves_[rank]; }

    const IdRanks& ids_;
    bool local_;
    std::vector<char> brought_in_;      // by number
    std::vector<IdRank> brought_list_;  // the same, each once
    std::vector<char> deleted_;         // by number
    std::vector<PendingMove> moves_;    // by number; both fields null when it does not move
};

}  // namespace tirva::sync::reconcile
