#include "tirva/sync/reconcile/final_layout.hpp"

namespace tirva::sync::reconcile {

FinalLayout FinalLayout::local_side(const std::vector<Resolution>& resolutions,
                                    const ItemTree& local, const ItemTree& remote) {
    FinalLayout layout(local, remote);
    for (const Resolution& resolution : resolutions) {
        if (std::holds_alternative<RestoreLocal>(resolution) ||
            std::holds_alternative<ApplyRemoteCreate>(resolution)) {
            layout.brought_in_.insert(resolution_id(resolution));
        } else if (std::holds_alternative<ApplyRemoteDelete>(resolution)) {
            layout.deleted_.insert(resolution_id(resolution));
        }
    }
    layout.moves_ = merge_moves(resolutions).remote;
    return layout;
}

FinalLayout FinalLayout::server_side(const std::vector<Resolution>& resolutions,
                                     const ItemTree& local, const ItemTree& remote) {
    FinalLayout layout(remote, local);
    for (const Resolution& resolution : resolutions) {
        if (std::holds_alternative<RestoreRemote>(resolution) ||
            std::holds_alternative<ApplyLocalCreate>(resolution)) {
            layout.brought_in_.insert(resolution_id(resolution));
        } else if (std::holds_alternative<ApplyLocalDelete>(resolution)) {
            layout.deleted_.insert(resolution_id(resolution));
        }
    }
    layout.moves_ = merge_moves(resolutions).local;
    return layout;
}

const TreeNode* FinalLayout::node(const ItemId& id) const {
    return item_tree_get(brought_in_.contains(id) ? other_ : own_, id);
}

std::optional<ItemId> FinalLayout::parent_of(const TreeNode& node) const {
    const auto move = moves_.find(node.id);
    if (move == moves_.end()) return node.parent;
    return parent_after(move->second.parent, node.parent);
}

bool FinalLayout::reparented(const ItemId& id) const {
    const auto move = moves_.find(id);
    return move != moves_.end() && !std::holds_alternative<ParentUnchanged>(move->second.parent);
}

void FinalLayout::for_each_node(const std::function<void(const TreeNode&)>& visit) const {
    for (const auto& [id, node] : own_) {
        if (!brought_in_.contains(id)) visit(node);
    }
    for (const ItemId& id : brought_in_) {
        if (const TreeNode* brought = item_tree_get(other_, id)) visit(*brought);
    }
}

}  // namespace tirva::sync::reconcile
