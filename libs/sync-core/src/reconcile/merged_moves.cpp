#include "merged_moves.hpp"

#include <algorithm>

namespace tirva::sync::reconcile {
namespace {

template <typename Move>
MergedMoves merge(const std::vector<Resolution>& resolutions) {
    MergedMoves moves;
    moves.reserve(static_cast<std::size_t>(std::ranges::count_if(
        resolutions, [](const Resolution& r) { return std::holds_alternative<Move>(r); })));
    for (const Resolution& resolution : resolutions) {
        const auto* move = std::get_if<Move>(&resolution);
        if (move == nullptr) continue;
        PendingMove& pending = moves[move->id];
        if (move->name) pending.name = &*move->name;
        if (!std::holds_alternative<ParentUnchanged>(move->parent)) pending.parent = &move->parent;
    }
    return moves;
}

}  // namespace

MergedMoves merge_remote_moves(const std::vector<Resolution>& resolutions) {
    return merge<ApplyRemoteMove>(resolutions);
}

MergedMoves merge_local_moves(const std::vector<Resolution>& resolutions) {
    return merge<ApplyLocalMove>(resolutions);
}

std::optional<ItemId> parent_after(const ParentChange& change,
                                   const std::optional<ItemId>& current) {
    if (std::holds_alternative<MovedToRoot>(change)) return std::nullopt;
    if (const auto* under = std::get_if<MovedUnder>(&change)) return under->parent;
    return current;
}

std::optional<ItemId> parent_after(const PendingMove& move, const std::optional<ItemId>& current) {
    return move.parent == nullptr ? current : parent_after(*move.parent, current);
}

}  // namespace tirva::sync::reconcile
