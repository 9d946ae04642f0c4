#include "path_cache.hpp"

#include <vector>

#include "tirva/common/text.hpp"

namespace tirva::sync::reconcile {
namespace {

void append_name(std::string& path, const TreeNode& node) {
    path += '/';
    path += common::to_nfc(node.name);
}

}  // namespace

std::expected<std::string, PlanError> PathCache::path_of(const ItemId& id) {
    const TreeNode* node = tree_.get(id);
    if (node == nullptr || !node->parent) return tree_.path_of(id);
    const std::string* parent_path = folder_path(*node->parent);
    if (parent_path == nullptr) return tree_.path_of(id);
    std::string path = *parent_path;
    append_name(path, *node);
    return path;
}

const std::string* PathCache::folder_path(const ItemId& id) {
    // Up to the nearest folder whose path is known, or the root.
    std::vector<const TreeNode*> unknown;
    const std::string* known = nullptr;
    for (const ItemId* next = &id; next != nullptr;) {
        if (const auto found = folder_paths_.find(*next); found != folder_paths_.end()) {
            known = &found->second;
            break;
        }
        const TreeNode* node = tree_.get(*next);
        // A missing parent, or a walk longer than the tree (a cycle): no path.
        if (node == nullptr || unknown.size() == tree_.size()) return nullptr;
        unknown.push_back(node);
        next = node->parent ? &*node->parent : nullptr;
    }
    // Then down again, keeping each path on the way.
    for (auto node = unknown.rbegin(); node != unknown.rend(); ++node) {
        std::string path;
        if (known != nullptr) {
            path = *known;
            append_name(path, **node);
        } else {
            path = common::to_nfc((*node)->name);
        }
        known = &folder_paths_.emplace((*node)->id, std::move(path)).first->second;
    }
    return known;
}

}  // namespace tirva::sync::reconcile
