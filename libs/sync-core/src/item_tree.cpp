/*
 * Keeps tree nodes in a dense vector and finds them by id through a hash table with linear
 * probing. A slot holds the node's hash and its position plus one, 0 meaning free. Insert keeps
 * the table at most half full, so a probe meets a free slot and ends; erase closes the gap in both
 * table and vector, which changes the order of the nodes. On top of this, path_of_item walks up
 * the parents to build a path, and diff_trees lists what differs between two trees.
 */
#include "tirva/sync/item_tree.hpp"

#include <algorithm>
#include <functional>
#include <stdexcept>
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

ItemTree::ItemTree(std::initializer_list<TreeNode> nodes) {
    reserve(nodes.size());
    // Of several nodes with the same id the last one stays.
    for (const TreeNode& node : nodes) insert(node);
}

// Returns the slot that holds `id`, or the free slot where it would go. The table must not be
// empty. Its size is a power of two, so the mask picks the home slot: in 16 slots, hash 37 starts
// at 37 & 15 = 5.
std::size_t ItemTree::probe(std::string_view id, std::uint32_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.node == 0 || (slot.hash == hash && nodes_[slot.node - 1].id == id)) return at;
    }
}

const TreeNode* ItemTree::find(ItemIdKey id) const {
    // An empty tree may have no slots at all, and probe() needs some.
    if (nodes_.empty()) return nullptr;
    const Slot& slot = slots_[probe(id, hash_of(id))];
    return slot.node == 0 ? nullptr : &nodes_[slot.node - 1];
}

const TreeNode& ItemTree::at(ItemIdKey id) const {
    const TreeNode* node = find(id);
    if (node == nullptr) throw std::out_of_range("no item " + std::string(id) + " in the tree");
    return *node;
}

TreeNode& ItemTree::at(ItemIdKey id) { return const_cast<TreeNode&>(std::as_const(*this).at(id)); }

TreeNode* ItemTree::find(ItemIdKey id) {
    return const_cast<TreeNode*>(std::as_const(*this).find(id));
}

void ItemTree::reserve(std::size_t count) {
    nodes_.reserve(count);
    // At least two slots per node, in a power of two: a count of 20 passes 16 and 32 and settles
    // on 64. The table never shrinks here.
    std::size_t slot_count = 16;
    while (slot_count < 2 * count) slot_count *= 2;
    if (slot_count > slots_.size()) rehash(slot_count);
}

void ItemTree::rehash(std::size_t slot_count) {
    slots_.assign(slot_count, Slot{});
    const std::size_t mask = slot_count - 1;
    for (std::size_t index = 0; index < nodes_.size(); ++index) {
        const std::uint32_t hash = hash_of(nodes_[index].id);
        // The ids in the vector are distinct, so the first free slot will do and no ids need
        // comparing.
        std::size_t at = hash & mask;
        while (slots_[at].node != 0) at = (at + 1) & mask;
        slots_[at] = Slot{.node = static_cast<std::uint32_t>(index + 1), .hash = hash};
    }
}

std::optional<TreeNode> ItemTree::insert(TreeNode node) {
    // Grows before the slot is looked up, because a rehash would leave the reference stale. With 8
    // nodes in 16 slots, the ninth calls reserve(16), which makes 32 slots.
    if (2 * (nodes_.size() + 1) > slots_.size()) {
        reserve(std::max<std::size_t>(nodes_.size() + 1, 2 * nodes_.size()));
    }
    const std::uint32_t hash = hash_of(node.id);
    Slot& slot = slots_[probe(node.id, hash)];
    // A known id keeps its position; the node it had goes back to the caller.
    if (slot.node != 0) return std::exchange(nodes_[slot.node - 1], std::move(node));
    nodes_.push_back(std::move(node));
    slot = Slot{.node = static_cast<std::uint32_t>(nodes_.size()), .hash = hash};
    return std::nullopt;
}

bool ItemTree::erase(ItemIdKey id) {
    if (nodes_.empty()) return false;
    const std::size_t at = probe(id, hash_of(id));
    const std::uint32_t removed = slots_[at].node;
    if (removed == 0) return false;
    free_slot(at);
    // The last node takes the removed one's position, and its slot follows it.
    const auto last = static_cast<std::uint32_t>(nodes_.size());
    if (removed != last) {
        // Looked up after free_slot(), which may have moved this slot, and before the node itself
        // moves, since probe() compares ids at the positions the slots name.
        Slot& moved = slots_[probe(nodes_.back().id, hash_of(nodes_.back().id))];
        moved.node = removed;
        nodes_[removed - 1] = std::move(nodes_.back());
    }
    nodes_.pop_back();
    return true;
}

