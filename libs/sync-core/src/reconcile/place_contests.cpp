/*
 * Works out where items end up on each side and reports the places that several of them would
 * hold. One walk over a side's final layout serves both public functions, with conflicted files
 * and given names applied on the way. The contest search first sorts views by hash, then builds
 * and groups only the places whose hash repeats, and last ranks the items of each group to choose
 * a keeper.
 */
#include "place_contests.hpp"

#include <algorithm>
#include <functional>
#include <tuple>
#include <vector>

#include "final_layout.hpp"
#include "spread_sort.hpp"

namespace tirva::sync::reconcile {
namespace {

// The items of `ids` that `wanted` holds, marked by number.
std::vector<char> marked(const IdRanks& ids, const std::vector<ItemId>& wanted) {
    // With nothing wanted the result is empty rather than all zeros, so a reader must test for
    // that before indexing by number.
    std::vector<char> marks(wanted.empty() ? 0 : ids.size(), 0);
    for (const ItemId& id : wanted) {
        const IdRank rank = ids.rank_of(id);
        // An id without a number has no slot to mark and is passed over.
        if (rank != kNoRank) marks[rank] = 1;
    }
    return marks;
}

void visit_side(const FinalLayout& layout, const std::vector<char>& conflicted,
                const GivenNames& given,
                const std::function<void(const ItemId&, PlaceView)>& visit) {
    const IdRanks& ids = layout.ids();
    layout.for_each_node([&](const TreeNode& node, IdRank rank) {
        // An item deleted on this side holds no place, so it cannot take part in a contest.
        if (layout.deleted(rank)) return;
        const NodeName* given_name = given.find(rank);
        if (!conflicted.empty() && conflicted[rank] != 0) {
            // The server's version is written at its server place.
            const TreeNode* server_node = ids.remote_node(rank);
            // Without a server node there is no server place to report, and the file is left out
            // of the walk.
            if (server_node == nullptr) return;
            // The view points into the server's node, with a null parent at the root; a given name
            // still wins over the server's name.
            visit(node.id,
                  PlaceView{.parent = server_node->parent ? &*server_node->parent : nullptr,
                            .name = given_name != nullptr ? *given_name : server_node->name});
            return;
        }
        visit(node.id, layout.final_place(node, rank, given_name));
    });
}

// The conflicted files: those with a `RenameLocalCopy`, by number.
std::vector<char> conflicted_files(const std::vector<Resolution>& resolutions, const IdRanks& ids) {
    std::vector<ItemId> conflicted;
    for (const Resolution& resolution : resolutions) {
        if (std::holds_alternative<RenameLocalCopy>(resolution)) {
            conflicted.push_back(resolution_id(resolution));
        }
    }
    return marked(ids, conflicted);
}

// False when the tree lacks the item. `place_of` brings the node's name to NFC, so it compares
// equal to a `place` whose name had another Unicode form in the tree.
bool sits_at(const ItemTree& tree, const ItemId& id, const Place& place) {
    const TreeNode* node = item_tree_get(tree, id);
    return node != nullptr && place_of(*node) == place;
}

}  // namespace

void for_each_final_place(const std::vector<Resolution>& resolutions, const PlanTrees& trees,
                          const GivenNames& given,
                          const std::function<void(const ItemId&, Place)>& visit) {
    const std::vector<char> conflicted = conflicted_files(resolutions, trees.ids);
    const auto visit_place = [&](const ItemId& id, PlaceView place) {
        visit(id, make_place(place));
    };
    // The local side is visited in full before the server side, so an item present on both is
    // reported once for each.
    visit_side(FinalLayout::local_side(resolutions, trees), conflicted, given, visit_place);
    visit_side(FinalLayout::server_side(resolutions, trees), conflicted, given, visit_place);
}

std::vector<PlaceContest> contested_places(const std::vector<Resolution>& resolutions,
                                           const PlanTrees& trees, const GivenNames& given) {
    const ItemTree& local = trees.local;
    const ItemTree& remote = trees.remote;
    const std::vector<char> conflicted = conflicted_files(resolutions, trees.ids);
    std::vector<PlaceContest> contests;
    for (const bool on_server : {false, true}) {
        const FinalLayout layout = on_server ? FinalLayout::server_side(resolutions, trees)
                                             : FinalLayout::local_side(resolutions, trees);
        // Who holds each place, by hash: only holders that share a hash can share a place, and
        // only their places are built.
        struct Holder {
            std::size_t hash;
            const ItemId* id;
            PlaceView place;
        };
        // Each item is visited once at most: room for all at once, rather than growing the
        // list through copies as large as itself.
        std::vector<Holder> held;
        held.reserve(trees.ids.size());
        // Only pointers and views are kept here, so the ids and names must stay in place until the
        // candidates are built.
        visit_side(layout, conflicted, given, [&](const ItemId& id, PlaceView place) {
            held.push_back({hash_of(place), &id, place});
        });
        // Sorting by hash alone is enough, as it makes equal hashes neighbours; the order among
        // them is settled by the later sorts.
        spread_sort(
            held, [](const Holder& holder) { return std::uint64_t{holder.hash}; },
            [](const Holder& a, const Holder& b) { return a.hash < b.hash; });
        std::vector<const ItemId*> candidates;
        std::vector<Place> candidate_places;
        for (std::size_t k = 0; k < held.size(); ++k) {
            // With hashes 3, 7, 7, 9 the second entry matches its successor and the third its
            // predecessor, so those two become candidates and the others are dropped.
            const bool shared = (k > 0 && held[k - 1].hash == held[k].hash) ||
                                (k + 1 < held.size() && held[k + 1].hash == held[k].hash);
            if (!shared) continue;
            candidates.push_back(held[k].id);
            // Kept in step with `candidates`: index i in both lists means the same item.
            candidate_places.push_back(make_place(held[k].place));
        }
        // The groups hold pointers into `candidate_places`, so they are made only after the list
        // has stopped growing.
        const PlaceGroups holders(candidate_places.size(), [&](std::size_t i) -> const Place& {
            return candidate_places[i];
        });
        // Candidates that merely share a hash fall apart here, since groups compare the places
        // themselves.
        holders.for_each_shared([&](const Place& place, const std::vector<std::size_t>& group) {
            std::vector<ItemId> ids;
            for (const std::size_t i : group) ids.push_back(*candidates[i]);
            // Sitting on the server first, then sitting locally, then the smallest id.
            const auto rank = [&](const ItemId& id) {
                // False sorts before true, hence the negations: an item sitting there on the
                // server gives (false, true) and beats one sitting there only locally, (true,
                // false).
                return std::tuple(!sits_at(remote, id, place), !sits_at(local, id, place), &id);
            };
            std::ranges::sort(ids, [&](const ItemId& a, const ItemId& b) {
                const auto [a_off_server, a_off_local, a_id] = rank(a);
                const auto [b_off_server, b_off_local, b_id] = rank(b);
                // Ids are compared through the pointer, by value; comparing the pointers would
                // order them by address.
                return std::tie(a_off_server, a_off_local, *a_id) <
                       std::tie(b_off_server, b_off_local, *b_id);
            });
            // A shared group has at least two items, so `front` exists and `others` is never
            // empty.
            PlaceContest contest{.place = place,
                                 .keeper = ids.front(),
                                 .others = {ids.begin() + 1, ids.end()},
                                 .keeper_sits_there = sits_at(remote, ids.front(), place) ||
                                                      sits_at(local, ids.front(), place),
                                 .on_server = on_server};
            // Until now the others follow the keeper's ranking, with local sitters ahead of
            // newcomers; the result promises them by id.
            std::ranges::sort(contest.others);
            contests.push_back(std::move(contest));
        });
    }
    // Unordered maps give no order: the caller sees the contests by place.
    std::ranges::sort(contests, [](const PlaceContest& a, const PlaceContest& b) {
        // An absent parent orders before any folder, so contests at the root come first.
        return std::tie(a.place.parent, a.place.name, a.keeper) <
               std::tie(b.place.parent, b.place.name, b.keeper);
    });
    return contests;
}

}  // namespace tirva::sync::reconcile
