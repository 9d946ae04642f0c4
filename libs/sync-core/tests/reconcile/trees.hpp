// Short ways to write item trees in the reconcile tests.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include "tirva/sync/item_tree.hpp"

namespace tirva::sync::reconcile::testing {

// A folder has no content, so that field stays null. Without a parent the item sits at the root.
inline TreeNode folder(ItemId id, std::string name, std::optional<ItemId> parent = std::nullopt) {
    return TreeNode{std::move(id), std::move(name), std::move(parent), std::nullopt,
                    NodeKind::Folder};
}

// Files made with the defaults all share one hash and size, so pass these when contents must
// differ, or a null hash for an unknown one.
inline TreeNode file(ItemId id, std::string name, std::optional<ItemId> parent = std::nullopt,
                     std::optional<std::string> hash = "h", std::uint64_t size = 1) {
    return TreeNode{std::move(id), std::move(name), std::move(parent),
                    NodeContent{std::move(hash), size}, NodeKind::File};
}

inline ItemTree tree(std::initializer_list<TreeNode> nodes) {
    ItemTree built;
    for (const TreeNode& node : nodes) built.insert(node);
    return built;
}

}  // namespace tirva::sync::reconcile::testing
