// A tree with the changes a plan makes to it, without a copy of the whole tree: the nodes the
// plan changes are kept beside the base tree, and the nodes it brings over from another tree
// are seen where they are. Those trees must outlive the overlay and stay unchanged meanwhile.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tirva/sync/item_tree.hpp"

namespace tirva::sync::reconcile {

class TreeOverlay {
  public:
    explicit TreeOverlay(const ItemTree& base) : base_(&base) {}

    // The item's node with the changes, or null when the tree lacks it.
    const TreeNode* get(const ItemId& id) const;
    // The item's node to change; throws `std::out_of_range` when the tree lacks it.
    TreeNode& edit(const ItemId& id);
    // Adds a copy of the node, or replaces the one with its id.
    void insert(TreeNode node);
    // Adds the node as it is in another tree, or replaces the one with its id.
    void borrow(const TreeNode& node);
    // How many items the tree holds.
    std::size_t size() const { return base_->size() + added_; }

    // As `path_of_item` on the changed tree, with the same errors.
    [[nodiscard]] std::expected<std::string, PlanError> path_of(const ItemId& id) const;

  private:
    // Counts the item when the tree lacks it so far.
    void count_if_new(const ItemId& id);

    const ItemTree* base_;
    ItemTree owned_;  // changed or added nodes, by id
    std::unordered_map<std::string_view, const TreeNode*> borrowed_;  // by id, unless owned
    std::size_t added_ = 0;                                           // items the base lacks
};

}  // namespace tirva::sync::reconcile
