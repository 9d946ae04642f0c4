#include "final_layout.hpp"

namespace tirva::sync::reconcile {

namespace {

// Which resolutions bring an item to one side, and which delete it there.
template <typename Restore, typename Create, typename Delete>
void sort_out(const std::vector<Resolution>& resolutions, std::unordered_set<ItemId>& brought_in,
              std::unordered_set<ItemId>& deleted) {
    for (const Resolution& resolution : resolutions) {
        if (std::holds_alternative<Restore>(resolution) ||
            std::holds_alternative<Create>(resolution)) {
            brought_in.insert(resolution_id(resolution));
        } else if (std::holds_alternative<Delete>(resolution)) {
            deleted.insert(resolution_id(resolution));
        }
    }
}

}  // namespace

FinalLayout FinalLayout::local_side(const std::vector<Resolution>& resolutions,
                                    const ItemTree& local, const ItemTree& remote) {
    FinalLayout layout(local, remote);
    sort_out<RestoreLocal, ApplyRemoteCreate, ApplyRemoteDelete>(resolutions, layout.brought_in_,
                                                                 layout.deleted_);
    layout.moves_ = merge_moves(resolutions).remote;
    return layout;
}

FinalLayout FinalLayout::server_side(const std::vector<Resolution>& resolutions,
                                     const ItemTree& local, const ItemTree& remote) {
    FinalLayout layout(remote, local);
    sort_out<RestoreRemote, ApplyLocalCreate, ApplyLocalDelete>(resolutions, layout.brought_in_,
                                                                layout.deleted_);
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

const std::string& FinalLayout::name_of(const TreeNode& node) const {
    const auto move = moves_.find(node.id);
    if (move == moves_.end() || !move->second.name) return node.name;
    return *move->second.name;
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