// Empties a slot without cutting a probe run, as a look-up stops at the first free slot. Later
// entries of the run are pulled back: with homes 3, 3 and 4 in slots 3, 4 and 5, freeing slot 3
// moves the second entry to 3 and the third to 4, and slot 5 is the one cleared.
void ItemTree::free_slot(std::size_t at) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t next = (at + 1) & mask; slots_[next].node != 0; next = (next + 1) & mask) {
        // A slot may move back to `at` unless its own home lies after `at` on the way to it.
        const std::size_t home = slots_[next].hash & mask;
        // The second form is for a run that wraps past the end: in 16 slots with `at` 14 and
        // `next` 1, homes 15, 0 and 1 lie between, and such an entry must stay.
        const bool home_between =
            at <= next ? (at < home && home <= next) : (at < home || home <= next);
        if (!home_between) {
            slots_[at] = slots_[next];
            at = next;
        }
    }
    slots_[at] = Slot{};
}

bool ItemTree::operator==(const ItemTree& other) const {
    // Ids are distinct within a tree, so with equal sizes one direction of comparing is enough;
    // the order of the nodes does not matter.
    if (size() != other.size()) return false;
    return std::ranges::all_of(nodes_, [&](const TreeNode& node) {
        const TreeNode* same = other.find(node.id);
        return same != nullptr && *same == node;
    });
}

const TreeNode* item_tree_get(const ItemTree& tree, const ItemId& id) { return tree.find(id); }

std::optional<TreeNode> item_tree_insert(ItemTree& tree, TreeNode node) {
    return tree.insert(std::move(node));
}

// Prefers the id the tree already holds to building a new one from the text.
ItemId shared_id(const ItemTree& tree, std::string_view id) {
    const TreeNode* node = tree.find(id);
    return node != nullptr ? node->id : ItemId(id);
}

std::expected<std::string, PlanError> path_of_item(const ItemTree& tree, const ItemId& id) {
    return path_of_item([&tree](const ItemId& wanted) { return item_tree_get(tree, wanted); }, id);
}

// Collects pointers to the names from the item up to its topmost ancestor, then joins them in
// reverse. The nodes that `lookup` returns must stay in place during the walk, and the same id
// must give the same pointer, as cycles are found by comparing pointers.
std::expected<std::string, PlanError> path_of_item(const NodeLookup& lookup, const ItemId& id) {
    const TreeNode* node = lookup(id);
    if (node == nullptr) return std::unexpected(PlanError::not_found(id));

    // Room for the names of a usual depth at once, rather than growing one name at a time.
    std::vector<const NodeName*> names;
    names.reserve(8);
    names.push_back(&node->name);
    // A cycle brings the walk back to a node it saved; the saved node moves on after 1, 2, 4...
    // steps, so a cycle is found within a few rounds of it, without a set of visited nodes.
    const TreeNode* saved = node;
    std::size_t steps_since_saved = 0;
    std::size_t steps_to_next_save = 1;
    while (node->parent) {
        const ItemId& parent_id = *node->parent;
        const TreeNode* parent = lookup(parent_id);
        if (parent == nullptr) {
            // Names the node whose parent is missing, which may be an ancestor of the item asked
            // for.
            return std::unexpected(PlanError::missing_parent_of(node->id, parent_id));
        }
        // For parents A to B, B to C and C to B, the walk from A saves B after one step, goes on
        // to C, and meets B again here. A node that is its own parent is caught at the first step.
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
    // Names c, b, a become "a/b/c", without a leading slash.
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
    // Contents count as the same only when both hashes are known; with either one unknown, the
    // item is reported as changed.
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

// The first pass goes over `base` and records removed and changed items; the second adds those
// found only in `other`. An unchanged item gets no entry.
ItemDeltas diff_trees(const ItemTree& base, const ItemTree& other) {
    ItemDeltas deltas;
    // A tree compared with itself needs no look-up (its files of unknown hash still count as
    // changed).
    const bool itself = &base == &other;
    std::size_t found_in_other = 0;
    for (const TreeNode& base_node : base) {
        const ItemId& id = base_node.id;
        const TreeNode* other_node = itself ? &base_node : other.find(id);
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
    // Ids are distinct, so the count proves it: if `base` has 5 items, one of them removed, and
    // `other` has 4, all 4 were found and the second pass is skipped.
    if (found_in_other == other.size()) return deltas;  // `other` holds nothing new
    for (const TreeNode& other_node : other) {
        const ItemId& id = other_node.id;
        if (base.contains(id)) continue;
        ItemDelta delta;
        delta.name = other_node.name;
        // There is no old parent to compare with, so a new item always carries its place, even at
        // the root.
        delta.parent = placement(other_node);
        delta.content = other_node.content;
        deltas.emplace(id, std::move(delta));
    }
    return deltas;
}

}  // namespace tirva::sync
