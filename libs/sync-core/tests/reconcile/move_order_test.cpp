#include "reconcile/move_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "plan_print.hpp"
#include "reconcile/merged_moves.hpp"
#include "trees.hpp"

namespace tirva::sync::reconcile {
namespace {

// A rename inside folder F.
MoveStep rename(ItemId id, std::string from, std::string to) {
    return MoveStep{std::move(id), "F", std::move(from), std::move(to), ParentUnchanged{}};
}

std::vector<OrderedMove> ordered(std::vector<MoveStep> steps, const NameTaken& taken = {}) {
    auto result = order_moves(std::move(steps), taken);
    EXPECT_TRUE(result.skipped.empty());
    return result.moves;
}

TEST(OrderMoves, SwapGoesThroughOneTemporaryName) {
    const std::vector<OrderedMove> expected{
        TempRename{"a", "__zavik_sync_tmp_1"},
        rename("b", "y", "x"),
        rename("a", "__zavik_sync_tmp_1", "y"),
    };
    EXPECT_EQ(ordered({rename("b", "y", "x"), rename("a", "x", "y")}), expected);
}

TEST(OrderMoves, ChainRunsFromItsFreeEndWithoutTemporaryNames) {
    // a goes to b's place while b moves elsewhere; c waits on a.
    const std::vector<OrderedMove> expected{
        rename("b", "y", "z"),
        rename("a", "x", "y"),
        rename("c", "w", "x"),
    };
    EXPECT_EQ(ordered({rename("a", "x", "y"), rename("c", "w", "x"), rename("b", "y", "z")}),
              expected);
}

TEST(OrderMoves, TwoSwapsNumberTheirTemporaryNames) {
    const std::vector<OrderedMove> expected{
        TempRename{"a", "__zavik_sync_tmp_1"},
        rename("b", "2", "1"),
        rename("a", "__zavik_sync_tmp_1", "2"),
        TempRename{"c", "__zavik_sync_tmp_2"},
        rename("d", "4", "3"),
        rename("c", "__zavik_sync_tmp_2", "4"),
    };
    EXPECT_EQ(ordered({rename("a", "1", "2"), rename("b", "2", "1"), rename("c", "3", "4"),
                       rename("d", "4", "3")}),
              expected);
}

TEST(OrderMoves, MovesAcrossFoldersBlockOnlyOnTheSamePlace) {
    // "x" in G is not "x" in F; moving to the root is a place of its own.
    const MoveStep into_g{"a", "F", "x", std::nullopt, MovedUnder{"G"}};
    const MoveStep out_of_g{"b", "G", "x", std::nullopt, MovedToRoot{}};
    const std::vector<OrderedMove> expected{out_of_g, into_g};
    EXPECT_EQ(ordered({into_g, out_of_g}), expected);
}

TEST(OrderMoves, TemporaryNameSkipsNamesInUse) {
    const NameTaken taken = [](const Place& place) {
        return place == make_place("F", "__zavik_sync_tmp_1");
    };
    const auto moves = ordered({rename("a", "x", "y"), rename("b", "y", "x")}, taken);
    EXPECT_EQ(moves.front(), OrderedMove(TempRename{"a", "__zavik_sync_tmp_2"}));
}

TEST(OrderMoves, TwoStepsToOnePlaceKeepTheSmallestIdComparedInNfc) {
    // "e\u0301" (decomposed) and "\u00e9" name one place.
    auto result = order_moves({rename("b", "y", "e\xcc\x81"), rename("a", "x", "\xc3\xa9")});
    EXPECT_EQ(result.moves, std::vector<OrderedMove>{rename("a", "x", "\xc3\xa9")});
    EXPECT_EQ(result.skipped, std::set<ItemId>{"b"});
}

TEST(OrderMoves, ChainIntoASwapEnds) {
    // z wants t's place while t and u swap, so z and u go to one place. A plain loop renamed the
    // smallest id aside forever here. u (the smaller) keeps the place; z stays.
    auto result =
        order_moves({rename("z", "s", "t"), rename("t", "t", "u"), rename("u", "u", "t")});
    EXPECT_EQ(result.skipped, std::set<ItemId>{"z"});
    const std::vector<OrderedMove> swap{TempRename{"t", "__zavik_sync_tmp_1"},
                                        rename("u", "u", "t"),
                                        rename("t", "__zavik_sync_tmp_1", "u")};
    EXPECT_EQ(result.moves, swap);

    // When the chain's tail has the smaller id it keeps the place; u then stays where it is,
    // so t cannot take u's place, and the tail cannot take t's: nothing moves this round.
    auto stalled =
        order_moves({rename("a", "s", "t"), rename("t", "t", "u"), rename("u", "u", "t")});
    EXPECT_EQ(stalled.skipped, (std::set<ItemId>{"a", "t", "u"}));
    EXPECT_TRUE(stalled.moves.empty());
}

TEST(OrderMoves, AFolderMovedIntoItsSubfolderWaitsUntilTheSubfolderHasLeft) {
    // a holds b; b leaves for the root and a moves into b. a comes first by id but would land
    // inside itself: it waits on b's step, whether the steps carry their items' numbers or not.
    const ItemTree side =
        testing::tree({testing::folder("a", "a"), testing::folder("b", "b", "a")});
    const IdRanks ids(side, ItemTree{});
    for (const bool numbered : {false, true}) {
        const TreeOverlay folders =
            numbered ? TreeOverlay(side, ids, ids.local_nodes()) : TreeOverlay(side);
        const auto rank = [&](const ItemId& id) { return numbered ? ids.rank_of(id) : kNoRank; };
        const MoveStep into_b{"a", std::nullopt, "a", std::nullopt, MovedUnder{"b"}, rank("a")};
        const MoveStep out_of_a{"b", "a", "b", std::nullopt, MovedToRoot{}, rank("b")};
        const auto result = order_moves({into_b, out_of_a}, {}, &folders);
        EXPECT_TRUE(result.skipped.empty()) << numbered;
        EXPECT_EQ(result.moves, (std::vector<OrderedMove>{out_of_a, into_b})) << numbered;
    }
}

TEST(OrderMoves, SkippedStepKeepsItsPlaceForWhoeverWaitedOnIt) {
    // b and c both go to "z": c is skipped and stays at "w", so d (to "w") stays as well.
    auto result = order_moves({rename("b", "y", "z"), rename("c", "w", "z"), rename("d", "v", "w"),
                               rename("e", "u", "q")});
    EXPECT_EQ(result.skipped, (std::set<ItemId>{"c", "d"}));
    const std::vector<OrderedMove> expected{rename("b", "y", "z"), rename("e", "u", "q")};
    EXPECT_EQ(result.moves, expected);
}

TEST(OrderMoves, LongRotationNeedsOneTemporaryName) {
    // Every item takes the next one's name: one cycle of 1,000.
    std::vector<MoveStep> steps;
    const auto name = [](int i) { return "n" + std::to_string(1000 + i % 1000); };
    for (int i = 0; i < 1000; ++i) steps.push_back(rename("i" + name(i), name(i), name(i + 1)));
    const auto moves = ordered(steps);
    ASSERT_EQ(moves.size(), 1001u);
    EXPECT_EQ(moves.front(), OrderedMove(TempRename{"in1000", "__zavik_sync_tmp_1"}));
    EXPECT_EQ(
        std::count_if(moves.begin(), moves.end(),
                      [](const OrderedMove& m) { return std::holds_alternative<TempRename>(m); }),
        1);
}

// The plain quadratic ordering, comparing names as bytes; it ends when no two steps share a
// destination, and is what `order_moves` must give on such input.
std::vector<OrderedMove> plain_order(std::vector<MoveStep> pending) {
    const auto at = [](const MoveStep& step) {
        return std::pair(step.from_parent, step.from_name);
    };
    const auto to = [](const MoveStep& step) {
        return std::pair(parent_after(step.to_parent, step.from_parent),
                         step.to_name.value_or(step.from_name));
    };
    std::vector<OrderedMove> out;
    int counter = 0;
    while (!pending.empty()) {
        std::ranges::stable_sort(pending, {}, &MoveStep::id);
        const auto free = std::ranges::find_if(pending, [&](const MoveStep& step) {
            return std::ranges::none_of(pending, [&](const MoveStep& other) {
                return other.id != step.id && at(other) == to(step);
            });
        });
        if (free != pending.end()) {
            out.emplace_back(*free);
            pending.erase(free);
            continue;
        }
        MoveStep aside = pending.front();
        pending.erase(pending.begin());
        aside.from_name = "__zavik_sync_tmp_" + std::to_string(++counter);
        out.emplace_back(TempRename{aside.id, aside.from_name});
        pending.push_back(aside);
    }
    return out;
}

TEST(OrderMoves, SameOrderAsThePlainAlgorithmOnRandomPermutations) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        // Items in two folders move to a random permutation of some of their places and a few
        // free ones, so destinations are unique and chains and cycles mix.
        const int count = 1 + static_cast<int>(random() % 12);
        std::vector<std::pair<ItemId, std::string>> places;
        for (int i = 0; i < count + 3; ++i) {
            places.emplace_back(i % 2 ? "F" : "G", "p" + std::to_string(i));
        }
        std::vector<int> targets(places.size());
        std::iota(targets.begin(), targets.end(), 0);
        std::ranges::shuffle(targets, random);
        std::vector<MoveStep> steps;
        for (int i = 0; i < count; ++i) {
            const auto& [from_folder, from_name] = places[static_cast<std::size_t>(i)];
            const auto& [to_folder, to_name] = places[static_cast<std::size_t>(targets[i])];
            steps.push_back(
                MoveStep{"id" + std::to_string(random() % 1000) + "-" + std::to_string(i),
                         from_folder, from_name, to_name, MovedUnder{to_folder}});
        }
        const auto result = order_moves(steps);
        EXPECT_TRUE(result.skipped.empty());
        EXPECT_EQ(result.moves, plain_order(steps)) << "round " << round;
    }
}

