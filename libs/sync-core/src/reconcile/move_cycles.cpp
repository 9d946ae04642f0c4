/*
 * Finds items whose planned parents form a loop and rewrites the resolutions so that the loop
 * opens. The final local layout is walked upwards from its parents to collect the cycles, and the
 * final server layout then tells which items on them a local move reparents. Those local moves are
 * replaced by moves back to the server's place; a cycle without one is handed back as items that
 * must wait.
 */
#include "move_cycles.hpp"

#include <algorithm>
#include <utility>

namespace tirva::sync::reconcile {

std::vector<std::vector<ItemId>> parent_cycles(const FinalLayout& layout) {
    const IdRanks& ids = layout.ids();
    // Each item on a cycle is the parent of the one before it: walks start from parents only.
    std::vector<IdRank> parents;
    std::vector<char> is_parent(ids.size(), 0);
    layout.for_each_node([&](const TreeNode& node, IdRank rank) {
        if (const ItemId* parent = layout.parent_of(node, rank)) {
            const IdRank parent_rank = ids.rank_of(*parent);
            if (parent_rank != kNoRank && is_parent[parent_rank] == 0) {
                is_parent[parent_rank] = 1;
                parents.push_back(parent_rank);
            }
        }
    });
    enum class Walk : char { No, InProgress, Done };
    std::vector<Walk> walked(ids.size(), Walk::No);
    std::vector<std::vector<ItemId>> cycles;
    for (const IdRank start : parents) {
        std::vector<std::pair<const TreeNode*, IdRank>> path;
        IdRank rank = start;
        const TreeNode* node = layout.node(rank);
        // The null test comes first because `rank` may be `kNoRank` here, which must not index
        // `walked`.
        while (node != nullptr && walked[rank] == Walk::No) {
            walked[rank] = Walk::InProgress;
            path.emplace_back(node, rank);
            const ItemId* parent = layout.parent_of(*node, rank);
            rank = parent ? ids.rank_of(*parent) : kNoRank;
            node = layout.node(rank);
        }
        // Meeting an item of this same walk closes a loop, and what the path holds before that
        // item only leads into it. With C under A, A under B and B under A, a walk from C has the
        // path C, A, B and comes back to A, so the cycle is A, B.
        if (node != nullptr && walked[rank] == Walk::InProgress) {
            std::vector<ItemId>& cycle = cycles.emplace_back();
            for (auto member =
                     std::ranges::find(path, rank, &std::pair<const TreeNode*, IdRank>::second);
                 member != path.end(); ++member) {
                cycle.push_back(member->first->id);
            }
        }
        // A later walk that runs into these items stops without reporting, so each cycle is listed
        // once.
        for (const auto& [visited, visited_rank] : path) walked[visited_rank] = Walk::Done;
    }
    return cycles;
}

namespace {

// A move back to where the server has the item.
ApplyRemoteMove back_to_server_place(const TreeNode& remote_node, const TreeNode* local_node) {
    ApplyRemoteMove move{remote_node.id, std::nullopt, MovedToRoot{}};
    // The resolutions being replaced may have held a rename as well, so the server's name is set
    // again unless the local item already has it.
    if (local_node == nullptr || local_node->name != remote_node.name) move.name = remote_node.name;
    if (remote_node.parent) move.parent = MovedUnder{*remote_node.parent};
    return move;
}

}  // namespace

CycleRepair undo_local_moves_on_cycles(std::vector<Resolution>& resolutions,
                                       const PlanTrees& trees) {
    const ItemTree& local = trees.local;
    const ItemTree& remote = trees.remote;
    CycleRepair repair{.changed = false, .waiting = IdSet(trees.ids)};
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
    IdSet to_undo(trees.ids);
    for (const std::vector<ItemId>& cycle :
         parent_cycles(FinalLayout::local_side(resolutions, trees))) {
        const auto undoable = [&](const ItemId& id) {
            return server.reparented(id) && item_tree_get(remote, id) != nullptr;
        };
        if (std::ranges::none_of(cycle, undoable)) {
            for (const ItemId& id : cycle) repair.waiting.insert(id);
            continue;
        }
        for (const ItemId& id : cycle) {
            if (undoable(id)) to_undo.insert(id);
        }
    }
    // Leaving here keeps `resolutions` untouched, as its elements are moved out below.
    if (to_undo.empty()) return repair;

    std::vector<Resolution> repaired;
    repaired.reserve(resolutions.size());
    IdSet undone(trees.ids);
    for (Resolution& resolution : resolutions) {
        const auto* local_move = std::get_if<ApplyLocalMove>(&resolution);
        if (local_move == nullptr || !to_undo.contains(local_move->id)) {
            repaired.push_back(std::move(resolution));
        } else if (undone.insert(local_move->id)) {
            // An item's rename and move can be two resolutions: the first becomes the move back,
            // in its position, and later ones are dropped because `insert` then yields false.
            repaired.emplace_back(back_to_server_place(*item_tree_get(remote, local_move->id),
                                                       item_tree_get(local, local_move->id)));
        }
    }
    resolutions = std::move(repaired);
    repair.changed = true;
    return repair;
}

}  // namespace tirva::sync::reconcile
