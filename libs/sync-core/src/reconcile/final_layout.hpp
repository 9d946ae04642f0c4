// Where each item will sit on one side once the plan has run: that side's tree, plus the items
// the plan brings over from the other side, with the moves the plan makes on that side.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "merged_moves.hpp"
#include "place.hpp"
#include "plan_trees.hpp"
#include "tirva/sync/item_tree.hpp"
#include "tirva/sync/reconcile/resolution.hpp"

namespace tirva::sync::reconcile {

// Views the resolutions and both trees: they must outlive it and stay unchanged meanwhile.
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
    const TreeNode* node(const ItemId& id) const;
    // The item's parent after this side's moves; null at the root.
    const ItemId* parent_of(const TreeNode& node) const;
    // Where the item sits after this side's moves, under `name` instead of its own when given.
    PlaceView final_place(const TreeNode& node, const std::string* name = nullptr) const;
    // Whether the plan deletes the item on this side.
    bool deleted(const ItemId& id) const { return deleted_.contains(id); }
    // Whether the plan moves the item to another parent on this side.
    bool reparented(const ItemId& id) const;

    void for_each_node(const std::function<void(const TreeNode&)>& visit) const;

  private:
    FinalLayout(const ItemTree& own, const PlanTrees::Entries& own_entries, const ItemTree& other)
        : own_(own), own_entries_(own_entries), other_(other) {}

    const PendingMove* move_of(const ItemId& id) const;
    static const ItemId* parent_of(const TreeNode& node, const PendingMove* move);

    const ItemTree& own_;
    const PlanTrees::Entries& own_entries_;
    const ItemTree& other_;
    std::unordered_set<std::string_view> brought_in_;
    std::unordered_set<std::string_view> deleted_;
    MergedMoves moves_;
};

}  // namespace tirva::sync::reconcile
