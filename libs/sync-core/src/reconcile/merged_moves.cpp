#include "merged_moves.hpp"

#include <algorithm>

namespace tirva::sync::reconcile {
namespace {

// The resolutions of one kind, in their order.
template <typename Move>
std::vector<const Move*> moves_of(const std::vector<Resolution>& resolutions) {
    std::vector<const Move*> moves;
    for (const Resolution& resolution : resolutions) {
        if (const auto* move = std::get_if<Move>(&resolution)) moves.push_back(move);
    }
    return moves;
}

template <typename Move>
void merge_into(PendingMove& pending, const Move& move) {
    if (move.name) pending.name = &*move.name;
    if (!std::holds_alternative<ParentUnchanged>(move.parent)) pending.parent = &move.parent;
}

template <typename Move>
MergedMoves merge(const std::vector<Resolution>& resolutions) {
    const std::vector<const Move*> moves = moves_of<Move>(resolutions);
    MergedMoves merged;
    merged.reserve(moves.size());
    for (const Move* move : moves) merge_into(merged[move->id], *move);
    return merged;
}

template <typename Move>
std::vector<MergedMove> merge_by_id(const std::vector<Resolution>& resolutions) {
    std::vector<const Move*> moves = moves_of<Move>(resolutions);
    const auto id_of = [](const Move* move) -> const ItemId& { return move->id; };
    // Stable, so that of one item's resolutions the later still overrides the earlier.
    if (!std::ranges::is_sorted(moves, {}, id_of)) std::ranges::stable_sort(moves, {}, id_of);
    std::vector<MergedMove> merged;
    merged.reserve(moves.size());
    for (const Move* move : moves) {
        if (merged.empty() || merged.back().id != move->id) merged.push_back({move->id, {}});
        merge_into(merged.back().move, *move);
    }
    return merged;
}

}  // namespace

MergedMoves merge_remote_moves(const std::vector<Resolution>& resolutions) {
    return merge<ApplyRemoteMove>(resolutions);
}

MergedMoves merge_local_moves(const std::vector<Resolution>& resolutions) {
    return merge<ApplyLocalMove>(resolutions);
}

std::vector<MergedMove> remote_moves_by_id(const std::vector<Resolution>& resolutions) {
    return merge_by_id<ApplyRemoteMove>(resolutions);
}

std::vector<MergedMove> local_moves_by_id(const std::vector<Resolution>& resolutions) {
    return merge_by_id<ApplyLocalMove>(resolutions);
}

std::optional<ItemId> parent_after(const ParentChange& change,
                                   const std::optional<ItemId>& current) {
    if (std::holds_alternative<MovedToRoot>(change)) return std::nullopt;
    if (const auto* under = std::get_if<MovedUnder>(&change)) return under->parent;
    return current;
}

}  // namespace tirva::sync::reconcile
