// A tree with the changes a plan makes to it, without a copy of the whole tree: the nodes the
// plan changes are kept beside the base tree, and the nodes it brings over from another tree
// are seen where they are. Those trees must outlive the overlay and stay unchanged meanwhile.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <string>

#include "flat_index.hpp"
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
    // A changed or added node: a copy the overlay owns, or a node of another tree.
    struct Changed {
        const TreeNode* node = nullptr;
        TreeNode* owned = nullptr;
    };

    // Counts the item when the tree lacks it so far.
    void count_if_new(const ItemId& id);
    // Keeps the copy; gives the copy, whose id views stay valid while the overlay lives.
    TreeNode& own(TreeNode node);

    const ItemTree* base_;
    std::deque<TreeNode> copies_;  // every copy made, in place while the overlay lives
    IdIndex<Changed> changed_;     // by id, viewing the id of a copy or of another tree's node
    std::size_t added_ = 0;        // items the base lacks
};

}  // namespace tirva::sync::reconcile