TEST(OrderMoves, NumberedStepsInAnyOrderGoAsTheirIdsAndKeepTheFirstStepOfAnId) {
    // Steps that carry their items' numbers are ordered by number: in any input order, the
    // moves are those of the plain algorithm, and a later step of an id already seen is dropped.
    std::mt19937 random(11);
    for (int round = 0; round < 100; ++round) {
        const int count = 2 + static_cast<int>(random() % 10);
        // Each item takes one of the places or the free one: chains and cycles mix.
        std::vector<int> targets(static_cast<std::size_t>(count) + 1);
        std::iota(targets.begin(), targets.end(), 0);
        std::ranges::shuffle(targets, random);
        std::vector<MoveStep> steps;
        ItemTree side;
        for (int i = 0; i < count; ++i) {
            const std::string name = "p" + std::to_string(i);
            const ItemId id = "id" + std::to_string(random() % 1000) + "-" + std::to_string(i);
            side.insert(testing::file(id, name, "F"));
            steps.push_back(rename(id, name, "p" + std::to_string(targets[i])));
        }
        const IdRanks ids(side, ItemTree{});
        std::vector<MoveStep> numbered = steps;
        for (MoveStep& step : numbered) step.rank = ids.rank_of(step.id);
        std::ranges::shuffle(numbered, random);
        MoveStep again = numbered[random() % numbered.size()];
        again.to_name = "elsewhere";
        numbered.push_back(again);

        std::vector<OrderedMove> expected = plain_order(steps);
        for (OrderedMove& move : expected) {
            std::visit([&](auto& m) { m.rank = ids.rank_of(m.id); }, move);
        }
        const auto result = order_moves(numbered);
        EXPECT_TRUE(result.skipped.empty()) << "round " << round;
        EXPECT_EQ(result.moves, expected) << "round " << round;
    }
}

}  // namespace
}  // namespace tirva::sync::reconcile
