#include "merged_moves.hpp"

namespace tirva::sync::reconcile {
namespace {

void merge_into(MergedMoves& moves, const ItemId& id, const std::optional<std::string>& name,
                const ParentChange& parent) {
    PendingMove& pending = moves[id];
    if (name) pending.name = name;
    if (!std::holds_alternative<ParentUnchanged>(parent)) pending.parent = parent;
}

}  // namespace

SideMoves merge_moves(const std::vector<Resolution>& resolutions) {
    SideMoves moves;
    for (const Resolution& resolution : resolutions) {
        if (const auto* remote = std::get_if<ApplyRemoteMove>(&resolution)) {
            merge_into(moves.remote, remote->id, remote->name, remote->parent);
        } else if (const auto* local = std::get_if<ApplyLocalMove>(&resolution)) {
            merge_into(moves.local, local->id, local->name, local->parent);
        }
    }
    return moves;
}

std::optional<ItemId> parent_after(const ParentChange& change,
                                   const std::optional<ItemId>& current) {
    if (std::holds_alternative<MovedToRoot>(change)) return std::nullopt;
    if (const auto* under = std::get_if<MovedUnder>(&change)) return under->parent;
    return current;
}

}  // namespace tirva::sync::reconcile
