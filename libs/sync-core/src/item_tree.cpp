#include "tirva/sync/item_tree.hpp"

#include <utility>
#include <vector>

#include "tirva/common/text.hpp"

namespace tirva::sync {

PlanError PlanError::cycle(ItemId item) { return {Kind::Cycle, std::move(item), {}}; }

PlanError PlanError::missing_parent_of(ItemId item, ItemId parent) {
    return {Kind::MissingParent, std::move(item), std::move(parent)};
}

PlanError PlanError::not_found(ItemId item) { return {Kind::NotFound, std::move(item), {}}; }

PlanError PlanError::resolution_missing(ItemId item) {
    return {Kind::ResolutionMissing, std::move(item), {}};
}

PlanError PlanError::resolution_no_content(ItemId item) {
    return {Kind::ResolutionNoContent, std::move(item), {}};
}

std::string PlanError::message() const {
    switch (kind) {
        case Kind::Cycle:
            return "cycle detected while walking ancestors of item " + item;
        case Kind::MissingParent:
            return "item " + item + " references missing parent " + missing_parent;
        case Kind::NotFound:
            return "item " + item + " not found in tree";
        case Kind::ResolutionMissing:
            return "resolution referenced item " + item + " missing from the expected tree";
        case Kind::ResolutionNoContent:
            return "resolution referenced item " + item + " with no content in the expected tree";
    }
    return {};
}

const TreeNode* item_tree_get(const ItemTree& tree, const ItemId& id) {
    const auto found = tree.find(id);
    return found == tree.end() ? nullptr : &found->second;
}

std::optional<TreeNode> item_tree_insert(ItemTree& tree, TreeNode node) {
    auto [slot, inserted] = tree.try_emplace(node.id);
    if (inserted) {
        slot->second = std::move(node);
        return std::nullopt;
    }
    return std::exchange(slot->second, std::move(node));
}

std::expected<std::string, PlanError> path_of_item(const ItemTree& tree, const ItemId& id) {
    return path_of_item([&tree](const ItemId& wanted) { return item_tree_get(tree, wanted); }, id);
}

std::expected<std::string, PlanError> path_of_item(const NodeLookup& lookup, const ItemId& id) {
    const TreeNode* node = lookup(id);
    if (node == nullptr) return std::unexpected(PlanError::not_found(id));

    std::vector<const std::string*> names{&node->name};
    // A cycle brings the walk back to a node it saved; the saved node moves on after 1, 2, 4...
    // steps, so a cycle is found within a few rounds of it, without a set of visited nodes.
    const TreeNode* saved = node;
    std::size_t steps_since_saved = 0;
    std::size_t steps_to_next_save = 1;
    while (node->parent) {
        const ItemId& parent_id = *node->parent;
        const TreeNode* parent = lookup(parent_id);
        if (parent == nullptr) {
            return std::unexpected(PlanError::missing_parent_of(node->id, parent_id));
        }
        if (parent == saved) return std::unexpected(PlanError::cycle(id));
        names.push_back(&parent->name);
        node = parent;
        if (++steps_since_saved == steps_to_next_save) {
            saved = node;
            steps_since_saved = 0;
            steps_to_next_save *= 2;
        }
    }

    std::string path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (name != names.rbegin()) path += '/';
        path += common::to_nfc(**name);
    }
    return path;
}

namespace {

// The content of `other` when it counts as changed against `base`.
std::optional<NodeContent> changed_content(const TreeNode& base, const TreeNode& other) {
    if (!other.content) return std::nullopt;
    if (base.content && base.content->hash && other.content->hash &&
        *base.content == *other.content) {
        return std::nullopt;
    }
    return other.content;
}

// Where `node` sits, as a change from anywhere else.
ParentChange placement(const TreeNode& node) {
    if (!node.parent) return MovedToRoot{};
    return MovedUnder{*node.parent};
}

ParentChange parent_change(const TreeNode& base, const TreeNode& other) {
    if (base.parent == other.parent) return ParentUnchanged{};
    return placement(other);
}

}  // namespace

ItemDeltas diff_trees(const ItemTree& base, const ItemTree& other) {
    ItemDeltas deltas;
    // A tree compared with itself needs no look-up (its files of unknown hash still count as
    // changed).
    const bool itself = &base == &other;
    std::size_t found_in_other = 0;
    for (const auto& [id, base_node] : base) {
        const TreeNode* other_node = itself ? &base_node : item_tree_get(other, id);
        ItemDelta delta;
        delta.in_base = true;
        if (other_node == nullptr) {
            delta.removed = true;
            deltas.emplace(id, std::move(delta));
            continue;
        }
        ++found_in_other;
        if (other_node->name != base_node.name) delta.name = other_node->name;
        delta.parent = parent_change(base_node, *other_node);
        delta.content = changed_content(base_node, *other_node);
        if (delta.name || delta.content || !std::holds_alternative<ParentUnchanged>(delta.parent)) {
            deltas.emplace(id, std::move(delta));
        }
    }
    if (found_in_other == other.size()) return deltas;  // `other` holds nothing new
    for (const auto& [id, other_node] : other) {
        if (base.contains(id)) continue;
        ItemDelta delta;
        delta.name = other_node.name;
        delta.parent = placement(other_node);
        delta.content = other_node.content;
        deltas.emplace(id, std::move(delta));
    }
    return deltas;
}

}  // namespace tirva::sync
