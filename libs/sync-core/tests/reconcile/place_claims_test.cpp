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
    const std::vector<Claim> claims{{.id = "F",
                                     .place = make_place("W", "f"),
                                     .when = Claim::When::BeforeMoves,
                                     .needs = {"W"}},
                                    {.id = "G",
                                     .place = make_place("P", "g"),
                                     .when = Claim::When::BeforeMoves,
                                     .needs = {"P"}}};
    const std::vector<MoveStep> moves{{.id = "m",
                                       .from_parent = std::nullopt,
                                       .from_name = "m",
                                       .to_name = std::nullopt,
                                       .to_parent = MovedUnder{"W"}}};
    const SideSettlement settled = settle_side(side, moves, claims, {}, {}, {"W"});
    EXPECT_TRUE(settled.blocked.contains("F"));
    EXPECT_TRUE(settled.blocked.contains("m"));
    EXPECT_FALSE(settled.blocked.contains("G"));
}

}  // namespace
}  // namespace tirva::sync::reconcile
