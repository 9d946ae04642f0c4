/*
 * Turns a folder's deletion into a restore when an item kept on that side would still lie below
 * it. Each side is laid out as the plan would leave it, and walks up from its kept items mark the
 * deleted folders they meet. Both sides are marked before the first resolution is rewritten.
 */
#include "kept_folders.hpp"

#include <algorithm>
#include <vector>

#include "final_layout.hpp"

namespace tirva::sync::reconcile {
namespace {

// The deleted ancestors, on one side after the plan, of the items the plan keeps there, marked
// by number.
std::vector<char> deleted_ancestors_of_kept_items(const FinalLayout& layout) {
    const IdRanks& ids = layout.ids();
    std::vector<char> to_restore(ids.size(), 0);
    std::vector<char> walked(ids.size(), 0);
    layout.for_each_node([&](const TreeNode& node, IdRank rank) {
        if (layout.deleted(rank)) return;
        const ItemId* parent = layout.parent_of(node, rank);
        while (parent) {
            const IdRank above = ids.rank_of(*parent);
            // Whatever lies above a walked folder was handled by an earlier walk. Stopping there
            // means each folder is passed once, and a loop of parents would end too.
            if (above == kNoRank || walked[above] != 0) break;
            const TreeNode* ancestor = layout.node(above);
            if (ancestor == nullptr) break;
            walked[above] = 1;
            // The walk goes on past a deleted folder: for a kept file in deleted b inside deleted
            // a, both are marked.
            if (layout.deleted(above)) to_restore[above] = 1;
            parent = layout.parent_of(*ancestor, above);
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

    const auto marked = [&](const std::vector<char>& marks, const ItemId& id) {
        const IdRank rank = trees.ids.rank_of(id);
        // `kNoRank` must be ruled out first, as it would index past the end of the marks.
        return rank != kNoRank && marks[rank] != 0;
    };
    bool changed = false;
    for (Resolution& resolution : resolutions) {
        if (const auto* remote_delete = std::get_if<ApplyRemoteDelete>(&resolution);
            remote_delete && marked(keep_locally, remote_delete->id)) {
            // The assignment replaces the alternative `remote_delete` points to, so that pointer
            // must not be read afterwards.
            resolution = RestoreRemote{remote_delete->id};
            changed = true;
        } else if (const auto* local_delete = std::get_if<ApplyLocalDelete>(&resolution);
                   local_delete && marked(keep_on_server, local_delete->id)) {
            resolution = RestoreLocal{local_delete->id};
            changed = true;
        }
    }
    return changed;
}

}  // namespace tirva::sync::reconcile
