// Finds the places that two items would hold on one side once the plan has run, whichever side
// each of them comes from, and decides which item keeps each place.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "place.hpp"
#include "plan_trees.hpp"
#include "tirva/sync/item_tree.hpp"
#include "tirva/sync/reconcile/resolution.hpp"

namespace tirva::sync::reconcile {

// Names the plan gives items instead of the ones their trees hold, by id.
using GivenNames = std::unordered_map<ItemId, std::string>;

struct PlaceContest {
    Place place;
    ItemId keeper;
    std::vector<ItemId> others;  // by id
    // Whether the keeper already sits there on either side: then waiting frees nothing and
    // the others must go elsewhere. Otherwise every contender arrives and the others can wait.
    bool keeper_sits_there = false;
    bool on_server = false;  // the side on which the items would meet
};

// Every place that more than one item holds on the local or the server side after the plan
// (names compared in NFC). The keeper is the item that sits there on the server now, else the
// one that sits there locally now, else the smallest id. A conflicted file counts at its
// server place on both sides (its local version leaves under a unique copy name). `given`
// overrides the names of the items it holds. Each contest is listed once per side on which it
// arises.
std::vector<PlaceContest> contested_places(const std::vector<Resolution>& resolutions,
                                           const PlanTrees& trees, const GivenNames& given);

// Calls `visit` with the place of every item on both sides once the plan has run.
void for_each_final_place(const std::vector<Resolution>& resolutions, const PlanTrees& trees,
                          const GivenNames& given,
                          const std::function<void(const ItemId&, Place)>& visit);

}  // namespace tirva::sync::reconcile
