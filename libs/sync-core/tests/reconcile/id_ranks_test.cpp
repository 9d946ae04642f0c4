#include "reconcile/id_ranks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "trees.hpp"

namespace tirva::sync::reconcile {
namespace {

using testing::file;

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
    std::vector<std::string> sorted = ids;
    std::ranges::sort(sorted);
    sorted.erase(std::ranges::unique(sorted).begin(), sorted.end());
    ASSERT_EQ(ranks.size(), sorted.size());
    for (std::size_t rank = 0; rank < sorted.size(); ++rank) {
        const std::string& id = sorted[rank];
        EXPECT_EQ(ranks.id(static_cast<IdRank>(rank)), id);
        EXPECT_EQ(ranks.rank_of(id), rank);
        EXPECT_EQ(ranks.local_node(static_cast<IdRank>(rank)), item_tree_get(local, id));
        EXPECT_EQ(ranks.remote_node(static_cast<IdRank>(rank)), item_tree_get(remote, id));
    }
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

}  // namespace
}  // namespace tirva::sync::reconcile
