#include "tree_overlay.hpp"

namespace tirva::sync::reconcile {

const TreeNode* TreeOverlay::get(const ItemId& id) const {
    if (!owned_.empty()) {
        if (const TreeNode* owned = item_tree_get(owned_, id)) return owned;
    }
    if (!borrowed_.empty()) {
        if (const auto found = borrowed_.find(id); found != borrowed_.end()) return found->second;
    }
    return item_tree_get(*base_, id);
}

TreeNode& TreeOverlay::edit(const ItemId& id) {
    if (const auto owned = owned_.find(id); owned != owned_.end()) return owned->second;
    const auto borrowed = borrowed_.find(id);
    TreeNode copy = borrowed != borrowed_.end() ? *borrowed->second : base_->at(id);
    if (borrowed != borrowed_.end()) borrowed_.erase(borrowed);
    return owned_.emplace(id, std::move(copy)).first->second;
}

void TreeOverlay::count_if_new(const ItemId& id) {
    if (!owned_.contains(id) && !borrowed_.contains(id) && !base_->contains(id)) ++added_;
}

void TreeOverlay::insert(TreeNode node) {
    count_if_new(node.id);
    borrowed_.erase(node.id);
    item_tree_insert(owned_, std::move(node));
}

void TreeOverlay::borrow(const TreeNode& node) {
    count_if_new(node.id);
    owned_.erase(node.id);
    borrowed_.insert_or_assign(node.id, &node);
}

std::expected<std::string, PlanError> TreeOverlay::path_of(const ItemId& id) const {
    return path_of_item([this](const ItemId& wanted) { return get(wanted); }, id);
}

}  // namespace tirva::sync::reconcile
