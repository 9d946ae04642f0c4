#include "tree_overlay.hpp"

namespace tirva::sync::reconcile {

const TreeNode* TreeOverlay::get(const ItemId& id) const {
    if (!changed_.empty()) {
        if (const TreeNode* changed = item_tree_get(changed_, id)) return changed;
    }
    return item_tree_get(*base_, id);
}

TreeNode& TreeOverlay::edit(const ItemId& id) {
    if (const auto changed = changed_.find(id); changed != changed_.end()) return changed->second;
    return changed_.emplace(id, base_->at(id)).first->second;
}

void TreeOverlay::insert(TreeNode node) {
    if (!changed_.contains(node.id) && !base_->contains(node.id)) ++added_;
    item_tree_insert(changed_, std::move(node));
}

std::expected<std::string, PlanError> TreeOverlay::path_of(const ItemId& id) const {
    return path_of_item([this](const ItemId& wanted) { return get(wanted); }, id);
}

}  // namespace tirva::sync::reconcile
