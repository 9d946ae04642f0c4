/*
 * Decides whether an operation must be left out because an earlier one failed. `hold` collects a
 * failed scope's ids and places; `touches` then checks a later scope against them, climbing each
 * item's parents in both trees and comparing paths both ways.
 */
#include "held_back.hpp"

#include <algorithm>
#include <string_view>

namespace tirva::sync {
namespace {

// The '/' check keeps siblings apart: "docs/a" lies below "docs", but "docs2" does not.
bool lies_below(std::string_view path, std::string_view folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool related(std::string_view a, std::string_view b) {
    return a == b || lies_below(a, b) || lies_below(b, a);
}

}  // namespace

bool HeldBack::touches(const OpScope& scope, const ItemTree& local_tree,
                       const ItemTree& remote_tree) const {
    if (empty()) return false;
    const bool item_held = std::ranges::any_of(scope.ids, [&](const ItemId& id) {
        return at_or_below_held_item(id, local_tree) || at_or_below_held_item(id, remote_tree);
    });
    return item_held || std::ranges::any_of(scope.places, [&](const std::string& place) {
               return std::ranges::any_of(
                   places_, [&](const std::string& held) { return related(place, held); });
           });
}

void HeldBack::hold(const OpScope& scope) {
    ids_.insert(scope.ids.begin(), scope.ids.end());
    for (const auto& place : scope.places) {
        if (!place.empty()) places_.push_back(place);
    }
}

bool HeldBack::at_or_below_held_item(const ItemId& id, const ItemTree& tree) const {
    // Climbs from the item itself, so a held folder covers its whole subtree; an id the tree lacks
    // ends the climb.
    const ItemId* current = &id;
    // A parent chain is never longer than the tree; the bound guards against a cycle.
    for (std::size_t steps = 0; steps <= tree.size(); ++steps) {
        if (ids_.contains(*current)) return true;
        const TreeNode* node = item_tree_get(tree, *current);
        if (node == nullptr || !node->parent) return false;
        current = &*node->parent;
    }
    // Reached only when parents form a cycle holding no held id.
    return false;
}

}  // namespace tirva::sync
