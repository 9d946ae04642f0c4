#include "move_cycles.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tirva::sync::reconcile {

std::vector<std::vector<ItemId>> parent_cycles(const FinalLayout& layout) {
    // Each item on a cycle is the parent of the one before it: walks start from parents only.
    std::unordered_set<std::string_view> parents;
    layout.for_each_node([&](const TreeNode& node) {
        if (const ItemId* parent = layout.parent_of(node)) parents.insert(*parent);
    });
    enum class Walk { InProgress, Done };
    std::unordered_map<std::string_view, Walk> walked;
    std::vector<std::vector<ItemId>> cycles;
    for (const std::string_view id : parents) {
        std::vector<const TreeNode*> path;
        const TreeNode* node = layout.node(ItemId(id));
        while (node != nullptr && !walked.contains(node->id)) {
            walked.emplace(node->id, Walk::InProgress);
            path.push_back(node);
            const auto parent = layout.parent_of(*node);
            node = parent ? layout.node(*parent) : nullptr;
        }
        if (node != nullptr && walked.at(node->id) == Walk::InProgress) {
            std::vector<ItemId>& cycle = cycles.emplace_back();
            for (auto member = std::ranges::find(path, node); member != path.end(); ++member) {
                cycle.push_back((*member)->id);
            }
        }
        for (const TreeNode* visited : path) walked[visited->id] = Walk::Done;
    }
    return cycles;
}

namespace {

// A move back to where the server has the item.
ApplyRemoteMove back_to_server_place(const TreeNode& remote_node, const TreeNode* local_node) {
    ApplyRemoteMove move{remote_node.id, std::nullopt, MovedToRoot{}};
    if (local_node == nullptr || local_node->name != remote_node.name) move.name = remote_node.name;
    if (remote_node.parent) move.parent = MovedUnder{*remote_node.parent};
    return move;
}

}  // namespace

CycleRepair undo_local_moves_on_cycles(std::vector<Resolution>& resolutions,
                                       const PlanTrees& trees) {
    const ItemTree& local = trees.local;
    const ItemTree& remote = trees.remote;
    CycleRepair repair;
    // The local tree has no cycle (refused before planning): only an item the server moves to
    // another folder or brings over can close one.
    if (std::ranges::none_of(resolutions, [](const Resolution& resolution) {
            const auto* move = std::get_if<ApplyRemoteMove>(&resolution);
            return (move != nullptr && !std::holds_alternative<ParentUnchanged>(move->parent)) ||
                   std::holds_alternative<RestoreLocal>(resolution) ||
                   std::holds_alternative<ApplyRemoteCreate>(resolution);
        })) {
        return repair;
    }
    const FinalLayout server = FinalLayout::server_side(resolutions, trees);
    std::unordered_set<ItemId> to_undo;
    for (std::vector<ItemId>& cycle : parent_cycles(FinalLayout::local_side(resolutions, trees))) {
        const auto undoable = [&](const ItemId& id) {
            return server.reparented(id) && item_tree_get(remote, id) != nullptr;
        };
        if (std::ranges::none_of(cycle, undoable)) {
            repair.waiting.insert(cycle.begin(), cycle.end());
            continue;
        }
        for (ItemId& id : cycle) {
            if (undoable(id)) to_undo.insert(std::move(id));
        }
    }
    if (to_undo.empty()) return repair;

    std::vector<Resolution> repaired;
    repaired.reserve(resolutions.size());
    std::unordered_set<ItemId> undone;
    for (Resolution& resolution : resolutions) {
        const auto* local_move = std::get_if<ApplyLocalMove>(&resolution);
        if (local_move == nullptr || !to_undo.contains(local_move->id)) {
            repaired.push_back(std::move(resolution));
        } else if (undone.insert(local_move->id).second) {
            repaired.emplace_back(back_to_server_place(*item_tree_get(remote, local_move->id),
                                                       item_tree_get(local, local_move->id)));
        }
    }
    resolutions = std::move(repaired);
    repair.changed = true;
    return repair;
}

}  // namespace tirva::sync::reconcile
