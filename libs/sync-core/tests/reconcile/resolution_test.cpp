/*
 * Checks how changes to one item turn into the steps that bring two sides back together. Small
 * builders make an ItemDelta with one kind of change, and tables pair such deltas with the exact
 * resolutions expected, order included. one_sided_resolutions is given one delta and its side;
 * two_sided_resolutions gets both deltas, the local tree and a ConflictNaming. The last two matter
 * when contents conflict: the tree supplies the file name for the copy and the naming supplies its
 * id, which most tests fix through naming_with_ids.
 */
#include "tirva/sync/reconcile/resolution.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "trees.hpp"

namespace tirva::sync::reconcile {
namespace {

using testing::file;
using testing::tree;

// The last flag marks the removal; name, parent and content stay unset.
ItemDelta removed() { return ItemDelta{std::nullopt, ParentUnchanged{}, std::nullopt, true, true}; }
ItemDelta renamed(std::string name) {
    return ItemDelta{std::move(name), ParentUnchanged{}, std::nullopt, true, false};
}
ItemDelta moved(ParentChange parent) {
    return ItemDelta{std::nullopt, std::move(parent), std::nullopt, true, false};
}
// The size defaults to 5, hence the 5 in expected results whose delta names no size. A null hash
// means the content's hash is unknown.
ItemDelta edited(std::optional<std::string> hash, std::uint64_t size = 5) {
    return ItemDelta{std::nullopt, ParentUnchanged{}, NodeContent{std::move(hash), size}, true,
                     false};
}
// Of these builders only this one clears the first flag, which makes the item new rather than
// changed.
ItemDelta created() { return ItemDelta{"n", MovedToRoot{}, std::nullopt, false, false}; }

TEST(OneSidedResolutions, EachKindOfChangeOnEitherSide) {
    struct Case {
        const char* what;
        ItemDelta delta;
        std::vector<Resolution> remote;
        std::vector<Resolution> local;
    };
    // One delta with all three changes: the content step must come first, then a single move
    // carrying both the new name and the new parent.
    ItemDelta edited_and_moved = edited("h2");
    edited_and_moved.name = "b";
    edited_and_moved.parent = MovedUnder{"F"};
    const Case cases[] = {
        {"removed", removed(), {ApplyRemoteDelete{"x"}}, {ApplyLocalDelete{"x"}}},
        {"new", created(), {ApplyRemoteCreate{"x"}}, {ApplyLocalCreate{"x"}}},
        {"content",
         edited("h2", 7),
         {ApplyRemoteContent{"x", "h2", 7}},
         {ApplyLocalContent{"x", "h2", 7}}},
        {"renamed",
         renamed("b"),
         {ApplyRemoteMove{"x", "b", ParentUnchanged{}}},
         {ApplyLocalMove{"x", "b", ParentUnchanged{}}}},
        {"to root",
         moved(MovedToRoot{}),
         {ApplyRemoteMove{"x", std::nullopt, MovedToRoot{}}},
         {ApplyLocalMove{"x", std::nullopt, MovedToRoot{}}}},
        {"content, name and parent",
         edited_and_moved,
         {ApplyRemoteContent{"x", "h2", 5}, ApplyRemoteMove{"x", "b", MovedUnder{"F"}}},
         {ApplyLocalContent{"x", "h2", 5}, ApplyLocalMove{"x", "b", MovedUnder{"F"}}}},
        {"nothing", ItemDelta{std::nullopt, ParentUnchanged{}, std::nullopt, true, false}, {}, {}},
    };
    for (const Case& c : cases) {
        // Only the side differs between the two calls, so one delta must give matching steps in
        // their remote and local forms.
        EXPECT_EQ(one_sided_resolutions("x", c.delta, Side::Remote), c.remote) << c.what;
        EXPECT_EQ(one_sided_resolutions("x", c.delta, Side::Local), c.local) << c.what;
    }
}

// Hands out the given ids in order, one per call. The list sits behind a shared_ptr so that copies
// of the callback draw from one list and the callback can shorten it without being mutable. Pass
// at least as many ids as there will be calls, since front() on an empty vector is undefined.
ConflictNaming naming_with_ids(std::vector<std::string> ids) {
    auto remaining = std::make_shared<std::vector<std::string>>(std::move(ids));
    return ConflictNaming{"Mac", "2026-03-05", [remaining]() -> std::expected<ItemId, std::string> {
                              ItemId next = remaining->front();
                              remaining->erase(remaining->begin());
                              return next;
                          }};
}

TEST(TwoSidedResolutions, ServerWinsNamesAndParentsDeletionBeatsMovesEditsBeatDeletion) {
    struct Case {
        const char* what;
        ItemDelta local;
        ItemDelta remote;
        std::vector<Resolution> expected;
    };
    ItemDelta local_edit_and_rename = edited("l");
    local_edit_and_rename.name = "mine";
    // Each row gives the local delta first, then the remote one. Changes to different things both
    // survive: a local edit to "l" of size 3 and a server rename to "a" give the content step,
    // then the move. Changes to the same thing leave one: local "b" against server "a" gives only
    // the move to "a". Where both sides agree, Forget is all that remains.
    const Case cases[] = {
        {"both removed", removed(), removed(), {Forget{"x"}}},
        {"deleted locally, renamed on the server",
         removed(),
         renamed("b"),
         {ApplyLocalDelete{"x"}}},
        {"deleted locally, edited on the server", removed(), edited("r"), {RestoreLocal{"x"}}},
        {"deleted on the server, moved locally",
         moved(MovedToRoot{}),
         removed(),
         {ApplyRemoteDelete{"x"}}},
        {"deleted on the server, edited locally", edited("l"), removed(), {RestoreRemote{"x"}}},
        {"renamed differently",
         renamed("b"),
         renamed("a"),
         {ApplyRemoteMove{"x", "a", ParentUnchanged{}}}},
        {"renamed identically", renamed("a"), renamed("a"), {Forget{"x"}}},
        {"moved locally into X, on the server to the root",
         moved(MovedUnder{"X"}),
         moved(MovedToRoot{}),
         {ApplyRemoteMove{"x", std::nullopt, MovedToRoot{}}}},
        {"moved to one place", moved(MovedUnder{"X"}), moved(MovedUnder{"X"}), {Forget{"x"}}},
        {"edited locally, renamed on the server",
         edited("l", 3),
         renamed("a"),
         {ApplyLocalContent{"x", "l", 3}, ApplyRemoteMove{"x", "a", ParentUnchanged{}}}},
        {"renamed locally, moved on the server",
         renamed("b"),
         moved(MovedUnder{"Y"}),
         {ApplyLocalMove{"x", "b", ParentUnchanged{}},
          ApplyRemoteMove{"x", std::nullopt, MovedUnder{"Y"}}}},
        {"edited to the same content", edited("same", 4), edited("same", 4), {Forget{"x"}}},
        {"same content, renamed on the server",
         edited("same", 4),
         [] {
             // Equal hash and size cancel out the two edits, so only the server's new name is left
             // to apply.
             ItemDelta d = edited("same", 4);
             d.name = "a";
             return d;
         }(),
         {ApplyRemoteMove{"x", "a", ParentUnchanged{}}}},
        {"edited and renamed locally, renamed on the server",
         local_edit_and_rename,
         renamed("theirs"),
         {ApplyLocalContent{"x", "l", 5}, ApplyRemoteMove{"x", "theirs", {}}}},
    };
    const ItemTree local_tree = tree({file("x", "report.pdf")});
    for (const Case& c : cases) {
        auto resolutions =
            two_sided_resolutions("x", c.local, c.remote, local_tree, naming_with_ids({"c1"}));
        // Stops the test on an error, because the next line dereferences the result.
        ASSERT_TRUE(resolutions) << c.what;
        EXPECT_EQ(*resolutions, c.expected) << c.what;
    }
}

TEST(TwoSidedResolutions, ContentConflictKeepsTheLocalVersionAsACopy) {
    const ItemTree local_tree = tree({file("x", "report.final.pdf")});
    // The three calls below draw c1, c2 and c3 in turn, so reordering them changes the ids to
    // expect.
    const ConflictNaming naming = naming_with_ids({"c1", "c2", "c3"});
    // The mark goes before the last extension only: "report.final.pdf" splits into "report.final"
    // and ".pdf". The name is the one in the local tree, not the server's new one.
    const std::string copy_name = "report.final (copie en conflit de Mac 2026-03-05).pdf";

    ItemDelta remote = edited("r", 9);
    remote.name = "renamed.pdf";  // not looked at once the content conflicts
    const auto both_edited = two_sided_resolutions("x", edited("l", 9), remote, local_tree, naming);
    // The hash in the step is the server's "r", not the local "l".
    const std::vector<Resolution> copy{RenameLocalCopy{"x", "c1", copy_name, "r", 9}};
    EXPECT_EQ(both_edited.value(), copy);

    // An unknown hash on either side is a conflict, even with equal sizes.
    const auto unknown_hash =
        two_sided_resolutions("x", edited(std::nullopt, 9), edited("r", 9), local_tree, naming);
    const std::vector<Resolution> second_copy{RenameLocalCopy{"x", "c2", copy_name, "r", 9}};
    EXPECT_EQ(unknown_hash.value(), second_copy);

    // Without a local node the copy is named from the empty name.
    const auto no_local_node =
        two_sided_resolutions("y", edited("l"), edited(std::nullopt, 2), local_tree, naming);
    const std::vector<Resolution> nameless_copy{
        RenameLocalCopy{"y", "c3", " (copie en conflit de Mac 2026-03-05)", std::nullopt, 2}};
    EXPECT_EQ(no_local_node.value(), nameless_copy);
}

TEST(TwoSidedResolutions, EveryConflictGetsAFreshRandomCopyId) {
    const ItemTree local_tree = tree({file("x", "a.txt"), file("y", "b.txt")});
    // With no callback given, the ids come from the default source of ConflictNaming.
    const ConflictNaming naming{"Mac", "2026-03-05"};
    const auto copy_id = [&](const ItemId& id) {
        auto resolutions = two_sided_resolutions(id, edited("l"), edited("r"), local_tree, naming);
        // An error, an empty list or another kind of resolution each throws here, which fails the
        // test.
        return std::get<RenameLocalCopy>(resolutions.value().at(0)).copy_id;
    };
    const ItemId first = copy_id("x");
    const ItemId second = copy_id("y");
    EXPECT_NE(first, second);
    // The third group starts with the version, 4, and the fourth with the variant, one of 8, 9, a
    // or b.
    const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(first.str(), uuid_v4)) << first;
}

TEST(TwoSidedResolutions, NoCopyIdIsAnErrorNotACopyWithoutIdentity) {
    // An id source that fails: its error text must come back unchanged as the result of the whole
    // call.
    const ConflictNaming naming{"Mac", "2026-03-05", []() -> std::expected<ItemId, std::string> {
                                    return std::unexpected("no entropy");
                                }};
    const auto result =
        two_sided_resolutions("x", edited("l"), edited("r"), tree({file("x", "a")}), naming);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no entropy");
}

}  // namespace
}  // namespace tirva::sync::reconcile
