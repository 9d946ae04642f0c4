#include "reconcile/id_set.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trees.hpp"

namespace tirva::sync::reconcile {
namespace {

using testing::file;
using testing::tree;

std::vector<std::string> in_order(const IdSet& set) {
    std::vector<std::string> ids;
    set.for_each_in_order([&](std::string_view id) { ids.emplace_back(id); });
    return ids;
}

// Ids of either tree are marked by number, others kept by text: both answer alike, count once,
// and a walk gives them all in byte order, those without a number among the others.
TEST(IdSet, IdsWithAndWithoutANumberAnswerAlikeAndWalkInByteOrder) {
    const ItemTree local = tree({file("b", "b"), file("d", "d"), file("\xc3\xa9", "e")});
    const ItemTree remote = tree({file("d", "d"), file("f", "f")});
    const IdRanks ids(local, remote);
    IdSet set(ids);
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.contains("b"));
    for (const std::string id : {"f", "c", "\xc3\xa9", "a", "b", "g", "d"}) {
        EXPECT_TRUE(set.insert(id)) << id;
    }
    EXPECT_FALSE(set.insert("c"));
    EXPECT_FALSE(set.insert(ids.rank_of("d")));
    EXPECT_EQ(set.size(), 7u);
    EXPECT_TRUE(set.contains("a"));
    EXPECT_TRUE(set.contains(ids.rank_of("f")));
    EXPECT_FALSE(set.contains("e"));
    EXPECT_EQ(in_order(set), (std::vector<std::string>{"a", "b", "c", "d", "f", "g", "\xc3\xa9"}));

    IdSet other(ids);
    other.insert("zz");
    other.insert("b");
    other.insert_all(set);
    EXPECT_EQ(other.size(), 8u);
    EXPECT_EQ(in_order(other),
              (std::vector<std::string>{"a", "b", "c", "d", "f", "g", "zz", "\xc3\xa9"}));
}

}  // namespace
}  // namespace tirva::sync::reconcile
