// A tree with the changes a plan makes to it, without a copy of the whole tree: the nodes the
// plan changes are kept beside the base tree, and the nodes it brings over from another tree
// are seen where they are. Those trees must outlive the overlay and stay unchanged meanwhile.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <string>
#include <vector>

#include "flat_index.hpp"
#include "id_ranks.hpp"
#include "tirva/sync/item_tree.hpp"

namespace tirva::sync::reconcile {

class TreeOverlay {
  public:
    explicit TreeOverlay(const ItemTree& base) : base_(&base) {}
    // The same over one tree of a plan, `base_nodes` being its nodes by id number (`IdRanks`):
    // an item with a number is found by it, without a lookup in the tree.
    TreeOverlay(const ItemTree& base, const IdRanks& ids,
                const std::vector<const TreeNode*>& base_nodes)
        : base_(&base), ids_(&ids), base_nodes_(&base_nodes), changed_by_rank_(ids.size()) {}

    // The item's node with the changes, or null when the tree lacks it. `rank` is the id's
    // number when the caller knows it, which spares its lookup; `kNoRank` when not.
    const TreeNode* get(const ItemId& id, IdRank rank = kNoRank) const;
    // The item's node to change; throws `std::out_of_range` when the tree lacks it.
    TreeNode& edit(const ItemId& id, IdRank rank = kNoRank);
    // Adds a copy of the node, or replaces the one with its id.
    void insert(TreeNode node);
    // Adds the node as it is in another tree, or replaces the one with its id.
    void borrow(const TreeNode& node);
    // How many items the tree holds.
    std::size_t size() const { return base_->size() + added_; }
    // The numbers of the plan's ids, or null when the overlay was made without them.
    const IdRanks* ids() const { return ids_; }

    // As `path_of_item` on the changed tree, with the same errors.
    [[nodiscard]] std::expected<std::string, PlanError> path_of(const ItemId& id,
                                                                IdRank rank = kNoRank) const;

  private:
    // A changed or added node: a copy the overlay owns, or a node of another tree.
    struct Changed {
        const TreeNode* node = nullptr;
        TreeNode* owned = nullptr;
    };

    // The item's number, or `kNoRank` (always without `ids_`).
    IdRank rank_of(const ItemId& id) const { return ids_ == nullptr ? kNoRank : ids_->rank_of(id); }
    // The same, `known` when it is not `kNoRank`.
    IdRank rank_of(const ItemId& id, IdRank known) const {
        return ids_ == nullptr || known == kNoRank ? rank_of(id) : known;
    }
    // The item's node in the base tree, or null.
    const TreeNode* base_node(const ItemId& id, IdRank rank) const;
    // The change of the item, or null when it has none.
    const Changed* changed(const ItemId& id, IdRank rank) const;
    // Counts the item when the tree lacks it so far.
    void count_if_new(const ItemId& id);
    // Keeps the copy of the item numbered `rank`; gives the copy, whose id views stay valid
    // while the overlay lives.
    TreeNode& own(TreeNode node, IdRank rank);

    const ItemTree* base_;
    std::deque<TreeNode> copies_;  // every copy made, in place while the overlay lives
    const IdRanks* ids_ = nullptr;
    const std::vector<const TreeNode*>* base_nodes_ = nullptr;  // by number, with `ids_`
    std::vector<Changed> changed_by_rank_;  // with `ids_`, for the items with a number
    IdIndex<Changed>
        changed_;            // the others by id, viewing the id of a copy or of another tree's node
    std::size_t added_ = 0;  // items the base lacks
};

}  // namespace tirva::sync::reconcile
