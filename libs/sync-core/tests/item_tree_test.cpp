/*
 * Checks the item tree's container behaviour, the comparison of two trees into deltas, the paths
 * rebuilt from parent links, and the error texts. Small builders make nodes and expected deltas,
 * and tree_of turns a list of nodes into a tree. The diff and path tests hand such trees to
 * diff_trees or path_of_item; where a whole delta is compared with ==, a field that should have
 * stayed unset is checked as well. Each test builds its own trees, so none depends on another.
 */
#include "tirva/sync/item_tree.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <type_traits>

namespace tirva::sync {
namespace {

TreeNode file(ItemId id, std::string name, std::optional<ItemId> parent,
              std::optional<std::string> hash, std::uint64_t size) {
    // A file has content even when its hash is unknown: the nullopt goes inside NodeContent next
    // to the size, which keeps it distinct from a folder's missing content.
    return {std::move(id), std::move(name), std::move(parent), NodeContent{std::move(hash), size},
            NodeKind::File};
}

TreeNode folder(ItemId id, std::string name, std::optional<ItemId> parent) {
    return {std::move(id), std::move(name), std::move(parent), std::nullopt, NodeKind::Folder};
}

// A delta of an item in the base.
ItemDelta changed(std::optional<std::string> name, ParentChange parent,
                  std::optional<NodeContent> content) {
    // A nullopt name or content stands for no change in that field. The parent needs its own
    // ParentUnchanged value, because an item moved to the root has no parent id either.
    ItemDelta delta;
    delta.name = std::move(name);
    delta.parent = std::move(parent);
    delta.content = std::move(content);
    delta.in_base = true;
    return delta;
}

// A delta of an item only the other view has.
ItemDelta added(std::string name, ParentChange parent, std::optional<NodeContent> content) {
    ItemDelta delta = changed(std::move(name), std::move(parent), std::move(content));
    // changed() has set the flag to true, so it has to be cleared after the call.
    delta.in_base = false;
    return delta;
}

ItemDelta removed() {
    // Name, parent and content keep their defaults: a removal says only that the item was in the
    // base and is gone.
    ItemDelta delta;
    delta.in_base = true;
    delta.removed = true;
    return delta;
}

ItemTree tree_of(std::initializer_list<TreeNode> nodes) {
    ItemTree tree;
    // Nodes go in as listed; a parent need not come before its child, or exist at all, which the
    // path table relies on for its loops and orphans. A repeated id would silently replace the
    // earlier node.
    for (const auto& node : nodes) item_tree_insert(tree, node);
    return tree;
}

TEST(ItemTree, InsertGivesBackTheReplacedNode) {
    ItemTree tree;
    EXPECT_EQ(item_tree_insert(tree, folder("a", "A", std::nullopt)), std::nullopt);
    const auto replaced = item_tree_insert(tree, folder("a", "B", std::nullopt));
    // The next line dereferences the result, so an empty one has to end the test here.
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->name, "A");
    ASSERT_NE(item_tree_get(tree, "a"), nullptr);
    EXPECT_EQ(item_tree_get(tree, "a")->name, "B");
    EXPECT_EQ(item_tree_get(tree, "b"), nullptr);
}

// Each case compares one item "x" between the base and the other view; the folders "p" and "q"
// are in both views, unchanged.
// Random adds, replacements and removals, checked against a plain map after each step: every
// id is found with its node or not at all, however removals move the others about.
TEST(ItemTree, FindsWhatAMapWouldAfterAddsAndRemovals) {
    // The fixed seed gives every run the same steps, so a failure can be repeated.
    std::mt19937 random(7);
    ItemTree tree;
    std::map<ItemId, TreeNode> expected;
    for (int step = 0; step < 4000; ++step) {
        const ItemId id = "id-" + std::to_string(random() % 300);
        // About one step in three removes. With 4000 steps over 300 ids, both branches meet ids
        // that are present and ids that are absent.
        if (random() % 3 == 0) {
            EXPECT_EQ(tree.erase(id), expected.erase(id) == 1);
        } else {
            // The step number in the name makes each node differ from the one it replaces, so a
            // stale node left in the tree fails the comparison.
            const TreeNode node = folder(id, "v" + std::to_string(step), std::nullopt);
            const auto replaced = tree.insert(node);
            // Has to be looked up before the map is updated below, or every insert would seem to
            // replace something.
            const auto before = expected.find(id);
            EXPECT_EQ(replaced.has_value(), before != expected.end());
            expected.insert_or_assign(id, node);
        }
        // Return values are compared on every step, but the full contents only on steps 0, 100 and
        // so on up to 3900, since a full check probes all 300 ids.
        if (step % 100 != 0) continue;
        ASSERT_EQ(tree.size(), expected.size());
        for (int n = 0; n < 300; ++n) {
            const ItemId probe = "id-" + std::to_string(n);
            const auto want = expected.find(probe);
            const TreeNode* got = tree.find(probe);
            ASSERT_EQ(got != nullptr, want != expected.end()) << probe;
            if (got != nullptr) {
                EXPECT_EQ(*got, want->second);
            }
        }
    }
    std::size_t walked = 0;
    // Checks iteration, and the contents after the last steps. at() throws for an id the map
    // lacks, and a node that differs from the map's is not counted, which leaves walked short.
    for (const TreeNode& node : tree) walked += expected.at(node.id) == node ? 1 : 0;
    EXPECT_EQ(walked, expected.size());
}

TEST(DiffTrees, OneItemTable) {
    const NodeContent h1{"h1", 5};
    // An empty base or other means the item is absent on that side; an empty delta means the diff
    // must hold no entry. Two files of unknown hash count as changed even at equal sizes, and one
    // hash with sizes 4 and 5 reports the content {h1, 5}. A file turned folder under the same
    // name and parent gives no entry, while the reverse reports the new content.
    const struct {
        const char* what;
        std::optional<TreeNode> base;
        std::optional<TreeNode> other;
        std::optional<ItemDelta> delta;
    } cases[] = {
        {"equal file", file("x", "a", "p", "h1", 5), file("x", "a", "p", "h1", 5), std::nullopt},
        {"equal folder", folder("x", "a", "p"), folder("x", "a", "p"), std::nullopt},
        {"renamed", file("x", "a", "p", "h1", 5), file("x", "b", "p", "h1", 5),
         changed("b", ParentUnchanged{}, std::nullopt)},
        {"renamed and moved", file("x", "a", "p", "h1", 5), file("x", "b", "q", "h1", 5),
         changed("b", MovedUnder{"q"}, std::nullopt)},
        {"moved to the root", file("x", "a", "p", "h1", 5), file("x", "a", std::nullopt, "h1", 5),
         changed(std::nullopt, MovedToRoot{}, std::nullopt)},
        {"moved into a folder", file("x", "a", std::nullopt, "h1", 5), file("x", "a", "p", "h1", 5),
         changed(std::nullopt, MovedUnder{"p"}, std::nullopt)},
        {"hash unknown in the base", file("x", "a", "p", std::nullopt, 5),
         file("x", "a", "p", "h1", 5), changed(std::nullopt, ParentUnchanged{}, h1)},
        {"hash unknown in the view", file("x", "a", "p", "h1", 5),
         file("x", "a", "p", std::nullopt, 5),
         changed(std::nullopt, ParentUnchanged{}, NodeContent{std::nullopt, 5})},
        {"hash unknown on both sides", file("x", "a", "p", std::nullopt, 5),
         file("x", "a", "p", std::nullopt, 5),
         changed(std::nullopt, ParentUnchanged{}, NodeContent{std::nullopt, 5})},
        {"other hash", file("x", "a", "p", "h0", 5), file("x", "a", "p", "h1", 5),
         changed(std::nullopt, ParentUnchanged{}, h1)},
        {"same hash, other size", file("x", "a", "p", "h1", 4), file("x", "a", "p", "h1", 5),
         changed(std::nullopt, ParentUnchanged{}, h1)},
        {"file became a folder", file("x", "a", "p", "h1", 5), folder("x", "a", "p"), std::nullopt},
        {"folder became a file", folder("x", "a", "p"), file("x", "a", "p", "h1", 5),
         changed(std::nullopt, ParentUnchanged{}, h1)},
        {"removed", file("x", "a", "p", "h1", 5), std::nullopt, removed()},
        {"new file", std::nullopt, file("x", "a", "p", "h1", 5), added("a", MovedUnder{"p"}, h1)},
        {"new folder at the root", std::nullopt, folder("x", "a", std::nullopt),
         added("a", MovedToRoot{}, std::nullopt)},
    };
    for (const auto& c : cases) {
        ItemTree base = tree_of({folder("p", "P", std::nullopt), folder("q", "Q", std::nullopt)});
        // Copied before "x" goes in, so each side gets its own "x" or none, while "p" and "q" are
        // equal on both sides and must add no entry.
        ItemTree other = base;
        if (c.base) item_tree_insert(base, *c.base);
        if (c.other) item_tree_insert(other, *c.other);

        const ItemDeltas deltas = diff_trees(base, other);
        if (!c.delta) {
            EXPECT_TRUE(deltas.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(deltas.size(), 1u) << c.what;
        ASSERT_TRUE(deltas.contains("x")) << c.what;
        EXPECT_EQ(deltas.at("x"), *c.delta) << c.what;
    }
}

// Turns the question whether a == b compiles into a bool. Written directly in a static_assert, a
// comparison that does not exist would be a compile error instead of false.
template <typename A, typename B>
concept EqualityComparable = requires(const A& a, const B& b) {
    a == b;
};

// Ids and names are texts of different kinds: neither stands for the other.
static_assert(!std::is_convertible_v<NodeName, ItemId>);
static_assert(!std::is_convertible_v<ItemId, NodeName>);
static_assert(!EqualityComparable<ItemId, NodeName>);
// The positive case shows that the concept is not simply false for every pair.
static_assert(EqualityComparable<NodeName, std::string>);

// A name copied into another tree or a delta shares its text; names that differ only in their
// Unicode form are different names.
TEST(DiffTrees, NamesAreSharedAndComparedByteByByte) {
    // Both display as the same name, but composed holds the accented letter as one two-byte
    // character and decomposed as a plain e plus a two-byte accent: 6 bytes against 7.
    const std::string composed = "\xc3\xa9.txt";
    const std::string decomposed = "e\xcc\x81.txt";
    const ItemTree base = tree_of({file("x", decomposed, std::nullopt, "h", 1)});
    ItemTree other = base;
    // Equal data pointers prove one shared block; comparing with == would pass for a copied text
    // too.
    EXPECT_EQ(other.at("x").name.view().data(), base.at("x").name.view().data());
    EXPECT_TRUE(diff_trees(base, other).empty());

    const NodeName renamed(composed);
    EXPECT_EQ(NodeName(composed), renamed);  // another block of the same text
    // Hashing goes by the text, not the block, so equal names held in different blocks land in the
    // same bucket.
    EXPECT_EQ(std::hash<NodeName>{}(renamed), std::hash<std::string_view>{}(composed));
    other.at("x").name = renamed;
    // Names order as their strings do: composed comes after decomposed, because its first byte
    // 0xc3 is above the 0x65 of e.
    EXPECT_EQ(renamed <=> base.at("x").name, composed <=> decomposed);
    const ItemDeltas deltas = diff_trees(base, other);
    ASSERT_EQ(deltas.size(), 1u);
    EXPECT_EQ(deltas.at("x"), changed(composed, ParentUnchanged{}, std::nullopt));
    EXPECT_EQ(deltas.at("x").name->view().data(), renamed.view().data());
}

TEST(DiffTrees, RemovedFolderAndItsChildrenEachGetAnEntry) {
    const ItemTree base =
        tree_of({folder("d", "D", std::nullopt), file("f", "f.txt", "d", "h", 1)});
    // The folder's entry does not stand in for its child's: against an empty tree, each base item
    // must be reported itself.
    const ItemDeltas deltas = diff_trees(base, ItemTree{});
    EXPECT_EQ(deltas.size(), 2u);
    EXPECT_TRUE(deltas.at("d").removed);
    EXPECT_TRUE(deltas.at("f").removed);
}

TEST(DiffTrees, ATreeAgainstItselfGivesWhatAnEqualCopyGives) {
    const ItemTree tree = tree_of({folder("d", "D", std::nullopt), file("f", "f.txt", "d", "h", 1),
                                   file("u", "u.txt", "d", std::nullopt, 2)});
    // The same object on both sides must not be taken to mean that nothing changed, because "u"
    // has no hash and still needs its entry.
    const ItemDeltas deltas = diff_trees(tree, tree);
    EXPECT_EQ(deltas, diff_trees(tree, ItemTree(tree)));
    ASSERT_EQ(deltas.size(), 1u);  // a file of unknown hash counts as changed
    EXPECT_EQ(deltas.at("u"),
              changed(std::nullopt, ParentUnchanged{}, NodeContent{std::nullopt, 2}));
}

TEST(DiffTrees, AnItemGoneAndOneNewInTreesOfOneSizeBothCount) {
    // Both trees hold two items and share only "d", so equal sizes must not pass for equal sets of
    // ids.
    const ItemTree base = tree_of({folder("d", "D", std::nullopt), file("a", "a", "d", "h", 1)});
    const ItemTree other = tree_of({folder("d", "D", std::nullopt), file("b", "b", "d", "h", 1)});
    const ItemDeltas deltas = diff_trees(base, other);
    ASSERT_EQ(deltas.size(), 2u);
    EXPECT_EQ(deltas.at("a"), removed());
    EXPECT_EQ(deltas.at("b"), added("b", MovedUnder{"d"}, NodeContent{"h", 1}));
}

TEST(PathOfItem, Table) {
    const std::string nfd = "e\xCC\x81";
    const std::string nfc = "\xC3\xA9";
    // "self" is its own parent, and l1, l3 and l2 lead back to l1; "in-loop" hangs off that ring
    // without being part of it. "orphan" names a parent that is not in the tree.
    const ItemTree tree = tree_of({
        folder("a", "A", std::nullopt),
        folder("b", "B" + nfd, "a"),
        file("c", "c.txt", "b", "h", 1),
        file("top", "top" + nfd, std::nullopt, "h", 1),
        folder("self", "S", "self"),
        folder("l1", "L1", "l3"),
        folder("l2", "L2", "l1"),
        folder("l3", "L3", "l2"),
        file("in-loop", "f", "l2", "h", 1),
        folder("orphan", "O", "gone"),
        file("under-orphan", "f", "orphan", "h", 1),
    });
    // Stored names are decomposed, yet the paths come out composed: "c" climbs through "b" to "a"
    // and gives A, B with the accent, then c.txt. A cycle is reported under the id asked for, even
    // one outside the ring, but a missing parent under the item that names it, so "under-orphan"
    // reports "orphan".
    const struct {
        ItemId id;
        std::expected<std::string, PlanError> path;
    } cases[] = {
        {"a", "A"},
        {"c", "A/B" + nfc + "/c.txt"},
        {"top", "top" + nfc},
        {"nope", std::unexpected(PlanError::not_found("nope"))},
        {"self", std::unexpected(PlanError::cycle("self"))},
        {"l1", std::unexpected(PlanError::cycle("l1"))},
        {"in-loop", std::unexpected(PlanError::cycle("in-loop"))},
        {"orphan", std::unexpected(PlanError::missing_parent_of("orphan", "gone"))},
        {"under-orphan", std::unexpected(PlanError::missing_parent_of("orphan", "gone"))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_of_item(tree, c.id), c.path) << c.id;
    }
}

TEST(PlanError, Texts) {
    const struct {
        PlanError error;
        std::string text;
    } cases[] = {
        {PlanError::cycle("i1"), "cycle detected while walking ancestors of item i1"},
        {PlanError::missing_parent_of("i1", "p1"), "item i1 references missing parent p1"},
        {PlanError::not_found("i1"), "item i1 not found in tree"},
        {PlanError::resolution_missing("i1"),
         "resolution referenced item i1 missing from the expected tree"},
        {PlanError::resolution_no_content("i1"),
         "resolution referenced item i1 with no content in the expected tree"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

}  // namespace
}  // namespace tirva::sync
