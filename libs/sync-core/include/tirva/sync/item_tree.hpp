// One view of the synced items (base, remote or local) as a tree of stable ids, so that a rename
// or a move is a change of one item's name or parent; and how a view differs from the base.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tirva/sync/content_hash.hpp"
#include "tirva/sync/item_id.hpp"
#include "tirva/sync/shared_text.hpp"
#include "tirva/sync/vocabulary.hpp"

namespace tirva::sync {

struct NodeContent {
    std::optional<ContentHash> hash;  // absent when the view does not know it
    std::uint64_t size = 0;

    bool operator==(const NodeContent&) const = default;
};

// An item's own name, as the server, the store or the scan gave it: copies share one text, so
// that views and plans naming an item share its name. Names compare byte by byte; NFC is
// applied where paths and places are formed.
struct NodeNameTag {
    static constexpr const char* too_long = "node name too long";
    static constexpr bool keeps_hash = false;
    static constexpr bool converts_to_string = true;
};
using NodeName = SharedText<NodeNameTag>;

struct TreeNode {
    ItemId id;
    NodeName name;                       // the item's own name, without '/'
    std::optional<ItemId> parent;        // absent for an item directly under the sync root
    std::optional<NodeContent> content;  // absent exactly for a folder
    NodeKind kind = NodeKind::File;

    bool operator==(const TreeNode&) const = default;
};

// Nodes keyed by their id, side by side in one array with an index of their positions, so that
// a walk over a tree reads forward and each id is stored once. No order: consumers that need
// one sort the ids. Adding or removing a node may move the others (pointers to nodes last until
// the tree next changes).
class ItemTree {
  public:
    using iterator = std::vector<TreeNode>::iterator;
    using const_iterator = std::vector<TreeNode>::const_iterator;

    ItemTree() = default;
    ItemTree(std::initializer_list<TreeNode> nodes);

    // The node stored under `id`, or null. A node's id must not be changed through the pointer.
    const TreeNode* find(ItemIdKey id) const;
    TreeNode* find(ItemIdKey id);
    bool contains(ItemIdKey id) const { return find(id) != nullptr; }
    // The node stored under `id`; throws `std::out_of_range` when there is none.
    const TreeNode& at(ItemIdKey id) const;
    TreeNode& at(ItemIdKey id);

    // Stores `node` under its id; gives the node it replaced, if any.
    std::optional<TreeNode> insert(TreeNode node);
    // Removes the node stored under `id`; false when there is none.
    bool erase(ItemIdKey id);
    // Room for `count` nodes without moving them.
    void reserve(std::size_t count);
    // Gives back the room kept for nodes not yet added.
    void shrink_to_fit() { nodes_.shrink_to_fit(); }

    std::size_t size() const { return nodes_.size(); }
    bool empty() const { return nodes_.empty(); }
    // Every node, in no particular order. Ids must not be changed through these.
    iterator begin() { return nodes_.begin(); }
    iterator end() { return nodes_.end(); }
    const_iterator begin() const { return nodes_.begin(); }
    const_iterator end() const { return nodes_.end(); }

    // The same nodes under the same ids, in whatever order.
    bool operator==(const ItemTree& other) const;

  private:
    // A place in the index: the node's position plus one (0 for a free slot) and the low bits of
    // its id's hash, which spare most comparisons of ids.
    struct Slot {
        std::uint32_t node = 0;
        std::uint32_t hash = 0;
    };

    static std::uint32_t hash_of(ItemIdKey id) { return static_cast<std::uint32_t>(id.hash()); }
    // The slot holding `id`, or the free slot where it would go.
    std::size_t probe(std::string_view id, std::uint32_t hash) const;
    void rehash(std::size_t slot_count);
    // Empties the slot and moves later slots of its run back, so that no probe stops early.
    void free_slot(std::size_t at);

    std::vector<TreeNode> nodes_;
    std::vector<Slot> slots_;  // a power of two in size, at most half used
};

// Where a view put an item, compared with the base.
struct ParentUnchanged {
    bool operator==(const ParentUnchanged&) const = default;
};
struct MovedToRoot {
    bool operator==(const MovedToRoot&) const = default;
};
struct MovedUnder {
    ItemId parent;
    bool operator==(const MovedUnder&) const = default;
};
using ParentChange = std::variant<ParentUnchanged, MovedToRoot, MovedUnder>;

// How one view differs from the base for one item.
struct ItemDelta {
    std::optional<NodeName> name;        // the view's name when it differs
    ParentChange parent;                 // ParentUnchanged when equal
    std::optional<NodeContent> content;  // the view's content when it counts as changed;
                                         // for an item not in the base, absent means a folder
    bool in_base = false;
    bool removed = false;  // in the base, not in the view

    bool operator==(const ItemDelta&) const = default;
};

using ItemDeltas = std::unordered_map<ItemId, ItemDelta, ItemIdHash, std::equal_to<>>;

// Why a path cannot be resolved or a plan cannot be built.
struct PlanError {
    enum class Kind { Cycle, MissingParent, NotFound, ResolutionMissing, ResolutionNoContent };

    Kind kind;
    ItemId item;
    ItemId missing_parent;  // MissingParent only

    static PlanError cycle(ItemId item);
    static PlanError missing_parent_of(ItemId item, ItemId parent);
    static PlanError not_found(ItemId item);
    static PlanError resolution_missing(ItemId item);
    static PlanError resolution_no_content(ItemId item);

    std::string message() const;
    bool operator==(const PlanError&) const = default;
};

// The node stored under `id`, or null.
const TreeNode* item_tree_get(const ItemTree& tree, const ItemId& id);

// Stores `node` under its id; gives the node it replaced, if any.
std::optional<TreeNode> item_tree_insert(ItemTree& tree, TreeNode node);

// The id of that text: the id of `tree`'s node when it holds one (no copy of the text), else a
// new one.
ItemId shared_id(const ItemTree& tree, std::string_view id);

// The item's relative path in `tree`: its ancestors' names and its own, each in NFC, joined
// with '/'. Fails with NotFound, Cycle (of `id`) or MissingParent; never loops.
[[nodiscard]] std::expected<std::string, PlanError> path_of_item(const ItemTree& tree,
                                                                 const ItemId& id);

// Finds the node of an id in some view of a tree, or null.
using NodeLookup = std::function<const TreeNode*(const ItemId&)>;

// As above, for a tree seen through `lookup`.
[[nodiscard]] std::expected<std::string, PlanError> path_of_item(const NodeLookup& lookup,
                                                                 const ItemId& id);

// One entry for every item whose name, parent or content differs between `base` and `other`,
// that `other` lacks, or that only `other` has.
ItemDeltas diff_trees(const ItemTree& base, const ItemTree& other);

}  // namespace tirva::sync
