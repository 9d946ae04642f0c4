// Finds the places that two items would hold on one side once the plan has run, whichever side
// each of them comes from, and decides which item keeps each place.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "place.hpp"
#include "plan_trees.hpp"
#include "tirva/sync/item_tree.hpp"
#include "tirva/sync/reconcile/resolution.hpp"

namespace tirva::sync::reconcile {

// Names the plan gives items instead of the ones their trees hold, by id number: only items
// of the trees are given one. Views the numbers, which must outlive it.
class GivenNames {
  public:
    explicit GivenNames(const IdRanks& ids) : ids_(&ids) {}

    // Gives the item numbered `rank` the name, unless it has one already.
    void give(IdRank rank, NodeName name) {
        if (at_.empty()) at_.assign(ids_->size(), kNone);
        if (at_[rank] != kNone) return;
        at_[rank] = static_cast<std::uint32_t>(names_.size());
        names_.push_back(std::move(name));
    }
    // The name given to the item, or null.
    const NodeName* find(IdRank rank) const {
        if (rank == kNoRank || at_.empty() || at_[rank] == kNone) return nullptr;
        return &names_[at_[rank]];
    }
    const NodeName* find(std::string_view id) const {
        return names_.empty() ? nullptr : find(ids_->rank_of(id));
    }

  private:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    const IdRanks* ids_;
    std::vector<std::uint32_t> at_;  // by number: the name's place in `names_`, once one is given
    std::deque<NodeName> names_;     // in place while the names live
};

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
