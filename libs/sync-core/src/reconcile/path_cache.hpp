// Paths of items in a tree that does not change while it is used, each folder's path computed
// once: a plan asks for the path of many items under the same folders.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tirva/sync/item_tree.hpp"
#include "tree_overlay.hpp"

namespace tirva::sync::reconcile {

class PathCache {
  public:
    explicit PathCache(const TreeOverlay& tree) : tree_(tree) {}

    // As `tree.path_of(id)`, with the same errors.
    [[nodiscard]] std::expected<std::string, PlanError> path_of(const ItemId& id);

  private:
    // The folder's path, or null when it has none (the caller then asks the tree).
    const std::string* folder_path(const ItemId& id);

    const TreeOverlay& tree_;
    std::unordered_map<std::string_view, std::string> folder_paths_;
};

}  // namespace tirva::sync::reconcile
