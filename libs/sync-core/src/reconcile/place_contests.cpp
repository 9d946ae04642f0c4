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
                const std::function<void(const ItemId&, Place)>& visit) {
    layout.for_each_node([&](const TreeNode& node) {
        if (layout.deleted(node.id)) return;
        const auto given_name = given.find(node.id);
        if (conflicted.contains(node.id)) {
            // The server's version is written at its server place.
            const TreeNode* server_node = item_tree_get(remote, node.id);
            if (server_node == nullptr) return;
            visit(node.id,
                  make_place(server_node->parent,
                             given_name != given.end() ? given_name->second : server_node->name));
            return;
        }
        visit(node.id,
              layout.final_place(node, given_name != given.end() ? &given_name->second : nullptr));
    });
}

bool sits_at(const ItemTree& tree, const ItemId& id, const Place& place) {
    const TreeNode* node = item_tree_get(tree, id);
    return node != nullptr && place_of(*node) == place;
}

}  // namespace

void for_each_final_place(const std::vector<Resolution>& resolutions, const ItemTree& local,
                          const ItemTree& remote, const GivenNames& given,
                          const std::function<void(const ItemId&, Place)>& visit) {
    std::unordered_set<ItemId> conflicted;
    for (const Resolution& resolution : resolutions) {
        if (std::holds_alternative<RenameLocalCopy>(resolution)) {
            conflicted.insert(resolution_id(resolution));
        }
    }
    visit_side(FinalLayout::local_side(resolutions, local, remote), remote, conflicted, given,
               visit);
    visit_side(FinalLayout::server_side(resolutions, local, remote), remote, conflicted, given,
               visit);
}

std::vector<PlaceContest> contested_places(const std::vector<Resolution>& resolutions,
                                           const ItemTree& local, const ItemTree& remote,
                                           const GivenNames& given) {
    std::unordered_set<ItemId> conflicted;
    for (const Resolution& resolution : resolutions) {
        if (std::holds_alternative<RenameLocalCopy>(resolution)) {
            conflicted.insert(resolution_id(resolution));
        }
    }
    std::vector<PlaceContest> contests;
    for (const bool on_server : {false, true}) {
        const FinalLayout layout = on_server ? FinalLayout::server_side(resolutions, local, remote)
                                             : FinalLayout::local_side(resolutions, local, remote);
        // Who holds each place.
        std::vector<std::pair<Place, const ItemId*>> held;
        visit_side(layout, remote, conflicted, given,
                   [&](const ItemId& id, Place place) { held.emplace_back(std::move(place), &id); });
        const PlaceGroups holders(held.size(), [&](std::size_t i) -> const Place& {
            return held[i].first;
        });
        holders.for_each_shared([&](const Place& place, const std::vector<std::size_t>& group) {
            std::vector<ItemId> ids;
            for (const std::size_t i : group) ids.push_back(*held[i].second);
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
