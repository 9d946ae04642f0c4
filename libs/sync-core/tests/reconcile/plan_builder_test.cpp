#include "tirva/sync/reconcile/plan_builder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "plan_print.hpp"
#include "reconcile/conflict_copy.hpp"
#include "trees.hpp"

namespace tirva::sync::reconcile {
namespace {

using testing::file;
using testing::folder;
using testing::tree;
using Ops = std::vector<PlanOp>;

// An upload that creates a node on the server, and one that replaces an item's content.
Upload new_item_upload(std::optional<std::string> hash, std::uint64_t size, ItemId id,
                       std::string path) {
    return Upload{.new_item = true,
                  .hash = std::move(hash),
                  .size = size,
                  .id = std::move(id),
                  .path = std::move(path)};
}
Upload content_upload(std::optional<std::string> hash, std::uint64_t size, ItemId id,
                      std::string path) {
    return Upload{.new_item = false,
                  .hash = std::move(hash),
                  .size = size,
                  .id = std::move(id),
                  .path = std::move(path)};
}

Plan plan_of(const std::vector<Resolution>& resolutions, const ItemTree& local,
             const ItemTree& remote) {
    auto plan = build_plan(resolutions, local, remote);
    EXPECT_TRUE(plan) << (plan ? "" : plan.error().message());
    return plan.value_or(Plan{});
}

Ops ops_of(const std::vector<Resolution>& resolutions, const ItemTree& local,
           const ItemTree& remote) {
    const Plan plan = plan_of(resolutions, local, remote);
    EXPECT_EQ(plan.skipped, 0u);
    return plan.ops;
}

// ---- The plan as the resolutions ask for it ----

TEST(BuildPlan, NothingToDoGivesAnEmptyPlan) {
    const ItemTree both = tree({file("x", "x")});
    EXPECT_EQ(ops_of({}, both, both), Ops{});
    EXPECT_EQ(ops_of({Forget{"x"}, Forget{"gone"}}, both, both), Ops{});
}

// With nothing to resolve, only items that share a place (names equal in NFC) move: the plan is
// the one a resolution that changes nothing gives.
TEST(BuildPlan, WithNothingToResolveOnlyItemsSharingAPlaceGiveOps) {
    const std::string nfc = "\xC3\xA9";
    const std::string nfd = "e\xCC\x81";
    const ItemTree plain = tree({folder("d", "D"), file("x", "x", "d"), file("y", "y", "d")});
    const ItemTree shared = tree({file("a", nfc), file("b", nfd)});
    const struct {
        const char* what;
        ItemTree local;
        ItemTree remote;
        bool moves;
    } cases[] = {
        {"equal trees", plain, plain, false},
        {"two names of one place on both sides", shared, shared, true},
        {"two names of one place on the server only", tree({file("a", nfc)}), shared, true},
        {"two names of one place locally only", shared, tree({file("b", nfd)}), true},
    };
    for (const auto& c : cases) {
        const Plan plan = plan_of({}, c.local, c.remote);
        const Plan reference = plan_of({Forget{"unrelated"}}, c.local, c.remote);
        EXPECT_EQ(plan.ops, reference.ops) << c.what;
        EXPECT_EQ(plan.skipped, reference.skipped) << c.what;
        EXPECT_EQ(plan.ops.empty(), !c.moves) << c.what;
    }
}

TEST(BuildPlan, NestedRemoteCreationsComeParentsFirstWhateverTheirOrder) {
    const ItemTree remote =
        tree({folder("a", "a"), folder("b", "b", "a"), file("f", "f", "b", "hf", 3)});
    const Ops expected{CreateLocalFolder{std::nullopt, "a", "a"}, CreateLocalFolder{"a", "b", "b"},
                       Download{"hf", 3, "f", "a/b/f"}};
    EXPECT_EQ(ops_of({ApplyRemoteCreate{"f"}, ApplyRemoteCreate{"b"}, ApplyRemoteCreate{"a"}}, {},
                     remote),
              expected);
    EXPECT_EQ(ops_of({ApplyRemoteCreate{"b"}, ApplyRemoteCreate{"a"}, ApplyRemoteCreate{"f"}}, {},
                     remote),
              expected);
}

TEST(BuildPlan, LocalCreationsAreNewItemsOnTheServer) {
    const ItemTree local = tree({folder("d", "docs"), file("n", "n.txt", "d", "hn", 2),
                                 file("e", "e.txt", std::nullopt, "he", 4)});
    const Ops expected{CreateRemoteFolder{std::nullopt, "d", "docs"},
                       content_upload("he", 4, "e", "e.txt"),
                       new_item_upload("hn", 2, "n", "docs/n.txt")};
    EXPECT_EQ(
        ops_of({ApplyLocalContent{"e", "he", 4}, ApplyLocalCreate{"n"}, ApplyLocalCreate{"d"}},
               local, tree({file("e", "e.txt"), folder("d0", "other")})),
        expected);
}

TEST(BuildPlan, DeletionsComeLastDeepestFirstThenById) {
    const ItemTree local =
        tree({folder("D", "D"), file("x", "x", "D"), file("y", "y", "D"), file("z", "z")});
    const ItemTree remote = tree({folder("E", "E"), file("u", "u", "E"), file("v", "v")});
    // Server deletions of D/x, D/y, D and z; local deletions of E/u, E and v.
    const Ops expected{DeleteRemote{"u"},     DeleteLocal{"x", "D/x"}, DeleteLocal{"y", "D/y"},
                       DeleteLocal{"D", "D"}, DeleteRemote{"E"},       DeleteRemote{"v"},
                       DeleteLocal{"z", "z"}};
    EXPECT_EQ(ops_of({ApplyRemoteDelete{"D"}, ApplyLocalDelete{"E"}, ApplyRemoteDelete{"y"},
                      ApplyRemoteDelete{"z"}, ApplyLocalDelete{"v"}, ApplyRemoteDelete{"x"},
                      ApplyLocalDelete{"u"}},
                     local, remote),
              expected);
}

TEST(BuildPlan, SwapOnTheServerGoesThroughATemporaryName) {
    const ItemTree local = tree({folder("F", "F"), file("a", "x", "F"), file("b", "y", "F")});
    const ItemTree remote = tree({folder("F", "F"), file("a", "y", "F"), file("b", "x", "F")});
    const Ops expected{
        MoveLocal{ParentUnchanged{}, "__zavik_sync_tmp_1", "a", "F/x"},
        MoveLocal{ParentUnchanged{}, "x", "b", "F/y"},
        MoveLocal{ParentUnchanged{}, "y", "a", "F/__zavik_sync_tmp_1"},
    };
    EXPECT_EQ(ops_of({ApplyRemoteMove{"a", "y", {}}, ApplyRemoteMove{"b", "x", {}}}, local, remote),
              expected);
}

TEST(BuildPlan, SwapOnEachSideNumbersFromOneOnBoth) {
    const ItemTree local = tree({file("a", "1"), file("b", "2"), file("c", "4"), file("d", "3")});
    const ItemTree remote = tree({file("a", "2"), file("b", "1"), file("c", "3"), file("d", "4")});
    const Ops expected{
        MoveLocal{ParentUnchanged{}, "__zavik_sync_tmp_1", "a", "1"},
        MoveLocal{ParentUnchanged{}, "1", "b", "2"},
        MoveLocal{ParentUnchanged{}, "2", "a", "__zavik_sync_tmp_1"},
        MoveRemote{ParentUnchanged{}, "__zavik_sync_tmp_1", "c"},
        MoveRemote{ParentUnchanged{}, "3", "d"},
        MoveRemote{ParentUnchanged{}, "4", "c"},
    };
    EXPECT_EQ(ops_of({ApplyRemoteMove{"a", "2", {}}, ApplyRemoteMove{"b", "1", {}},
                      ApplyLocalMove{"c", "4", {}}, ApplyLocalMove{"d", "3", {}}},
                     local, remote),
              expected);
}

TEST(BuildPlan, ChainNeedsNoTemporaryName) {
    // a takes b's place while b moves away: b's move runs first.
    const ItemTree local = tree({file("a", "a"), file("b", "b")});
    const ItemTree remote = tree({file("a", "b"), file("b", "b2")});
    const Ops expected{
        MoveLocal{ParentUnchanged{}, "b2", "b", "b"},
        MoveLocal{ParentUnchanged{}, "b", "a", "a"},
    };
    EXPECT_EQ(
        ops_of({ApplyRemoteMove{"a", "b", {}}, ApplyRemoteMove{"b", "b2", {}}}, local, remote),
        expected);
}

TEST(BuildPlan, RenameAndMoveOfOneItemBecomeOneMove) {
    const ItemTree local = tree({folder("G", "G"), file("x", "old"), file("y", "y")});
    const ItemTree remote = tree({folder("G", "G"), file("x", "new", "G"), file("y", "y")});
    const Ops expected{
        MoveLocal{MovedUnder{"G"}, "new", "x", "old"},
        MoveRemote{MovedUnder{"G"}, "y2", "y"},
    };
    EXPECT_EQ(ops_of({ApplyRemoteMove{"x", "new", {}}, ApplyRemoteMove{"x", {}, MovedUnder{"G"}},
                      ApplyLocalMove{"y", {}, MovedUnder{"G"}}, ApplyLocalMove{"y", "y2", {}}},
                     local, remote),
              expected);
}

TEST(BuildPlan, ContentGoesWhereTheMovesLeaveTheItem) {
    // Renamed on the server, edited locally: the upload reads the new local path.
    const ItemTree local = tree({folder("F", "F"), file("x", "a.txt", "F", "l", 2)});
    const ItemTree remote = tree({folder("F", "F"), file("x", "b.txt", "F", "r", 1)});
    const Ops expected{MoveLocal{ParentUnchanged{}, "b.txt", "x", "F/a.txt"},
                       content_upload("l", 2, "x", "F/b.txt")};
    EXPECT_EQ(
        ops_of({ApplyLocalContent{"x", "l", 2}, ApplyRemoteMove{"x", "b.txt", {}}}, local, remote),
        expected);
}

TEST(BuildPlan, ConflictMovesTheLocalFileAsideThenTransfersBothVersions) {
    const ItemTree local = tree({folder("F", "F"), file("x", "r.pdf", "F", "l", 2)});
    const ItemTree remote = tree({folder("F", "F"), file("x", "server.pdf", "F", "r", 3)});
    const std::string copy = "r (copie en conflit de Mac 2026-03-05).pdf";
    const Ops expected{RenameLocal{"x", "c", "F/r.pdf", copy},
                       new_item_upload("l", 2, "c", "F/" + copy),
                       Download{"r", 3, "x", "F/server.pdf"}};
    EXPECT_EQ(ops_of({RenameLocalCopy{"x", "c", copy, "r", 3}}, local, remote), expected);
}

TEST(BuildPlan, TransfersComeInIdOrderWithTheCopiesNewIdsAmongThem) {
    // The conflict copy's id is new to both trees: it still sorts by its text among the others.
    const ItemTree local = tree({folder("F", "F"), file("a", "a", "F"), file("b", "b", "F"),
                                 file("m", "m", "F"), file("x", "r.pdf", "F", "l", 2)});
    const ItemTree remote = tree({folder("F", "F"), file("a", "a", "F"), file("b", "b", "F"),
                                  file("m", "m", "F"), file("x", "server.pdf", "F", "r", 3)});
    const std::string copy = "r (copie en conflit de Mac 2026-03-05).pdf";
    const Ops expected{
        RenameLocal{"x", "c", "F/r.pdf", copy}, Download{"ha", 1, "a", "F/a"},
        content_upload("hb", 1, "b", "F/b"),    new_item_upload("l", 2, "c", "F/" + copy),
        Download{"hm", 1, "m", "F/m"},          Download{"r", 3, "x", "F/server.pdf"}};
    EXPECT_EQ(ops_of({ApplyRemoteContent{"m", "hm", 1}, RenameLocalCopy{"x", "c", copy, "r", 3},
                      ApplyLocalContent{"b", "hb", 1}, ApplyRemoteContent{"a", "ha", 1}},
                     local, remote),
              expected);
}

// Builds the plan on a thread of its own, so that a build that never ends fails the test instead
// of hanging it (the stuck thread is left behind); nothing when it has not ended in time.
std::optional<std::expected<Plan, PlanError>> build_plan_in_time(
    std::vector<Resolution> resolutions, ItemTree local, ItemTree remote) {
    std::packaged_task<std::expected<Plan, PlanError>()> build(
        [resolutions = std::move(resolutions), local = std::move(local),
         remote = std::move(remote)] { return build_plan(resolutions, local, remote); });
    auto built = build.get_future();
    std::thread(std::move(build)).detach();
    if (built.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
    return built.get();
}

// A round whose plan must fail, and the message it must fail with.
struct FailingRound {
    const char* what;
    std::vector<Resolution> resolutions;
    ItemTree local;
    ItemTree remote;
    std::string message;
};

void expect_failures(const std::vector<FailingRound>& rounds) {
    for (const FailingRound& round : rounds) {
        const auto plan = build_plan_in_time(round.resolutions, round.local, round.remote);
        if (!plan) {
            ADD_FAILURE() << round.what << ": the build did not end";
        } else if (*plan) {
            ADD_FAILURE() << round.what << ": a plan instead of an error";
        } else {
            EXPECT_EQ(plan->error().message(), round.message) << round.what;
        }
    }
}

TEST(BuildPlan, ErrorsNameTheItem) {
    expect_failures({
        {"conflict on a folder",
         {RenameLocalCopy{"d", "c", "d (copie)", "r", 1}},
         tree({folder("d", "d")}),
         tree({file("d", "d")}),
         "resolution referenced item d with no content in the expected tree"},
        {"restore of an item the server lacks",
         {RestoreLocal{"x"}},
         {},
         {},
         "resolution referenced item x missing from the expected tree"},
        {"created file without content",
         {ApplyRemoteCreate{"x"}},
         {},
         tree({TreeNode{"x", "x", std::nullopt, std::nullopt, NodeKind::File}}),
         "resolution referenced item x with no content in the expected tree"},
        {"server move of an item not in the local tree",
         {ApplyRemoteMove{"x", "y", {}}},
         {},
         tree({file("x", "y")}),
         "resolution referenced item x missing from the expected tree"},
        {"parent missing",
         {ApplyLocalContent{"x", "h", 1}},
         tree({file("x", "x", "P")}),
         {},
         "item x references missing parent P"},
    });
}

// ---- Regressions: each scenario loses data or stalls without its fix ----

TEST(BuildPlanRegression, ParentCyclesGiveAnErrorInsteadOfLooping) {
    // Parents come from the server's feed and from the store: either may name a parent that
    // leads back to the item. A walk down such a "subtree" used to run forever.
    expect_failures({
        {"two folders that hold each other on the server, both deleted locally, where a conflict "
         "copy goes",
         {RenameLocalCopy{"E", "C", "e (copie)", "r", 1}, ApplyLocalDelete{"A"},
          ApplyLocalDelete{"B"}},
         tree({folder("B", "b"), file("E", "e", "B")}),
         tree({folder("A", "e (copie)", "B"), folder("B", "b", "A"), file("E", "e")}),
         "cycle detected while walking ancestors of item A"},
        {"a folder that is its own parent on the server",
         {RenameLocalCopy{"E", "C", "e (copie)", "r", 1}, ApplyLocalDelete{"D"}},
         tree({folder("D", "d"), file("E", "e", "D")}),
         tree({folder("D", "e (copie)", "D"), file("E", "e")}),
         "cycle detected while walking ancestors of item D"},
        {"two folders that hold each other locally, both deleted on the server, where the "
         "server's version of a conflicted file goes",
         {RenameLocalCopy{"E", "C", "e (copie)", "r", 1}, ApplyRemoteDelete{"A"},
          ApplyRemoteDelete{"B"}},
         tree({folder("A", "a", "B"), folder("B", "b", "A"), file("E", "e")}),
         tree({folder("B", "b"), file("E", "a", "B")}),
         "cycle detected while walking ancestors of item A"},
        {"a cycle kept from the base in both views, above a file changed on the server",
         {ApplyRemoteContent{"F", "h2", 2}},
         tree({folder("A", "a", "B"), folder("B", "b", "A"), file("F", "f", "A")}),
         tree({folder("A", "a", "B"), folder("B", "b", "A"), file("F", "f", "A", "h2", 2)}),
         "cycle detected while walking ancestors of item A"},
        {"a cycle on the server that no changed item reaches",
         {ApplyRemoteContent{"F", "h2", 2}},
         tree({file("F", "f")}),
         tree(
             {folder("X", "x", "Y"), folder("Y", "y", "X"), file("F", "f", std::nullopt, "h2", 2)}),
         "cycle detected while walking ancestors of item X"},
        {"a parent the server does not have",
         {ApplyRemoteCreate{"F"}},
         {},
         tree({file("F", "f", "P")}),
         "item F references missing parent P"},
    });
}

TEST(BuildPlanRegression, ServerDeletedBThenRenamedAToB) {
    // Moving a onto b first and trashing "b" afterwards would trash a.
    const ItemTree local = tree({folder("F", "F"), file("a", "a", "F"), file("b", "b", "F")});
    const ItemTree remote = tree({folder("F", "F"), file("a", "b", "F")});
    const Ops expected{DeleteLocal{"b", "F/b"}, MoveLocal{ParentUnchanged{}, "b", "a", "F/a"}};
    EXPECT_EQ(ops_of({ApplyRemoteMove{"a", "b", {}}, ApplyRemoteDelete{"b"}}, local, remote),
              expected);
}

TEST(BuildPlanRegression, DeletedLocallyBThenRenamedAToB) {
    const ItemTree local = tree({file("a", "b")});
    const ItemTree remote = tree({file("a", "a"), folder("b", "b"), file("c", "c", "b")});
    const Ops expected{DeleteRemote{"c"}, DeleteRemote{"b"},
                       MoveRemote{ParentUnchanged{}, "b", "a"}};
    EXPECT_EQ(ops_of({ApplyLocalMove{"a", "b", {}}, ApplyLocalDelete{"b"}, ApplyLocalDelete{"c"}},
                     local, remote),
              expected);
}

TEST(BuildPlanRegression, DeletedHolderThatStillHoldsKeptItemsMakesTheMoveWait) {
    // The server moved c out of folder b, deleted b and renamed a to "b". b cannot go before
    // c has left, so a waits for the next round instead of landing in b's place.
    const ItemTree local =
        tree({folder("b", "b"), file("c", "c", "b"), file("a", "a", std::nullopt, "ha")});
    const ItemTree remote = tree({file("c", "c"), file("a", "b", std::nullopt, "ha2")});
    const Plan plan = plan_of({ApplyRemoteContent{"a", "ha2", 1}, ApplyRemoteMove{"a", "b", {}},
                               ApplyRemoteDelete{"b"}, ApplyRemoteMove{"c", {}, MovedToRoot{}}},
                              local, remote);
    const Ops expected{MoveLocal{MovedToRoot{}, std::nullopt, "c", "b/c"},
                       Download{"ha2", 1, "a", "a"}, DeleteLocal{"b", "b"}};
    EXPECT_EQ(plan.ops, expected);
    EXPECT_EQ(plan.skipped, 1u);
}

TEST(BuildPlanRegression, FolderDeletedLocallyWhileTheServerEditedInside) {
    // Without the restore, F was deleted on the server with the edited x inside.
    const ItemTree remote = tree({folder("P", "P"), folder("F", "F", "P"),
                                  file("x", "x", "F", "r", 5), file("y", "y", "F")});
    const std::vector<Resolution> resolutions{ApplyLocalDelete{"F"}, ApplyLocalDelete{"P"},
                                              RestoreLocal{"x"}, ApplyLocalDelete{"y"}};
    const Ops expected{CreateLocalFolder{std::nullopt, "P", "P"}, CreateLocalFolder{"P", "F", "F"},
                       Download{"r", 5, "x", "P/F/x"}, DeleteRemote{"y"}};
    EXPECT_EQ(ops_of(resolutions, {}, remote), expected);
}

TEST(BuildPlanRegression, FolderDeletedOnTheServerWhileAddedToLocally) {
    // New local file n, an unchanged o, and y moved into F locally: F and its parent P are
    // recreated on the server instead of trashed locally with n and y inside.
    const ItemTree local = tree({folder("P", "P"), folder("F", "F", "P"), file("n", "n", "F", "hn"),
                                 file("o", "o", "F"), file("y", "y", "F")});
    const ItemTree remote = tree({file("y", "y")});
    const std::vector<Resolution> resolutions{ApplyRemoteDelete{"F"}, ApplyLocalCreate{"n"},
                                              ApplyRemoteDelete{"o"}, ApplyRemoteDelete{"P"},
                                              ApplyLocalMove{"y", {}, MovedUnder{"F"}}};
    const Ops expected{CreateRemoteFolder{std::nullopt, "P", "P"},
                       CreateRemoteFolder{"P", "F", "F"},
                       MoveRemote{MovedUnder{"F"}, std::nullopt, "y"},
                       new_item_upload("hn", 1, "n", "P/F/n"), DeleteLocal{"o", "P/F/o"}};
    EXPECT_EQ(ops_of(resolutions, local, remote), expected);
}

TEST(BuildPlanRegression, MoveCycleAcrossTheSidesLetsTheServerWin) {
    // Locally A went into B; on the server B went into A. Every round used to end in Cycle.
    const ItemTree local = tree({folder("A", "A", "B"), folder("B", "B")});
    const ItemTree remote = tree({folder("A", "A"), folder("B", "B", "A")});
    const Ops expected{MoveLocal{MovedToRoot{}, std::nullopt, "A", "B/A"},
                       MoveLocal{MovedUnder{"A"}, std::nullopt, "B", "B"}};
    EXPECT_EQ(ops_of({ApplyLocalMove{"A", {}, MovedUnder{"B"}},
                      ApplyRemoteMove{"B", {}, MovedUnder{"A"}}},
                     local, remote),
              expected);
}

TEST(BuildPlanRegression, LongerCycleAcrossTheSidesWithALocalRename) {
    // Locally A (renamed A2) went into C; on the server C went into B and B into A.
    const ItemTree local = tree({folder("A", "A2", "C"), folder("B", "B"), folder("C", "C")});
    const ItemTree remote = tree({folder("A", "A"), folder("B", "B", "A"), folder("C", "C", "B")});
    const Ops expected{MoveLocal{MovedToRoot{}, "A", "A", "C/A2"},
                       MoveLocal{MovedUnder{"A"}, std::nullopt, "B", "B"},
                       MoveLocal{MovedUnder{"B"}, std::nullopt, "C", "C"}};
    EXPECT_EQ(ops_of({ApplyLocalMove{"A", "A2", MovedUnder{"C"}},
                      ApplyRemoteMove{"B", {}, MovedUnder{"A"}},
                      ApplyRemoteMove{"C", {}, MovedUnder{"B"}}},
                     local, remote),
              expected);
}

TEST(BuildPlanRegression, TwoServerRenamesToNamesEqualInNfcKeepTheSmallestId) {
    // "é" composed and decomposed are one place locally: the second rename would replace the
    // first file. The other item goes aside on both sides instead of waiting every round.
    const ItemTree local = tree({file("a", "x"), file("b", "y")});
    const ItemTree remote = tree({file("a", "\xc3\xa9"), file("b", "e\xcc\x81")});
    const std::string aside = "\xc3\xa9 (copie en conflit de Mac 2026-03-05)";
    const auto plan =
        build_plan({ApplyRemoteMove{"a", "\xc3\xa9", {}}, ApplyRemoteMove{"b", "e\xcc\x81", {}},
                    ApplyRemoteContent{"b", "h", 1}},
                   local, remote, {.device_name = "Mac", .date = "2026-03-05", .unread = {}});
    ASSERT_TRUE(plan);
    const Ops expected{MoveLocal{ParentUnchanged{}, "\xc3\xa9", "a", "x"},
                       MoveLocal{ParentUnchanged{}, aside, "b", "y"},
                       MoveRemote{ParentUnchanged{}, aside, "b"}, Download{"h", 1, "b", aside}};
    EXPECT_EQ(plan->ops, expected);
    EXPECT_EQ(plan->skipped, 0u);
}

TEST(BuildPlanRegression, LocalMovesFindFoldersCreatedThisRound) {
    // Reports moves into the new folder N, then a file inside Reports is renamed: its from_path
    // must go through N, which only the round creates.
    const ItemTree local = tree({folder("R", "Reports"), file("r1", "old", "R")});
    const ItemTree remote =
        tree({folder("N", "N"), folder("R", "Reports", "N"), file("r1", "new", "R")});
    const Ops expected{CreateLocalFolder{std::nullopt, "N", "N"},
                       MoveLocal{MovedUnder{"N"}, std::nullopt, "R", "Reports"},
                       MoveLocal{ParentUnchanged{}, "new", "r1", "N/Reports/old"}};
    EXPECT_EQ(ops_of({ApplyRemoteCreate{"N"}, ApplyRemoteMove{"R", {}, MovedUnder{"N"}},
                      ApplyRemoteMove{"r1", "new", {}}},
                     local, remote),
              expected);
}

TEST(BuildPlanRegression, ConflictCopyNeverTakesAnExistingName) {
    // A copy from an earlier conflict is there locally, another exists only on the server.
    const std::string copy = "a (copie en conflit de Mac 2026-03-05).txt";
    const std::string copy2 = "a (copie en conflit de Mac 2026-03-05 2).txt";
    const ItemTree local =
        tree({folder("F", "F"), file("x", "a.txt", "F", "l"), file("old", copy, "F")});
    const ItemTree remote = tree({folder("F", "F"), file("x", "a.txt", "F", "r"),
                                  file("old", copy, "F"), file("other", copy2, "F")});
    const Ops expected{
        RenameLocal{"x", "c", "F/a.txt", "a (copie en conflit de Mac 2026-03-05 3).txt"},
        new_item_upload("l", 1, "c", "F/a (copie en conflit de Mac 2026-03-05 3).txt"),
        Download{"r", 1, "x", "F/a.txt"}};
    const auto plan = build_plan({RenameLocalCopy{"x", "c", copy, "r", 1}}, local, remote,
                                 {.device_name = "Mac", .date = "2026-03-05", .unread = {}});
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->ops, expected);
}

TEST(BuildPlanRegression, ShortenedCopyNamesOfOneFolderStayApart) {
    // Two names that differ only beyond what a copy name keeps of them.
    const std::string stem(230, 'x');
    const PlanContext context{.device_name = "Mac", .date = "2026-03-05", .unread = {}};
    const std::vector<Resolution> conflicts{
        RenameLocalCopy{"a", "ca", conflict_copy_name(stem + "a.txt", "Mac", "2026-03-05"), "r", 1},
        RenameLocalCopy{"b", "cb", conflict_copy_name(stem + "b.txt", "Mac", "2026-03-05"), "r",
                        1}};
    const ItemTree local = tree({file("a", stem + "a.txt", std::nullopt, "l"),
                                 file("b", stem + "b.txt", std::nullopt, "l")});
    const ItemTree remote = tree({file("a", stem + "a.txt", std::nullopt, "r"),
                                  file("b", stem + "b.txt", std::nullopt, "r")});
    const auto plan = build_plan(conflicts, local, remote, context);
    ASSERT_TRUE(plan) << plan.error().message();
    std::set<std::string> copy_names;
    for (const PlanOp& op : plan->ops) {
        if (const auto* rename = std::get_if<RenameLocal>(&op)) {
            EXPECT_LE(rename->new_name.size(), kMaxNameBytes) << rename->new_name;
            copy_names.insert(rename->new_name);
        }
    }
    EXPECT_EQ(copy_names,
              (std::set<std::string>{
                  std::string(214, 'x') + " (copie en conflit de Mac 2026-03-05).txt",
                  std::string(212, 'x') + " (copie en conflit de Mac 2026-03-05 2).txt"}));
}

TEST(BuildPlanRegression, TemporaryNameNeverTakesAnExistingName) {
    const ItemTree local = tree({file("a", "x"), file("b", "y"), file("t", "__zavik_sync_tmp_1")});
    const ItemTree remote = tree({file("a", "y"), file("b", "x"), file("t", "__zavik_sync_tmp_1")});
    const Ops expected{
        MoveLocal{ParentUnchanged{}, "__zavik_sync_tmp_2", "a", "x"},
        MoveLocal{ParentUnchanged{}, "x", "b", "y"},
        MoveLocal{ParentUnchanged{}, "y", "a", "__zavik_sync_tmp_2"},
    };
    EXPECT_EQ(ops_of({ApplyRemoteMove{"a", "y", {}}, ApplyRemoteMove{"b", "x", {}}}, local, remote),
              expected);
}

TEST(BuildPlanRegression, DownloadsLandWhereTheFolderIsLocally) {
    // P was moved into Q locally; the server adds P/new and changes P/x in a conflict. Both
    // server versions belong in P where it is locally, not at P's old server path.
    const ItemTree local =
        tree({folder("Q", "Q"), folder("P", "P", "Q"), file("x", "x", "P", "l")});
    const ItemTree remote = tree({folder("Q", "Q"), folder("P", "P"), file("x", "x", "P", "r"),
                                  file("n", "new", "P", "hn")});
    const Ops expected{RenameLocal{"x", "c", "Q/P/x", "x (copie)"},
                       MoveRemote{MovedUnder{"Q"}, std::nullopt, "P"},
                       new_item_upload("l", 1, "c", "Q/P/x (copie)"),
                       Download{"hn", 1, "n", "Q/P/new"}, Download{"r", 1, "x", "Q/P/x"}};
    EXPECT_EQ(ops_of({ApplyLocalMove{"P", {}, MovedUnder{"Q"}}, ApplyRemoteCreate{"n"},
                      RenameLocalCopy{"x", "c", "x (copie)", "r", 1}},
                     local, remote),
              expected);
}

TEST(BuildPlanRegression, ServerReplacedAFileByANewOneOfTheSameName) {
    // Deleted and created again under the same name: the download must not land on the old
    // file and then be trashed with it.
    const ItemTree local = tree({file("old", "report.pdf")});
    const ItemTree remote = tree({file("new", "report.pdf", std::nullopt, "hn", 4)});
    const Ops expected{DeleteLocal{"old", "report.pdf"}, Download{"hn", 4, "new", "report.pdf"}};
    EXPECT_EQ(ops_of({ApplyRemoteCreate{"new"}, ApplyRemoteDelete{"old"}}, local, remote),
              expected);
}

TEST(BuildPlanRegression, NewFolderTakesThePlaceOfTheFileMovedIntoIt) {
    // The server made a folder "b" and moved the file "b" into it: the file moves aside first,
    // else the creation lands on it (and waiting for it would wait forever).
    const ItemTree local = tree({file("f", "b")});
    const ItemTree remote = tree({folder("N", "b"), file("f", "b", "N")});
    const Ops expected{MoveLocal{ParentUnchanged{}, "__zavik_sync_tmp_1", "f", "b"},
                       CreateLocalFolder{std::nullopt, "N", "b"},
                       MoveLocal{MovedUnder{"N"}, "b", "f", "__zavik_sync_tmp_1"}};
    EXPECT_EQ(
        ops_of({ApplyRemoteCreate{"N"}, ApplyRemoteMove{"f", {}, MovedUnder{"N"}}}, local, remote),
        expected);
}

TEST(BuildPlanRegression, DeletedFolderGoesAsideForTheNewFolderThatTakesWhatItHeld) {
    // One side replaced folder "x" (O) by a new "x" (N) and moved the edited f from O into N.
    // O cannot go before f has left, f cannot move before N exists, and N cannot take O's
    // place while O is there: O goes aside, N is created, f moves, then O is deleted. Before,
    // all three waited on each other in every round.
    const ItemTree before = tree({folder("O", "x"), file("f", "f", "O", "h1", 1)});
    const ItemTree after = tree({folder("N", "x"), file("f", "f", "N", "h2", 2)});
    {
        SCOPED_TRACE("replaced on the server");
        const Ops expected{MoveLocal{ParentUnchanged{}, "__zavik_sync_tmp_1", "O", "x"},
                           CreateLocalFolder{std::nullopt, "N", "x"},
                           MoveLocal{MovedUnder{"N"}, std::nullopt, "f", "__zavik_sync_tmp_1/f"},
                           Download{"h2", 2, "f", "x/f"}, DeleteLocal{"O", "__zavik_sync_tmp_1"}};
        EXPECT_EQ(ops_of({ApplyRemoteDelete{"O"}, ApplyRemoteContent{"f", "h2", 2},
                          ApplyRemoteMove{"f", {}, MovedUnder{"N"}}, ApplyRemoteCreate{"N"}},
                         before, after),
                  expected);
    }
    {
        SCOPED_TRACE("replaced locally");
        const Ops expected{MoveRemote{ParentUnchanged{}, "__zavik_sync_tmp_1", "O"},
                           CreateRemoteFolder{std::nullopt, "N", "x"},
                           MoveRemote{MovedUnder{"N"}, std::nullopt, "f"},
                           content_upload("h2", 2, "f", "x/f"), DeleteRemote{"O"}};
        EXPECT_EQ(ops_of({ApplyLocalDelete{"O"}, ApplyLocalContent{"f", "h2", 2},
                          ApplyLocalMove{"f", {}, MovedUnder{"N"}}, ApplyLocalCreate{"N"}},
                         after, before),
                  expected);
    }
}

TEST(BuildPlanRegression, FolderMovesIntoTheFolderThatLeftIt) {
    // On the server B left A for the root, then A moved into B. By id A would go first, into
    // its own subfolder: a failed rename and a Cycle error every round.
    const ItemTree local = tree({folder("A", "A"), folder("B", "B", "A")});
    const ItemTree remote = tree({folder("A", "A", "B"), folder("B", "B")});
    const Ops expected{MoveLocal{MovedToRoot{}, std::nullopt, "B", "A/B"},
                       MoveLocal{MovedUnder{"B"}, std::nullopt, "A", "A"}};
    EXPECT_EQ(
        ops_of({ApplyRemoteMove{"A", {}, MovedUnder{"B"}}, ApplyRemoteMove{"B", {}, MovedToRoot{}}},
               local, remote),
        expected);
}

TEST(BuildPlanRegression, MoveThroughATemporaryNameKeepsItsName) {
    // Two folders swap places without renames: the one moved aside must end under its own
    // name, not the temporary one.
    const ItemTree local =
        tree({folder("F", "F"), folder("G", "G"), folder("a", "x", "F"), folder("b", "x", "G")});
    const ItemTree remote =
        tree({folder("F", "F"), folder("G", "G"), folder("a", "x", "G"), folder("b", "x", "F")});
    const Ops expected{MoveLocal{ParentUnchanged{}, "__zavik_sync_tmp_1", "a", "F/x"},
                       MoveLocal{MovedUnder{"F"}, std::nullopt, "b", "G/x"},
                       MoveLocal{MovedUnder{"G"}, "x", "a", "F/__zavik_sync_tmp_1"}};
    EXPECT_EQ(ops_of({ApplyRemoteMove{"a", {}, MovedUnder{"G"}},
                      ApplyRemoteMove{"b", {}, MovedUnder{"F"}}},
                     local, remote),
              expected);
}

TEST(BuildPlanRegression, UploadWaitsWhileItsFolderCannotReachItsPlaceOnTheServer) {
    // Locally: c moved out of folder D, D deleted, F renamed to D's name "x", n created in F.
    // On the server D still holds c until c's move has run, so F's rename waits a round; n,
    // which the server would look for at "x/n", waits with it.
    const ItemTree local = tree({file("c", "c"), folder("F", "x"), file("n", "n", "F", "hn")});
    const ItemTree remote = tree({folder("D", "x"), file("c", "c", "D"), folder("F", "F")});
    const Plan plan = plan_of({ApplyLocalMove{"c", {}, MovedToRoot{}}, ApplyLocalDelete{"D"},
                               ApplyLocalMove{"F", "x", {}}, ApplyLocalCreate{"n"}},
                              local, remote);
    const Ops expected{MoveRemote{MovedToRoot{}, std::nullopt, "c"}, DeleteRemote{"D"}};
    EXPECT_EQ(plan.ops, expected);
    EXPECT_EQ(plan.skipped, 2u);
}

TEST(BuildPlanRegression, MoveThatAnEarlierMoveWouldPutInsideItselfWaitsForTheWayOut) {
    // P goes into R, then Q into P, and R leaves Q for the root. Once P sits in Q/R, Q cannot
    // go into P until R has left Q: a Cycle error every round locally, a refused move on the
    // server. Both sides get the same order.
    const ItemTree before = tree({folder("P", "P"), folder("Q", "Q"), folder("R", "R", "Q")});
    const ItemTree after = tree({folder("P", "P", "R"), folder("Q", "Q", "P"), folder("R", "R")});
    const Ops local_moves{MoveLocal{MovedUnder{"R"}, std::nullopt, "P", "P"},
                          MoveLocal{MovedToRoot{}, std::nullopt, "R", "Q/R"},
                          MoveLocal{MovedUnder{"P"}, std::nullopt, "Q", "Q"}};
    EXPECT_EQ(
        ops_of({ApplyRemoteMove{"P", {}, MovedUnder{"R"}},
                ApplyRemoteMove{"Q", {}, MovedUnder{"P"}}, ApplyRemoteMove{"R", {}, MovedToRoot{}}},
               before, after),
        local_moves);
    const Ops server_moves{MoveRemote{MovedUnder{"R"}, std::nullopt, "P"},
                           MoveRemote{MovedToRoot{}, std::nullopt, "R"},
                           MoveRemote{MovedUnder{"P"}, std::nullopt, "Q"}};
    EXPECT_EQ(
        ops_of({ApplyLocalMove{"P", {}, MovedUnder{"R"}}, ApplyLocalMove{"Q", {}, MovedUnder{"P"}},
                ApplyLocalMove{"R", {}, MovedToRoot{}}},
               after, before),
        server_moves);
}

TEST(BuildPlanRegression, ServerMoveIntoAFolderCreatedInsideItWaitsForTheWayOut) {
    // Locally B left A for the root, N was made in B and A went into N. On the server N is
    // created in B, still inside A: A can only follow once B has left it.
    const ItemTree local = tree({folder("A", "A", "N"), folder("B", "B"), folder("N", "N", "B")});
    const ItemTree remote = tree({folder("A", "A"), folder("B", "B", "A")});
    const Ops expected{CreateRemoteFolder{"B", "N", "N"},
                       MoveRemote{MovedToRoot{}, std::nullopt, "B"},
                       MoveRemote{MovedUnder{"N"}, std::nullopt, "A"}};
    EXPECT_EQ(ops_of({ApplyLocalMove{"A", {}, MovedUnder{"N"}},
                      ApplyLocalMove{"B", {}, MovedToRoot{}}, ApplyLocalCreate{"N"}},
                     local, remote),
              expected);
}

TEST(BuildPlanRegression, FolderRestoredWhereAConflictedFileSitsComesAfterTheCopyRename) {
    // Locally folder "a" was deleted and its file x, edited, moved to the root as "a"; on the
    // server x was edited and n added in "a". The folder comes back at the root as "a": created
    // before x is renamed aside, it would meet the file every round.
    const std::string copy = "a (copie en conflit de Mac 2026-03-05)";
    const ItemTree local = tree({file("x", "a", std::nullopt, "l")});
    const ItemTree remote =
        tree({folder("F", "a"), file("x", "c", "F", "r"), file("n", "n", "F", "hn")});
    const Ops expected{RenameLocal{"x", "cp", "a", copy}, CreateLocalFolder{std::nullopt, "F", "a"},
                       new_item_upload("l", 1, "cp", copy), Download{"hn", 1, "n", "a/n"},
                       Download{"r", 1, "x", "a/c"}};
    EXPECT_EQ(ops_of({ApplyLocalDelete{"F"}, ApplyRemoteCreate{"n"},
                      RenameLocalCopy{"x", "cp", copy, "r", 1}},
                     local, remote),
              expected);
}

TEST(BuildPlanRegression, ConflictRenameFindsItsFileInAFolderMovedAside) {
    // The server made a folder "b" and moved the folder "b" into it; a file inside is in
    // conflict. The folder goes to a temporary name first, so the rename must look there.
    const std::string copy = "x (copie)";
    const ItemTree local = tree({folder("B", "b"), file("x", "x", "B", "l")});
    const ItemTree remote =
        tree({folder("N", "b"), folder("B", "b", "N"), file("x", "x", "B", "r")});
    const Ops expected{MoveLocal{ParentUnchanged{}, "__zavik_sync_tmp_1", "B", "b"},
                       CreateLocalFolder{std::nullopt, "N", "b"},
                       RenameLocal{"x", "cp", "__zavik_sync_tmp_1/x", copy},
                       MoveLocal{MovedUnder{"N"}, "b", "B", "__zavik_sync_tmp_1"},
                       new_item_upload("l", 1, "cp", "b/b/" + copy),
                       Download{"r", 1, "x", "b/b/x"}};
    EXPECT_EQ(ops_of({ApplyRemoteCreate{"N"}, ApplyRemoteMove{"B", {}, MovedUnder{"N"}},
                      RenameLocalCopy{"x", "cp", copy, "r", 1}},
                     local, remote),
              expected);
}

}  // namespace
}  // namespace tirva::sync::reconcile

