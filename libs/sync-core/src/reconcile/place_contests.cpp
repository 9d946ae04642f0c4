#include "place_contests.hpp"

#include <algorithm>
#include <functional>
#include <tuple>
#include <unordered_set>

#include "final_layout.hpp"

namespace tirva::sync::reconcile {
namespace {

void visit_side(const FinalLayout& layout, const ItemTree& remote,
                const std::unordered_set<ItemId>& conflicted, const GivenNames& given,
                const std::function<void(const ItemId&, PlaceView)>& visit) {
    layout.for_each_node([&](const TreeNode& node, IdRank rank) {
        if (layout.deleted(rank)) return;
        const auto given_name = given.find(node.id);
        if (conflicted.contains(node.id)) {
            // The server's version is written at its server place.
            const TreeNode* server_node = item_tree_get(remote, node.id);
            if (server_node == nullptr) return;
            visit(node.id,
                  PlaceView{
                      .parent = server_node->parent ? &*server_node->parent : nullptr,
                      .name = given_name != given.end() ? given_name->second : server_node->name});
            return;
        }
        visit(node.id, layout.final_place(
                           node, rank, given_name != given.end() ? &given_name->second : nullptr));
    });
}

bool sits_at(const ItemTree& tree, const ItemId& id, const Place& place) {
    const TreeNode* node = item_tree_get(tree, id);
    return node != nullptr && place_of(*node) == place;
}

}  // namespace

void for_each_final_place(const std::vector<Resolution>& resolutions, const PlanTrees& trees,
                          const GivenNames& given,
                          const std::function<void(const ItemId&, Place)>& visit) {
    std::unordered_set<ItemId> conflicted;
    for (const Resolution& resolution : resolutions) {
        if (std::holds_alternative<RenameLocalCopy>(resolution)) {
            conflicted.insert(resolution_id(resolution));
        }
    }
    const auto visit_place = [&](const ItemId& id, PlaceView place) {
        visit(id, make_place(place));
    };
    visit_side(FinalLayout::local_side(resolutions, trees), trees.remote, conflicted, given,
               visit_place);
    visit_side(FinalLayout::server_side(resolutions, trees), trees.remote, conflicted, given,
               visit_place);
}

std::vector<PlaceContest> contested_places(const std::vector<Resolution>& resolutions,
                                           const PlanTrees& trees, const GivenNames& given) {
    const ItemTree& local = trees.local;
    const ItemTree& remote = trees.remote;
    std::unordered_set<ItemId> conflicted;
    for (const Resolution& resolution : resolutions) {
        if (std::holds_alternative<RenameLocalCopy>(resolution)) {
            conflicted.insert(resolution_id(resolution));
        }
    }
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
        std::vector<Holder> held;
        visit_side(layout, remote, conflicted, given, [&](const ItemId& id, PlaceView place) {
            held.push_back({hash_of(place), &id, place});
        });
        std::ranges::sort(held, {}, &Holder::hash);
        std::vector<const ItemId*> candidates;
        std::vector<Place> candidate_places;
        for (std::size_t k = 0; k < held.size(); ++k) {
            const bool shared = (k > 0 && held[k - 1].hash == held[k].hash) ||
                                (k + 1 < held.size() && held[k + 1].hash == held[k].hash);
            if (!shared) continue;
            candidates.push_back(held[k].id);
            candidate_places.push_back(make_place(held[k].place));
        }
        const PlaceGroups holders(candidate_places.size(), [&](std::size_t i) -> const Place& {
            return candidate_places[i];
        });
        holders.for_each_shared([&](const Place& place, const std::vector<std::size_t>& group) {
            std::vector<ItemId> ids;
            for (const std::size_t i : group) ids.push_back(*candidates[i]);
            // Sitting on the server first, then sitting locally, then the smallest id.
            const auto rank = [&](const ItemId& id) {
                return std::tuple(!sits_at(remote, id, place), !sits_at(local, id, place), &id);
            };
            std::ranges::sort(ids, [&](const ItemId& a, const ItemId& b) {
                const auto [a_off_server, a_off_local, a_id] = rank(a);
                const auto [b_off_server, b_off_local, b_id] = rank(b);
                return std::tie(a_off_server, a_off_local, *a_id) <
                       std::tie(b_off_server, b_off_local, *b_id);
            });
            PlaceContest contest{.place = place,
                                 .keeper = ids.front(),
                                 .others = {ids.begin() + 1, ids.end()},
                                 .keeper_sits_there = sits_at(remote, ids.front(), place) ||
                                                      sits_at(local, ids.front(), place),
                                 .on_server = on_server};
            std::ranges::sort(contest.others);
            contests.push_back(std::move(contest));
        });
    }
    // Unordered maps give no order: the caller sees the contests by place.
    std::ranges::sort(contests, [](const PlaceContest& a, const PlaceContest& b) {
        return std::tie(a.place.parent, a.place.name, a.keeper) <
               std::tie(b.place.parent, b.place.name, b.keeper);
    });
    return contests;
}

}  // namespace tirva::sync::reconcile
