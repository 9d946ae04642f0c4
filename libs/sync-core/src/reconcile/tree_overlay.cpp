#include "tree_overlay.hpp"

namespace tirva::sync::reconcile {

const TreeNode* TreeOverlay::get(const ItemId& id) const {
    if (const Changed* changed = changed_.find(id)) return changed->node;
    return item_tree_get(*base_, id);
}

TreeNode& TreeOverlay::own(TreeNode node) {
    TreeNode& copy = copies_.emplace_back(std::move(node));
    Changed& changed = changed_[copy.id];
    changed = Changed{.node = &copy, .owned = &copy};
    return copy;
}

TreeNode& TreeOverlay::edit(const ItemId& id) {
    if (const Changed* changed = changed_.find(id)) {
        return changed->owned != nullptr ? *changed->owned : own(*changed->node);
    }
    return own(base_->at(id));
}

void TreeOverlay::count_if_new(const ItemId& id) {
    if (!changed_.contains(id) && !base_->contains(id)) ++added_;
}

void TreeOverlay::insert(TreeNode node) {
    count_if_new(node.id);
    own(std::move(node));
}

void TreeOverlay::borrow(const TreeNode& node) {
    count_if_new(node.id);
    changed_[node.id] = Changed{.node = &node, .owned = nullptr};
}

std::expected<std::string, PlanError> TreeOverlay::path_of(const ItemId& id) const {
    return path_of_item([this](const ItemId& wanted) { return get(wanted); }, id);
}

}  // namespace tirva::sync::reconcile
