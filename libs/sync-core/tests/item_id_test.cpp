/*
 * Checks that an ItemId acts as the string it was made from while its copies share one buffer.
 * Comparison and hashing are held against std::string and std::string_view, since lookups by plain
 * text depend on both agreeing. The later tests use ids as keys in a hash map and an ItemTree,
 * then copy one id from several threads at once.
 */
#include "tirva/sync/item_id.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tirva/sync/item_tree.hpp"

namespace tirva::sync {
namespace {

TEST(ItemId, ComparesAndOrdersAsItsTextByteByByte) {
    // Bytes above 0x7f sort after ASCII, a prefix before its extensions, as std::string does.
    const std::vector<std::string> texts = {"",  "a",        "a-1", "ab",   "b",
                                            "B", "\xc3\xa9", "zz",  "\x7f", "a\xff"};
    // Runs all 100 ordered pairs, each text with itself included. For example, "a\xff" must sort
    // after "ab", which fails if bytes are compared as signed chars.
    for (const std::string& left : texts) {
        for (const std::string& right : texts) {
            const ItemId a(left);
            const ItemId b(right);
            SCOPED_TRACE(left + " vs " + right);
            EXPECT_EQ(a == b, left == right);
            EXPECT_EQ(a <=> b, left <=> right);
            EXPECT_EQ(a <=> std::string_view(right), left <=> right);
            EXPECT_EQ(a == right, left == right);
            EXPECT_EQ(a < right.c_str(), left < right);
        }
    }
    std::vector<ItemId> ids(texts.begin(), texts.end());
    std::vector<std::string> sorted = texts;
    std::ranges::sort(ids);
    std::ranges::sort(sorted);
    EXPECT_TRUE(std::ranges::equal(ids, sorted));
}

TEST(ItemId, CopiesShareOneTextAndHashLikeTheText) {
    const ItemId id("3f2a9c1e-7b4d-4e8a-9c2f-1a2b3c4d5e6f");
    ItemId copy = id;
    // Equal data pointers, not just equal text, show that the copy allocated nothing of its own.
    EXPECT_EQ(copy.view().data(), id.view().data());
    EXPECT_EQ(copy.str(), "3f2a9c1e-7b4d-4e8a-9c2f-1a2b3c4d5e6f");
    EXPECT_EQ(copy.size(), 36U);
    // An id and its text must hash alike, or a search by text would look in the wrong bucket.
    EXPECT_EQ(std::hash<ItemId>{}(id), std::hash<std::string_view>{}(id.view()));
    EXPECT_EQ(ItemIdHash{}(id), ItemIdHash{}(std::string_view(id)));

    ItemId moved = std::move(copy);
    EXPECT_EQ(moved.view().data(), id.view().data());
    copy = moved;  // a moved-from id takes a value again
    EXPECT_EQ(copy, id);

    const ItemId empty("");
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty, ItemId());
    EXPECT_EQ(empty.hash(), ItemId::hash_text(""));
}

TEST(ItemId, IsFoundByItsTextWhereIdsAreKeys) {
    // Both the hash and std::equal_to<> have to be transparent for find to accept a string_view
    // without building an ItemId.
    std::unordered_map<ItemId, int, ItemIdHash, std::equal_to<>> by_id{{"n1", 1}, {"n2", 2}};
    EXPECT_EQ(by_id.find(std::string_view("n2"))->second, 2);
    EXPECT_EQ(by_id.count(std::string("n3")), 0U);

    ItemTree tree{{.id = "n1",
                   .name = "a",
                   .parent = std::nullopt,
                   .content = std::nullopt,
                   .kind = NodeKind::Folder}};
    EXPECT_NE(tree.find(std::string_view("n1")), nullptr);
    EXPECT_NE(tree.find(ItemId("n1")), nullptr);
    // An id of the tree's text is the node's own; another is new.
    EXPECT_EQ(shared_id(tree, "n1").view().data(), tree.at("n1").id.view().data());
    EXPECT_EQ(shared_id(tree, "n9"), "n9");
}

TEST(ItemId, CopiesOnManyThreadsLeaveTheTextIntact) {
    const ItemId id("shared-between-threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The lambda captures by reference, so all four threads copy the same object, 40,000 times
        // in total, and release their copies as they return.
        threads.emplace_back([&id] {
            std::vector<ItemId> copies;
            for (int i = 0; i < 10000; ++i) copies.push_back(id);
        });
    }
    // Joining comes before the check because destroying a joinable std::thread terminates the
    // program.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(id, "shared-between-threads");
}

}  // namespace
}  // namespace tirva::sync
