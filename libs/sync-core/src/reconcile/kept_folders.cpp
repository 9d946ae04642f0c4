#include "kept_folders.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "final_layout.hpp"

namespace tirva::sync::reconcile {
namespace {

// The deleted ancestors, on one side after the plan, of the items the plan keeps there.
std::unordered_set<ItemId> deleted_ancestors_of_kept_items(const FinalLayout& layout) {
    std::unordered_set<ItemId> to_restore;
    std::unordered_set<std::string_view> walked;
    layout.for_each_node([&](const TreeNode& node) {
        if (layout.deleted(node.id)) return;
        auto parent = layout.parent_of(node);
        while (parent && !walked.contains(*parent)) {
            const TreeNode* ancestor = layout.node(*parent);
            if (ancestor == nullptr) break;
            walked.insert(ancestor->id);
            if (layout.deleted(ancestor->id)) to_restore.insert(ancestor->id);
            parent = layout.parent_of(*ancestor);
        }
    });
    return to_restore;
}

}  // namespace

bool restore_folders_with_kept_content(std::vector<Resolution>& resolutions,
                                       const PlanTrees& trees) {
    if (std::ranges::none_of(resolutions, [](const Resolution& resolution) {
            return std::holds_alternative<ApplyRemoteDelete>(resolution) ||
                   std::holds_alternative<ApplyLocalDelete>(resolution);
        })) {
        return false;
    }
    const auto keep_locally =
        deleted_ancestors_of_kept_items(FinalLayout::local_side(resolutions, trees));
    const auto keep_on_server =
        deleted_ancestors_of_kept_items(FinalLayout::server_side(resolutions, trees));

    bool changed = false;
    for (Resolution& resolution : resolutions) {
        if (const auto* remote_delete = std::get_if<ApplyRemoteDelete>(&resolution);
            remote_delete && keep_locally.contains(remote_delete->id)) {
            resolution = RestoreRemote{remote_delete->id};
            changed = true;
        } else if (const auto* local_delete = std::get_if<ApplyLocalDelete>(&resolution);
                   local_delete && keep_on_server.contains(local_delete->id)) {
            resolution = RestoreLocal{local_delete->id};
            changed = true;
        }
    }
    return changed;
}

}  // namespace tirva::sync::reconcile
