#include "reconcile/tree_overlay.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "reconcile/path_cache.hpp"
#include "trees.hpp"

namespace tirva::sync::reconcile {
namespace {

using testing::file;
using testing::folder;

// A tree of folders and files under random parents, a few of them missing.
ItemTree generated_tree(std::mt19937& random, int items) {
    ItemTree built;
    for (int i = 0; i < items; ++i) {
        const ItemId id = "n" + std::to_string(i);
        std::optional<ItemId> parent;
        if (i > 0 && random() % 8 != 0) parent = "n" + std::to_string(random() % (i + 2));
        const std::string name = random() % 5 == 0 ? "Cafe\u0301 " + id : id.str();
        built.insert(random() % 3 == 0 ? file(id, name, parent) : folder(id, name, parent));
    }
    return built;
}

// Random renames, moves (some closing a cycle or leaving a missing parent) and new items, made
// both to a copy of the base and through an overlay: the overlay answers as the copy does,
// paths and errors included, and the base stays as it was. So does an overlay that finds items
// by their id numbers, those of the base and of another tree that holds some of the new items.
TEST(TreeOverlay, AnswersAsAChangedCopyOfItsTree) {
    ItemTree numbered_elsewhere;
    for (int i = 290; i < 320; ++i) {
        const ItemId id = "n" + std::to_string(i);
        numbered_elsewhere.insert(file(id, id.str()));
    }
    for (unsigned run = 0; run < 40; ++run) {
        const unsigned seed = run % 20 + 1;
        const bool numbered = run >= 20;
        std::mt19937 random(seed);
        const ItemTree base = generated_tree(random, 300);
        const ItemTree base_before = base;
        ItemTree copy = base;
        const IdRanks ranks(base, numbered_elsewhere);
        TreeOverlay overlay =
            numbered ? TreeOverlay(base, ranks, ranks.local_nodes()) : TreeOverlay(base);
        std::unordered_map<std::string, TreeNode> other;  // what the overlay borrows
        const auto any_id = [&] { return "n" + std::to_string(random() % 340); };
        for (int change = 0; change < 120; ++change) {
            const ItemId id = any_id();
            // New items, some of them added again, copied or seen in another tree.
            if (!copy.contains(id) || (!base.contains(id) && change % 3 == 0)) {
                const TreeNode& added =
                    other.emplace(std::to_string(change), folder(id, "new " + id, any_id()))
                        .first->second;
                item_tree_insert(copy, added);
                if (change % 4 == 0) {
                    overlay.insert(added);
                } else {
                    overlay.borrow(added);
                }
            } else if (change % 2 == 0) {
                copy.at(id).name = "renamed " + id;
                overlay.edit(id).name = "renamed " + id;
            } else {
                const std::optional<ItemId> parent =
                    change % 7 == 0 ? std::nullopt : std::optional(any_id());
                copy.at(id).parent = parent;
                overlay.edit(id).parent = parent;
            }
        }
        ASSERT_EQ(base, base_before);
        EXPECT_EQ(overlay.size(), copy.size()) << "run " << run;
        PathCache cached(overlay);
        for (int i = 0; i < 360; ++i) {
            const ItemId id = "n" + std::to_string(i);
            const TreeNode* in_copy = item_tree_get(copy, id);
            const TreeNode* in_overlay = overlay.get(id);
            ASSERT_EQ(in_copy == nullptr, in_overlay == nullptr) << id;
            if (in_copy != nullptr) {
                EXPECT_EQ(*in_copy, *in_overlay) << id;
            }
            const auto expected = path_of_item(copy, id);
            EXPECT_EQ(overlay.path_of(id), expected) << "run " << run << ", " << id;
            EXPECT_EQ(cached.path_of(id), expected) << "run " << run << ", " << id;
        }
    }
}

TEST(TreeOverlay, EditingAnItemTheTreeLacksThrows) {
    const ItemTree base = testing::tree({folder("a", "a")});
    TreeOverlay overlay(base);
    EXPECT_THROW(overlay.edit("missing"), std::out_of_range);
    const ItemTree other = testing::tree({file("b", "b", "a")});
    overlay.borrow(other.at("b"));
    overlay.edit("b").name = "c";
    EXPECT_EQ(overlay.path_of("b"), "a/c");
    EXPECT_EQ(other.at("b").name, "b");
    EXPECT_EQ(overlay.size(), 2U);
}

}  // namespace
}  // namespace tirva::sync::reconcile
