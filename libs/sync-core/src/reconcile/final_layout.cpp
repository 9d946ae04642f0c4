#include "final_layout.hpp"

namespace tirva::sync::reconcile {

namespace {

// Which resolutions bring an item to one side, and which delete it there.
template <typename Restore, typename Create, typename Delete>
void sort_out(const std::vector<Resolution>& resolutions,
              std::unordered_set<std::string_view>& brought_in,
              std::unordered_set<std::string_view>& deleted) {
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
                                    const PlanTrees& trees) {
    FinalLayout layout(trees.local, trees.local_entries, trees.remote);
    sort_out<RestoreLocal, ApplyRemoteCreate, ApplyRemoteDelete>(resolutions, layout.brought_in_,
                                                                 layout.deleted_);
    layout.moves_ = merge_remote_moves(resolutions);
    return layout;
}

FinalLayout FinalLayout::server_side(const std::vector<Resolution>& resolutions,
                                     const PlanTrees& trees) {
    FinalLayout layout(trees.remote, trees.remote_entries, trees.local);
    sort_out<RestoreRemote, ApplyLocalCreate, ApplyLocalDelete>(resolutions, layout.brought_in_,
                                                                layout.deleted_);
    layout.moves_ = merge_local_moves(resolutions);
    return layout;
}

const TreeNode* FinalLayout::node(const ItemId& id) const {
    return item_tree_get(brought_in_.contains(id) ? other_ : own_, id);
}

const PendingMove* FinalLayout::move_of(const ItemId& id) const { return moves_.find(id); }

const ItemId* FinalLayout::parent_of(const TreeNode& node) const {
    return parent_of(node, move_of(node.id));
}

const ItemId* FinalLayout::parent_of(const TreeNode& node, const PendingMove* move) {
    if (move == nullptr || move->parent == nullptr) return node.parent ? &*node.parent : nullptr;
    const auto* under = std::get_if<MovedUnder>(move->parent);
    return under == nullptr ? nullptr : &under->parent;
}

PlaceView FinalLayout::final_place(const TreeNode& node, const std::string* name) const {
    const PendingMove* move = move_of(node.id);
    if (name == nullptr) name = move != nullptr && move->name != nullptr ? move->name : &node.name;
    return PlaceView{.parent = parent_of(node, move), .name = *name};
}

bool FinalLayout::reparented(const ItemId& id) const {
    const PendingMove* move = move_of(id);
    return move != nullptr && move->parent != nullptr;
}

void FinalLayout::for_each_node(const std::function<void(const TreeNode&)>& visit) const {
    for (const auto* entry : own_entries_) {
        if (!brought_in_.contains(entry->first)) visit(entry->second);
    }
    for (const std::string_view id : brought_in_) {
        if (const TreeNode* brought = item_tree_get(other_, ItemId(id))) visit(*brought);
    }
}

}  // namespace tirva::sync::reconcile
