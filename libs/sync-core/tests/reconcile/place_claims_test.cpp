#include "reconcile/place_claims.hpp"

#include <gtest/gtest.h>

#include "trees.hpp"

namespace tirva::sync::reconcile {
namespace {

using testing::file;
using testing::folder;
using testing::tree;

TEST(SettleSide, WhatNeedsAnItemThatWaitedEarlierWaitsToo) {
    // The creation of folder W on this side waited on an earlier pass, so W is no longer among
    // the claims: a folder created inside it and a move into it must still wait.
    const ItemTree side = tree({folder("P", "p"), file("m", "m")});
    const ItemId f = "F";
    const ItemId g = "G";
    const ItemId w = "W";
    const ItemId p = "P";
    const std::vector<Claim> claims{
        {.id = &f, .place = make_place("W", "f"), .when = Claim::When::BeforeMoves, .needs = {&w}},
        {.id = &g, .place = make_place("P", "g"), .when = Claim::When::BeforeMoves, .needs = {&p}}};
    const std::vector<MoveStep> moves{{.id = "m",
                                       .from_parent = std::nullopt,
                                       .from_name = "m",
                                       .to_name = std::nullopt,
                                       .to_parent = MovedUnder{"W"}}};
    const IdRanks ids(side, ItemTree{});
    IdSet waiting(ids);
    waiting.insert("W");
    const SideSettlement settled =
        settle_side(side, ids, moves, claims, IdSet(ids), IdSet(ids), waiting);
    EXPECT_TRUE(settled.blocked.contains("F"));
    EXPECT_TRUE(settled.blocked.contains("m"));
    EXPECT_FALSE(settled.blocked.contains("G"));
}

}  // namespace
}  // namespace tirva::sync::reconcile
