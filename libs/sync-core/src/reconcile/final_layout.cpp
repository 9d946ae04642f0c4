/*
 * Turns a list of resolutions into tables indexed by id number, then answers where each item ends
 * up on one side. sort_out fills the tables once, from the factory functions; afterwards node
 * picks the tree an item comes from, and parent_of and final_place lay the moves over that node
 * without changing it. Deletions are only recorded: node and for_each_node still give deleted
 * items, so a caller that wants them gone must ask deleted.
 */
#include "final_layout.hpp"

namespace tirva::sync::reconcile {

FinalLayout::FinalLayout(const IdRanks& ids, bool local)
    : ids_(ids),
      local_(local),
      brought_in_(ids.size(), 0),
      deleted_(ids.size(), 0),
      moves_(ids.size()) {}

// Which resolutions bring an item to this side, which delete it there and which move it.
template <typename Restore, typename Create, typename Delete, typename Move>
void FinalLayout::sort_out(const std::vector<Resolution>& resolutions) {
    const std::vector<IdRank> ranks = ids_.ranks_of(
        resolutions.size(),
        [&](std::size_t i) -> const ItemId& { return resolution_id(resolutions[i]); });
    for (std::size_t i = 0; i < resolutions.size(); ++i) {
        const Resolution& resolution = resolutions[i];
        const IdRank rank = ranks[i];
        // The tables have no slot for an id that has no number.
        if (rank == kNoRank) continue;
        if (const auto* move = std::get_if<Move>(&resolution)) {
            merge_into(moves_[rank], *move);
        } else if (std::holds_alternative<Restore>(resolution) ||
                   std::holds_alternative<Create>(resolution)) {
            // Tested before the flag is set, so an id brought in by two resolutions is listed, and
            // later visited, once.
            if (brought_in_[rank] == 0) brought_list_.push_back(rank);
            brought_in_[rank] = 1;
        } else if (std::holds_alternative<Delete>(resolution)) {
            deleted_[rank] = 1;
        }
    }
}

FinalLayout FinalLayout::local_side(const std::vector<Resolution>& resolutions,
                                    const PlanTrees& trees) {
    FinalLayout layout(trees.ids, true);
    layout.sort_out<RestoreLocal, ApplyRemoteCreate, ApplyRemoteDelete, ApplyRemoteMove>(
        resolutions);
    return layout;
}

FinalLayout FinalLayout::server_side(const std::vector<Resolution>& resolutions,
                                     const PlanTrees& trees) {
    FinalLayout layout(trees.ids, false);
    layout.sort_out<RestoreRemote, ApplyLocalCreate, ApplyLocalDelete, ApplyLocalMove>(resolutions);
    return layout;
}

const TreeNode* FinalLayout::node(IdRank rank) const {
    if (rank == kNoRank) return nullptr;
    // The item brought in is the other side's node.
    const bool own = brought_in_[rank] == 0;
    // On the local side an own item gives true == true, the local node, and a brought-in one false
    // == true, the remote node. On the server side local_ is false and both answers swap.
    return own == local_ ? ids_.local_node(rank) : ids_.remote_node(rank);
}

const ItemId* FinalLayout::parent_of(const TreeNode& node, IdRank rank) const {
    const PendingMove* move = rank == kNoRank ? nullptr : &move_of(rank);
    // A null parent field means the item keeps its node's parent. A set field that is not
    // MovedUnder means a move to the root, hence null below.
    if (move == nullptr || move->parent == nullptr) return node.parent ? &*node.parent : nullptr;
    const auto* under = std::get_if<MovedUnder>(move->parent);
    return under == nullptr ? nullptr : &under->parent;
}

PlaceView FinalLayout::final_place(const TreeNode& node, IdRank rank, const NodeName* name) const {
    // A name given by the caller wins over the name from a move, which wins over the node's own.
    if (name == nullptr) {
        const NodeName* moved_name = rank == kNoRank ? nullptr : move_of(rank).name;
        name = moved_name != nullptr ? moved_name : &node.name;
    }
    return PlaceView{.parent = parent_of(node, rank), .name = *name};
}

bool FinalLayout::reparented(const ItemId& id) const {
    const IdRank rank = ids_.rank_of(id);
    // True for a move to the root as well, false for a plain rename.
    return rank != kNoRank && move_of(rank).parent != nullptr;
}

void FinalLayout::for_each_node(const std::function<void(const TreeNode&, IdRank)>& visit) const {
    // The nodes come in memory order, their numbers and so their moves in no order: a node's
    // move, then the name it gives, are asked for some nodes ahead, so that these reads overlap.
    constexpr std::size_t kAhead = 8;
    const IdRanks::Entries& entries = local_ ? ids_.local_entries() : ids_.remote_entries();
    for (std::size_t k = 0; k < entries.size(); ++k) {
        // Entry 16 has its move fetched at k = 0; at k = 8 that move is read to fetch its name; at
        // k = 16 it is visited. The bounds checks are needed because entries is really read, not
        // just prefetched.
        if (k + 2 * kAhead < entries.size()) {
            __builtin_prefetch(&moves_[entries[k + 2 * kAhead].rank]);
        }
        if (k + kAhead < entries.size()) {
            if (const NodeName* name = moves_[entries[k + kAhead].rank].name) {
                __builtin_prefetch(name);
            }
        }
        const IdRanks::Entry& entry = entries[k];
        // An item brought in while this side's tree also holds it is skipped here and visited
        // below with the other side's node, so never twice.
        if (brought_in_[entry.rank] == 0) visit(entry.node(), entry.rank);
    }
    for (const IdRank rank : brought_list_) {
        if (const TreeNode* brought = node(rank)) visit(*brought, rank);
    }
}

}  // namespace tirva::sync::reconcile
