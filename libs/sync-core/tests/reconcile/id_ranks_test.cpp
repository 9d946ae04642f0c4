#include "reconcile/id_ranks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "trees.hpp"

namespace tirva::sync::reconcile {
namespace {

using testing::file;

// The numbers follow `std::string`'s order of `ids`, each id held by both trees gets one number,
// and each tree's nodes are found by number.
void expect_numbered_in_byte_order(const IdRanks& ranks, std::vector<std::string> ids,
                                   const ItemTree& local, const ItemTree& remote) {
    std::ranges::sort(ids);
    ids.erase(std::ranges::unique(ids).begin(), ids.end());
    ASSERT_EQ(ranks.size(), ids.size());
    for (std::size_t rank = 0; rank < ids.size(); ++rank) {
        const std::string& id = ids[rank];
        EXPECT_EQ(ranks.id(static_cast<IdRank>(rank)), id);
        EXPECT_EQ(ranks.rank_of(id), rank);
        EXPECT_EQ(ranks.local_node(static_cast<IdRank>(rank)), item_tree_get(local, id));
        EXPECT_EQ(ranks.remote_node(static_cast<IdRank>(rank)), item_tree_get(remote, id));
    }
}

// Ids that differ only past the 16 bytes read at once, that start one another, that hold a NUL
// byte or bytes above 0x7f, or that share none: the numbers follow `std::string`'s order, each
// id shared by both trees gets one number, and each tree's nodes are found by number.
TEST(IdRanks, NumbersFollowTheByteOrderOfTheIds) {
    std::vector<std::string> ids = {"",
                                    "a",
                                    std::string("a\0", 2),
                                    "ab",
                                    "abcdefghijklmnop",
                                    "abcdefghijklmnopq",
                                    "abcdefghijklmnopr",
                                    "abcdefghijklmnoq",
                                    "abcdefghijklmnopqrstuvwxyz-1",
                                    "abcdefghijklmnopqrstuvwxyz-10",
                                    "abcdefghijklmnopqrstuvwxyz-2",
                                    "b",
                                    "\xc3\xa9t\xc3\xa9",
                                    "\x7f",
                                    "item-10",
                                    "item-9"};
    std::mt19937 random(11);
    for (int i = 0; i < 300; ++i) {
        std::string id(static_cast<std::size_t>(random() % 24), 'x');
        for (char& c : id) c = "ab\x80\xff"[random() % 4];
        ids.push_back(std::move(id));
    }
    ItemTree local;
    ItemTree remote;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i % 3 != 1) local.insert(file(ids[i], "l" + std::to_string(i)));
        if (i % 3 != 0) remote.insert(file(ids[i], "r" + std::to_string(i)));
    }

    const IdRanks ranks(local, remote);
    expect_numbered_in_byte_order(ranks, ids, local, remote);
    EXPECT_EQ(ranks.rank_of("not in either tree"), kNoRank);
    // Looked up together, long and short lists get the numbers one by one would.
    std::vector<std::string> asked(ids.rbegin(), ids.rend());
    asked.insert(asked.begin() + 5, "not in either tree");
    for (const std::size_t count : {asked.size(), std::size_t{3}, std::size_t{0}}) {
        const std::vector<IdRank> together =
            ranks.ranks_of(count, [&](std::size_t i) -> const std::string& { return asked[i]; });
        ASSERT_EQ(together.size(), count);
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(together[i], ranks.rank_of(asked[i]));
    }
    for (const IdRanks::Entry& entry : ranks.local_entries()) {
        EXPECT_EQ(ranks.id(entry.rank), entry.node().id);
    }
    EXPECT_EQ(ranks.local_entries().size(), local.size());
    EXPECT_EQ(ranks.remote_entries().size(), remote.size());
}

// Each tree is numbered from the order it holds its nodes in: ids already in order, in reverse,
// in a few ascending runs (numbers counted up in decimal), in order but for a few moved ones,
// or shuffled. Every pairing of those orders gives the same numbers, including ids that only
// one tree holds and trees too small to have runs.
TEST(IdRanks, NumbersDoNotDependOnTheOrderOfEitherTree) {
    const auto in_order = [](std::vector<std::string> ids) {
        std::ranges::sort(ids);
        return ids;
    };
    const auto reversed = [&](std::vector<std::string> ids) {
        ids = in_order(std::move(ids));
        std::ranges::reverse(ids);
        return ids;
    };
    const auto as_added = [](std::vector<std::string> ids) { return ids; };
    const auto few_moved = [&](std::vector<std::string> ids) {
        ids = in_order(std::move(ids));
        for (std::size_t i = 3; i + 40 < ids.size(); i += 97) std::swap(ids[i], ids[i + 40]);
        return ids;
    };
    const auto shuffled = [](std::vector<std::string> ids) {
        std::ranges::shuffle(ids, std::mt19937(5));
        return ids;
    };
    using Order = std::function<std::vector<std::string>(std::vector<std::string>)>;
    const std::vector<Order> orders = {in_order, reversed, as_added, few_moved, shuffled};

    for (const std::size_t count :
         {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{2000}}) {
        // Counted up: ascending runs of one length of number each, as "item-9" < "item-10"
        // does not hold byte by byte.
        std::vector<std::string> local_ids;
        std::vector<std::string> remote_ids;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string id = "item-" + std::to_string(i);
            if (i % 5 != 1) local_ids.push_back(id);
            if (i % 5 != 0) remote_ids.push_back(id);
        }
        std::vector<std::string> all = local_ids;
        all.insert(all.end(), remote_ids.begin(), remote_ids.end());
        for (std::size_t l = 0; l < orders.size(); ++l) {
            for (std::size_t r = 0; r < orders.size(); ++r) {
                SCOPED_TRACE(std::to_string(count) + " ids, orders " + std::to_string(l) + "/" +
                             std::to_string(r));
                ItemTree local;
                ItemTree remote;
                for (const std::string& id : orders[l](local_ids)) local.insert(file(id, "l"));
                for (const std::string& id : orders[r](remote_ids)) remote.insert(file(id, "r"));
                const IdRanks ranks(local, remote);
                expect_numbered_in_byte_order(ranks, all, local, remote);
            }
        }
    }
}

// Sorting by number keeps the order of items with one number, by counting when the items are
// many for the numbers and by comparing when they are few.
TEST(IdRanks, SortingByNumberIsStable) {
    struct Item {
        IdRank rank = 0;
        int added = 0;
    };
    std::mt19937 random(3);
    for (const auto& [count, rank_count] :
         {std::pair<int, IdRank>{0, 10}, {1, 1}, {50, 5}, {1000, 900}, {1000, 100000}}) {
        SCOPED_TRACE(std::to_string(count) + " items, " + std::to_string(rank_count) + " numbers");
        std::vector<Item> items;
        for (int i = 0; i < count; ++i)
            items.push_back({static_cast<IdRank>(random() % rank_count), i});
        std::vector<Item> expected = items;
        std::ranges::stable_sort(expected, {}, &Item::rank);

        stable_sort_by_rank(items, rank_count, &Item::rank);
        ASSERT_EQ(items.size(), expected.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].rank, expected[i].rank);
            EXPECT_EQ(items[i].added, expected[i].added);
        }
    }
}

}  // namespace
}  // namespace tirva::sync::reconcile