namespace tirva::sync::reconcile {
namespace {

// ---- Regressions: one place, one item, across both sides ----

// A round and the plan it must give, with the device "Mac" on 2026-03-05.
struct PlannedRound {
    const char* what;
    std::vector<Resolution> resolutions;
    ItemTree local;
    ItemTree remote;
    Ops expected;
    std::uint64_t skipped = 0;
    std::unordered_set<ItemId> unread = {};
};

void expect_plans(const std::vector<PlannedRound>& rounds) {
    for (const PlannedRound& round : rounds) {
        const PlanContext context{
            .device_name = "Mac", .date = "2026-03-05", .unread = round.unread};
        const auto plan = build_plan(round.resolutions, round.local, round.remote, context);
        if (!plan) {
            ADD_FAILURE() << round.what << ": " << plan.error().message();
            continue;
        }
        EXPECT_EQ(plan->ops, round.expected) << round.what;
        EXPECT_EQ(plan->skipped, round.skipped) << round.what;
    }
}

const std::string kAsideB = "b (copie en conflit de Mac 2026-03-05)";
const std::string kAsideZ = "z (copie en conflit de Mac 2026-03-05)";
const std::string kAsideReport = "report (copie en conflit de Mac 2026-03-05).txt";
const std::string kAsideE = "\xc3\xa9 (copie en conflit de Mac 2026-03-05).txt";
const std::string kComposed = "\xc3\xa9.txt";
const std::string kDecomposed = "e\xcc\x81.txt";

TEST(BuildPlanRegression, ItemAlreadyInAPlaceKeepsItAndOthersGoAside) {
    expect_plans({
        {"the server deleted b and renamed a to b while b was edited locally: a must not land "
         "on the edited b, and b is not uploaded under a's place",
         {ApplyRemoteMove{"a", "b", {}}, RestoreRemote{"b"}},
         tree({file("a", "a"), file("b", "b", std::nullopt, "hl", 2)}),
         tree({file("a", "b")}),
         {MoveLocal{ParentUnchanged{}, kAsideB, "b", "b"},
          MoveLocal{ParentUnchanged{}, "b", "a", "a"}, new_item_upload("hl", 2, "b", kAsideB)}},
        {"locally b deleted and a renamed to b while the server edited b: the server's b is not "
         "written onto a",
         {ApplyLocalMove{"a", "b", {}}, RestoreLocal{"b"}},
         tree({file("a", "b")}),
         tree({file("a", "a"), file("b", "b", std::nullopt, "hr", 3)}),
         {MoveLocal{ParentUnchanged{}, kAsideB, "a", "b"},
          MoveRemote{ParentUnchanged{}, kAsideB, "a"}, Download{"hr", 3, "b", "b"}}},
        {"the server renamed Report.txt to report.txt while a new local report.txt exists",
         {ApplyLocalCreate{"n"}, ApplyRemoteMove{"r", "report.txt", {}}},
         tree({file("r", "Report.txt"), file("n", "report.txt", std::nullopt, "hn", 2)}),
         tree({file("r", "report.txt")}),
         {MoveLocal{ParentUnchanged{}, kAsideReport, "n", "report.txt"},
          MoveLocal{ParentUnchanged{}, "report.txt", "r", "Report.txt"},
          new_item_upload("hn", 2, "n", kAsideReport)}},
        {"the server renamed x to z while y was renamed to z locally",
         {ApplyRemoteMove{"x", "z", {}}, ApplyLocalMove{"y", "z", {}}},
         tree({file("x", "x"), file("y", "z")}),
         tree({file("x", "z"), file("y", "y")}),
         {MoveLocal{ParentUnchanged{}, kAsideZ, "y", "z"},
          MoveLocal{ParentUnchanged{}, "z", "x", "x"},
          MoveRemote{ParentUnchanged{}, kAsideZ, "y"}}},
    });
}

TEST(BuildPlanRegression, RestoredFolderNeverMeetsItsContentsOnTheServerWithoutItself) {
    // The server moved k out of p/q, renamed a to p and deleted p with q and y; locally k was
    // renamed to p inside q and y was edited. p comes back for y, and three items want "p": the
    // restore used to wait on one pass and y's upload into p went ahead on the next. Now a,
    // which holds "p" on the server, keeps it; p and k go aside, and y goes where p goes.
    const std::string aside = "p (copie en conflit de Mac 2026-03-05)";
    const std::string aside2 = "p (copie en conflit de Mac 2026-03-05 2)";
    expect_plans({
        {"p restored where a and k arrive",
         {ApplyRemoteMove{"a", "p", {}}, ApplyLocalMove{"k", "p", {}},
          ApplyRemoteMove{"k", {}, MovedToRoot{}}, ApplyRemoteDelete{"p"}, ApplyRemoteDelete{"q"},
          RestoreRemote{"y"}},
         tree({folder("p", "p"), folder("q", "q", "p"), file("k", "p", "q"), file("a", "a"),
               file("y", "y", "p", "hy")}),
         tree({file("a", "p"), file("k", "k")}),
         {CreateRemoteFolder{std::nullopt, "p", aside2},
          MoveLocal{MovedToRoot{}, aside, "k", "p/q/p"},
          MoveLocal{ParentUnchanged{}, aside2, "p", "p"},
          MoveLocal{ParentUnchanged{}, "p", "a", "a"}, MoveRemote{ParentUnchanged{}, aside, "k"},
          new_item_upload("hy", 1, "y", aside2 + "/y"), DeleteLocal{"q", aside2 + "/q"}}},
    });
}

TEST(BuildPlanRegression, ServerNamesEqualInNfcNeverShareALocalPlace) {
    expect_plans({
        {"a new decomposed twin of a synced composed name",
         {ApplyRemoteCreate{"t"}},
         tree({file("s", kComposed)}),
         tree({file("s", kComposed), file("t", kDecomposed, std::nullopt, "ht", 2)}),
         {MoveRemote{ParentUnchanged{}, kAsideE, "t"}, Download{"ht", 2, "t", kAsideE}}},
        {"a new composed twin of a synced decomposed name",
         {ApplyRemoteCreate{"t"}},
         tree({file("s", kComposed)}),
         tree({file("s", kDecomposed), file("t", kComposed, std::nullopt, "ht", 2)}),
         {MoveRemote{ParentUnchanged{}, kAsideE, "t"}, Download{"ht", 2, "t", kAsideE}}},
        {"two new twins in one round: the second goes aside instead of waiting every round",
         {ApplyRemoteCreate{"t1"}, ApplyRemoteCreate{"t2"}},
         {},
         tree({file("t1", kDecomposed, std::nullopt, "h1"),
               file("t2", kComposed, std::nullopt, "h2")}),
         {MoveRemote{ParentUnchanged{}, kAsideE, "t2"}, Download{"h1", 1, "t1", kComposed},
          Download{"h2", 1, "t2", kAsideE}}},
        {"a synced server name kept decomposed is not renamed only to make it composed",
         {ApplyLocalMove{"s", kComposed, {}}},
         tree({file("s", kComposed)}),
         tree({file("s", kDecomposed)}),
         {}},
    });
}

TEST(BuildPlanRegression, ConflictCopyClaimsTheNumberedNameItTakes) {
    // An earlier copy of a.txt, new locally, holds the plain copy name: the new copy is
    // numbered, so the earlier one has nothing to wait for.
    const std::string copy = "a (copie en conflit de Mac 2026-03-05).txt";
    const std::string copy2 = "a (copie en conflit de Mac 2026-03-05 2).txt";
    expect_plans({
        {"an earlier copy not uploaded yet",
         {RenameLocalCopy{"a", "cp", copy, "r", 1}, ApplyLocalCreate{"z"}},
         tree({file("a", "a.txt", std::nullopt, "l"), file("z", copy, std::nullopt, "hz")}),
         tree({file("a", "a.txt", std::nullopt, "r")}),
         {RenameLocal{"a", "cp", "a.txt", copy2}, Download{"r", 1, "a", "a.txt"},
          new_item_upload("l", 1, "cp", copy2), new_item_upload("hz", 1, "z", copy)}},
    });
}

TEST(BuildPlanRegression, UnreadItemsWaitAndEverythingElseSyncs) {
    // Folder U could not be listed (x, y and e were in it); file f could not be hashed.
    const ItemTree local = tree({folder("U", "u"), file("k", "k"), file("w", "w")});
    const ItemTree remote =
        tree({folder("U", "u"), file("x", "x2", "U"), file("n", "n", "U", "hn"),
              file("e", "e", "U", "he", 2), file("k", "k", std::nullopt, "hk", 2), file("f", "f2"),
              file("w", "w", "U")});
    expect_plans({
        {"renamed, deleted, created and edited inside an unread folder, an unread file renamed, "
         "a file moved into the unread folder",
         {ApplyRemoteContent{"e", "he", 2}, ApplyRemoteMove{"f", "f2", {}},
          ApplyRemoteContent{"k", "hk", 2}, ApplyRemoteCreate{"n"},
          ApplyRemoteMove{"w", {}, MovedUnder{"U"}}, ApplyRemoteMove{"x", "x2", {}},
          ApplyRemoteDelete{"y"}},
         local,
         remote,
         {Download{"hk", 2, "k", "k"}},
         6,
         {"U", "x", "y", "e", "f"}},
        {"a folder deleted on the server that holds an unread folder",
         {ApplyRemoteDelete{"P"}, ApplyRemoteDelete{"U"}},
         tree({folder("P", "p"), folder("U", "u", "P")}),
         {},
         {},
         2,
         {"U"}},
        {"a new local file in that folder waits with it, since the server has no such folder",
         {ApplyLocalCreate{"n"}, ApplyRemoteDelete{"P"}, ApplyRemoteDelete{"U"}},
         tree({folder("P", "p"), folder("U", "u", "P"), file("n", "n", "P", "hn")}),
         {},
         {},
         3,
         {"U"}},
        {"the server deleted an unread folder and gave its name to another folder, which waits "
         "instead of landing on it",
         {ApplyRemoteDelete{"U"}, ApplyRemoteMove{"c", "u", {}}},
         tree({folder("U", "u"), folder("c", "c")}),
         tree({folder("c", "u")}),
         {},
         2,
         {"U"}},
    });
}

}  // namespace
}  // namespace tirva::sync::reconcile
