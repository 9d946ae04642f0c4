/*
 * Gathers the moves of one kind and folds those of the same item into one `MergedMove`, giving a
 * list in id order with one entry per item. The moves are held by pointer, numbered in one batch,
 * sorted only when out of order and merged in one pass. The pointers reach into `resolutions`,
 * which must stay unchanged until then.
 */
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
std::vector<MergedMove> merge_by_id(const std::vector<Resolution>& resolutions,
                                    const IdRanks& ids) {
    struct Numbered {
        const Move* move;
        IdRank rank;
    };
    const std::vector<const Move*> found = moves_of<Move>(resolutions);
    const std::vector<IdRank> ranks =
        ids.ranks_of(found.size(), [&](std::size_t i) -> const ItemId& { return found[i]->id; });
    std::vector<Numbered> moves;
    moves.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) moves.push_back({found[i], ranks[i]});
    // By id: by number where both ids have one, which is the same order.
    const auto before = [](const Numbered& a, const Numbered& b) {
        // `kNoRank` can't stand in as a number here: ids without one would all tie, and the moves
        // of different items could end up interleaved.
        if (a.rank != kNoRank && b.rank != kNoRank) return a.rank < b.rank;
        return a.move->id < b.move->id;
    };
    // Stable, so that of one item's resolutions the later still overrides the earlier.
    if (!std::ranges::is_sorted(moves, before)) {
        // The counting sort needs every number below `ids.size()`, so a single id without one
        // sends the whole list to the comparison sort.
        if (std::ranges::none_of(ranks, [](IdRank rank) { return rank == kNoRank; })) {
            stable_sort_by_rank(moves, ids.size(), &Numbered::rank);
        } else {
            std::ranges::stable_sort(moves, before);
        }
    }
    std::vector<MergedMove> merged;
    merged.reserve(moves.size());
    for (const auto& [move, rank] : moves) {
        // An item's moves are now neighbours, so comparing with the last entry is enough: ids a,
        // a, b give two entries, the second a merged into the first.
        if (merged.empty() || merged.back().id != move->id) merged.push_back({move->id, rank, {}});
        merge_into(merged.back().move, *move);
    }
    return merged;
}

}  // namespace

std::vector<MergedMove> remote_moves_by_id(const std::vector<Resolution>& resolutions,
                                           const IdRanks& ids) {
    return merge_by_id<ApplyRemoteMove>(resolutions, ids);
}

std::vector<MergedMove> local_moves_by_id(const std::vector<Resolution>& resolutions,
                                          const IdRanks& ids) {
    return merge_by_id<ApplyLocalMove>(resolutions, ids);
}

// No value stands for the root. A change that is neither a move to the root nor one under a parent
// leaves `current` as the answer.
std::optional<ItemId> parent_after(const ParentChange& change,
                                   const std::optional<ItemId>& current) {
    if (std::holds_alternative<MovedToRoot>(change)) return std::nullopt;
    if (const auto* under = std::get_if<MovedUnder>(&change)) return under->parent;
    return current;
}

}  // namespace tirva::sync::reconcile
