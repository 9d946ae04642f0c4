/*
 * Asks one cache for paths in a list order and its reverse, checking each answer against the
 * uncached walk over the same tree.
 */
#include "reconcile/path_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "trees.hpp"

namespace tirva::sync::reconcile {
namespace {

using testing::file;
using testing::folder;
using testing::tree;

// The cached paths are the plain walk's, errors included, whatever order they are asked in.
TEST(PathCache, GivesWhatTheWalkGivesInAnyOrder) {
    // The parent "gone" is not in the tree, and loop-a and loop-b are each other's parent, so
    // orphan and in-loop have no way up to the root.
    const ItemTree items = tree({
        folder("top", "Cafe\u0301"),  // decomposed: the path holds its NFC form
        folder("mid", "mid", "top"),
        file("deep", "deep.txt", "mid"),
        file("beside", "beside.txt", "top"),
        file("root-file", "root.txt"),
        file("orphan", "orphan.txt", "gone"),
        folder("loop-a", "a", "loop-b"),
        folder("loop-b", "b", "loop-a"),
        file("in-loop", "x", "loop-a"),
        folder("empty-name", ""),
        file("under-empty", "u", "empty-name"),
    });
    // "deep" stands at both ends, so either order asks for it before and after its ancestors.
    const std::vector<ItemId> asked{"deep",      "beside",      "mid",     "top",
                                    "root-file", "orphan",      "in-loop", "loop-b",
                                    "missing",   "under-empty", "deep"};
    for (const bool reversed : {false, true}) {
        // A fresh cache per order keeps the first pass's answers out of the second.
        const TreeOverlay overlay(items);
        PathCache paths(overlay);
        std::vector<ItemId> order = asked;
        if (reversed) std::ranges::reverse(order);
        for (const ItemId& id : order) {
            EXPECT_EQ(paths.path_of(id), path_of_item(items, id)) << id;
        }
    }
    // A literal path catches a mistake that cache and walk share: e plus U+0301 must come out as
    // U+00E9.
    const TreeOverlay overlay(items);
    EXPECT_EQ(PathCache(overlay).path_of("deep"), "Caf\u00e9/mid/deep.txt");
}

}  // namespace
}  // namespace tirva::sync::reconcile
