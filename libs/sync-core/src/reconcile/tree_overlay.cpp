/*
 * Answers lookups from the plan's changes first and from the base tree for the rest, which stays
 * untouched. A change sits in a vector slot when its id has a number and in an id index otherwise,
 * so reads and writes must use the same rank for an id.
 */
#include "tree_overlay.hpp"

namespace tirva::sync::reconcile {

const TreeNode* TreeOverlay::base_node(const ItemId& id, IdRank rank) const {
    if (ids_ == nullptr) return item_tree_get(*base_, id);
    // Every item of the base tree has a number.
    return rank == kNoRank ? nullptr : (*base_nodes_)[rank];
}

const TreeOverlay::Changed* TreeOverlay::changed(const ItemId& id, IdRank rank) const {
    if (rank == kNoRank) return changed_.find(id);
    const Changed& changed = changed_by_rank_[rank];
    return changed.node != nullptr ? &changed : nullptr;
}

const TreeNode* TreeOverlay::get(const ItemId& id, IdRank known) const {
    const IdRank rank = rank_of(id, known);
    if (const Changed* change = changed(id, rank)) return change->node;
    return base_node(id, rank);
}

// A deque leaves its elements in place as it grows at the end, so earlier `Changed` pointers stay
// good.
TreeNode& TreeOverlay::own(TreeNode node, IdRank rank) {
    TreeNode& copy = copies_.emplace_back(std::move(node));
    (rank == kNoRank ? changed_[copy.id] : changed_by_rank_[rank]) =
        Changed{.node = &copy, .owned = &copy};
    return copy;
}

TreeNode& TreeOverlay::edit(const ItemId& id, IdRank known) {
    const IdRank rank = rank_of(id, known);
    if (const Changed* change = changed(id, rank)) {
        // A borrowed node belongs to another tree, so the first edit copies it and later ones
        // reuse that copy.
        return change->owned != nullptr ? *change->owned : own(*change->node, rank);
    }
    const TreeNode* node = base_node(id, rank);
    // `at` is there to throw for an item found in neither place.
    return own(node != nullptr ? *node : base_->at(id), rank);
}

void TreeOverlay::count_if_new(const ItemId& id) {
    const IdRank rank = rank_of(id);
    if (changed(id, rank) == nullptr && base_node(id, rank) == nullptr) ++added_;
}

void TreeOverlay::insert(TreeNode node) {
    // Comes before `own`: once stored, the id would be found and not counted.
    count_if_new(node.id);
    const IdRank rank = rank_of(node.id);
    own(std::move(node), rank);
}

void TreeOverlay::borrow(const TreeNode& node) {
    count_if_new(node.id);
    const IdRank rank = rank_of(node.id);
    (rank == kNoRank ? changed_[node.id] : changed_by_rank_[rank]) =
        Changed{.node = &node, .owned = nullptr};
}

std::expected<std::string, PlanError> TreeOverlay::path_of(const ItemId& id, IdRank rank) const {
    // `rank` belongs to `id` alone; other items on the path are looked up by their own ids.
    return path_of_item(
        [&](const ItemId& wanted) { return get(wanted, wanted == id ? rank : kNoRank); }, id);
}

}  // namespace tirva::sync::reconcile
