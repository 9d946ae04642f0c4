// The early end of a round with nothing to do: taken on a settled folder, refused for every
// kind of change the full round would act on, and the full round then goes on from what the
// check already fetched.
#include "round/nothing_to_do.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "../scan/failing_file_system.hpp"
#include "round/reconcile_round.hpp"
#include "support/drive_fixture.hpp"
#include "support/forwarding_drive_api.hpp"

namespace tirva::sync {
namespace {

// Counts the feed requests that pass through.
class CountingFeed final : public testing::ForwardingDriveApi {
  public:
    using ForwardingDriveApi::ForwardingDriveApi;
    [[nodiscard]] api::ApiResult<api::ChangesPage> get_changes(std::uint64_t cursor,
                                                               std::uint32_t limit) override {
        // Counted before the request is passed on, so one that fails counts too.
        ++feed_requests;
        return ForwardingDriveApi::get_changes(cursor, limit);
    }
    int feed_requests = 0;
};

// A settled folder and store on which check() asks only the early question and round() runs the
// whole round. Both open the root anew and use the same `shared` and `files`, so a dirty path or a
// simulated read failure set by a test reaches either of them.
class NothingToDoTest : public testing::DriveFixture {
  public:
    // The changes below reach the fixture from outside.
    using DriveFixture::drive;
    using DriveFixture::root;
    using DriveFixture::store;
    using DriveFixture::write_local;

  protected:
    // A folder, a subfolder, files in each, and an empty folder, synced and settled.
    void SetUp() override {
        write_local("docs/a.txt", "alpha");
        write_local("docs/deep/b.txt", "beta");
        write_local("top.txt", "top");
        std::filesystem::create_directories(root / "empty");
        ASSERT_TRUE(drive().write_file("from-server.txt", "server"));
        // One round is not enough: its own uploads come back through the feed and have to be read
        // before the state is settled.
        for (int i = 0; i < 3; ++i) {
            auto outcome = round();
            ASSERT_TRUE(outcome) << outcome.error().message();
        }
        // The tests rest on this: with the cursor behind, check() would find feed changes and the
        // changed-folder cases would pass whatever they changed.
        ASSERT_EQ(this->store->get_workspace(kDriveWorkspace).value()->cursor,
                  std::to_string(drive().latest_cursor()));
    }

    SyncEngine with_api() {
        // A test that sets `api` puts its own client in front of the fixture's; that object has to
        // live until the last round or check of the test.
        return SyncEngine{.client = api != nullptr ? *api : *client,
                          .store = *store,
                          .trash = &trash,
                          .files = &files};
    }

    [[nodiscard]] std::expected<RoundOutcome, SyncError> round() {
        // The root counts as not chosen by the user, so a folder that lost its marker would fail
        // the round instead of resetting the state.
        const auto opened = open_sync_root(*store, root, false);
        if (!opened) return std::unexpected(opened.error());
        return reconcile_and_execute(with_api(), *opened, "laptop", shared);
    }

  public:
    QuietCheck check() {
        const auto opened = open_sync_root(*store, root, false);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(opened);
        // The answer is either NothingToDo with the cursor to save, or a RoundHeadStart from which
        // the full round goes on.
        return check_nothing_to_do(with_api(), *opened, shared, files);
    }

    NodeRow row_at(const std::string& rel_path) {
        const auto rows = store->list_nodes(kDriveWorkspace).value();
        for (const auto& row : rows) {
            if (row.rel_path == rel_path) return row;
        }
        // Marks the test as failed but lets it continue with an empty row, so look for this
        // message first when later checks fail as well.
        ADD_FAILURE() << "no row at " << rel_path;
        return {};
    }
    // Edits a copy and writes it back, so only the store changes. The folder and the server stay
    // settled, and the altered field is the one reason for a full round.
    void change_row(const std::string& rel_path, const std::function<void(NodeRow&)>& change) {
        auto row = row_at(rel_path);
        change(row);
        ASSERT_TRUE(store->upsert_node(row));
    }

    WatchShared shared;
    // Passes for the real file system until a test names paths in its sets; those paths then
    // report a false identity or refuse to be listed.
    testing::FailingFileSystem files;
    api::DriveApi* api = nullptr;
};

TEST_F(NothingToDoTest, ASettledFolderEndsTheRoundWithTheFeedsNewCursorOnly) {
    const auto rows = store->list_nodes(kDriveWorkspace).value();
    const auto checked = check();
    ASSERT_TRUE(std::holds_alternative<NothingToDo>(checked));
    EXPECT_EQ(std::get<NothingToDo>(checked).cursor, drive().latest_cursor());

    // The same position in another spelling: the round must still find nothing to do, yet the
    // stored text has to change. That shows that the early end saves the cursor.
    ASSERT_TRUE(store->set_workspace_cursor(kDriveWorkspace,
                                            "+" + std::to_string(drive().latest_cursor())));
    auto outcome = round();
    ASSERT_TRUE(outcome) << outcome.error().message();
    // An outcome equal to the default has no counts, no failures and no request for another round.
    EXPECT_EQ(*outcome, RoundOutcome{});
    EXPECT_EQ(store->get_workspace(kDriveWorkspace).value()->cursor,
              std::to_string(drive().latest_cursor()))
        << "the cursor is saved as the feed gave it";
    EXPECT_EQ(store->list_nodes(kDriveWorkspace).value(), rows);
}

// Folders the round made for the server's items are recorded as a scan then finds them: the
// next pass has nothing to do.
TEST_F(NothingToDoTest, FoldersMadeForTheServersItemsNeedNoFurtherRound) {
    ASSERT_TRUE(drive().write_file("new/deeper/f.txt", "f"));
    // Run once on purpose: a second round could repair what the first recorded wrongly about the
    // new folders, and the check would then prove nothing.
    auto outcome = round();
    ASSERT_TRUE(outcome) << outcome.error().message();
    ASSERT_TRUE(std::filesystem::is_regular_file(root / "new/deeper/f.txt"));
    EXPECT_TRUE(std::holds_alternative<NothingToDo>(check()));
}

struct Change {
    // Becomes part of the test's name, so it must be unique and hold only characters that
    // GoogleTest allows there.
    std::string name;
    std::function<void(NothingToDoTest&)> make;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Change. Without it a parameter would be printed as raw bytes.
void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

class ChangedFolderTest : public NothingToDoTest, public ::testing::WithParamInterface<Change> {};

void set_mtime(const std::filesystem::path& path, std::filesystem::file_time_type time) {
    std::filesystem::last_write_time(path, time);
}

TEST_P(ChangedFolderTest, RunsTheFullRound) {
    // Runs after SetUp has settled the folder. An ASSERT that fails inside the function only
    // leaves that function, so the check below still runs.
    GetParam().make(*this);
    EXPECT_TRUE(std::holds_alternative<RoundHeadStart>(check()));
}

INSTANTIATE_TEST_SUITE_P(
    NothingToDo, ChangedFolderTest,
    ::testing::Values(
        Change{"ASizeChanged",
               [](NothingToDoTest& on) { on.write_local("top.txt", "top, longer"); }},
        Change{"ATimeChanged",
               [](NothingToDoTest& on) {
                   // The content and size stay the same. The time is moved by a set five seconds,
                   // so the difference does not depend on how finely the file system keeps times.
                   const auto file = on.root / "top.txt";
                   set_mtime(file,
                             std::filesystem::last_write_time(file) + std::chrono::seconds(5));
               }},
        Change{
            "AFileIdentityChanged",
            [](NothingToDoTest& on) { on.files.reported_file_ids[on.root / "top.txt"] = "1:1"; }},
        Change{"ANewFile", [](NothingToDoTest& on) { on.write_local("docs/new.txt", "new"); }},
        Change{"AFileGone",
               [](NothingToDoTest& on) { std::filesystem::remove(on.root / "docs/deep/b.txt"); }},
        Change{"AFolderReplacedByAFile",
               [](NothingToDoTest& on) {
                   // The path still exists afterwards, so a check that only looked for missing
                   // paths would pass over it; the kind of the item has to be compared too.
                   std::filesystem::remove(on.root / "empty");
                   on.write_local("empty", "");
               }},
        Change{"ADirtyPath", [](NothingToDoTest& on) { on.shared.mark_dirty("docs/a.txt"); }},
        Change{"AJournalOpWaiting",
               [](NothingToDoTest& on) {
                   // Nothing differs in the folder or on the server here; the waiting op alone
                   // must keep the round from ending early.
                   ASSERT_TRUE(
                       on.store->journal_op_enqueue(kDriveWorkspace, "upload", "item", "{}"));
               }},
        Change{"ARowWithoutSize",
               [](NothingToDoTest& on) {
                   // Without a recorded size there is nothing to compare the file with, so it
                   // cannot count as unchanged. The missing time and hash below are treated alike.
                   on.change_row("top.txt", [](NodeRow& r) { r.local_size.reset(); });
               }},
        Change{"ARowWithoutTime",
               [](NothingToDoTest& on) {
                   on.change_row("top.txt", [](NodeRow& r) { r.local_mtime_ns.reset(); });
               }},
        Change{"ARowWithoutHash",
               [](NothingToDoTest& on) {
                   on.change_row("top.txt", [](NodeRow& r) { r.content_hash.reset(); });
               }},
        Change{"ARowNamedOtherwiseThanItsPath",
               [](NothingToDoTest& on) {
                   // The file is still at top.txt and unchanged, but the row contradicts itself:
                   // its name no longer ends its rel_path.
                   on.change_row("top.txt", [](NodeRow& r) { r.name = "other.txt"; });
               }},
        Change{"ARowUnderAnotherParent",
               [](NothingToDoTest& on) {
                   // The file's folder is docs/deep, and the row is made to name docs as its
                   // parent while rel_path stays docs/deep/b.txt. The path alone would look right,
                   // so the parent ids have to be followed.
                   const auto docs = on.row_at("docs").remote_id;
                   on.change_row("docs/deep/b.txt", [&](NodeRow& r) { r.parent_remote_id = docs; });
               }},
        Change{"AServerChange",
               [](NothingToDoTest& on) { ASSERT_TRUE(on.drive().write_file("more.txt", "more")); }},
        Change{"NoCursor",
               [](NothingToDoTest& on) {
                   // With no cursor there is no position to ask the feed from, so an unchanged
                   // server cannot be shown.
                   ASSERT_TRUE(on.store->set_workspace_cursor(kDriveWorkspace, std::nullopt));
               }},
        Change{"AnUnreadableFolder",
               [](NothingToDoTest& on) { on.files.unlistable.insert(on.root / "docs/deep"); }},
        Change{"AnUnreadableEmptyFolder",
               [](NothingToDoTest& on) { on.files.unlistable.insert(on.root / "empty"); }},
        Change{"AFolderListedInPart",
               [](NothingToDoTest& on) { on.files.partly_listable.insert(on.root / "docs"); }},
        Change{"AnUnreadableRoot",
               [](NothingToDoTest& on) { on.files.unlistable.insert(on.root); }},
        Change{"ALinkWhereASyncedFileWas",
               [](NothingToDoTest& on) {
                   // The name has to be free before the link can be made. The link leads to a
                   // readable file, so a check that followed it would find a regular file where
                   // the synced one was.
                   std::filesystem::remove(on.root / "top.txt");
                   std::filesystem::create_symlink("docs/a.txt", on.root / "top.txt");
               }}),
    [](const auto& named) { return named.param.name; });

TEST_F(NothingToDoTest, ALinkTheScanLeavesOutStopsNothing) {
    // Unlike the link above, this one stands where no row is recorded. Following it would list the
    // files of docs a second time as new ones.
    std::filesystem::create_symlink("docs", root / "link");
    ASSERT_TRUE(std::holds_alternative<NothingToDo>(check()));
    auto outcome = round();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(*outcome, RoundOutcome{});
}

TEST_F(NothingToDoTest, TheFullRoundGoesOnFromTheFeedsFirstAnswer) {
    // Put in place after SetUp, so the settling rounds are not counted.
    CountingFeed counting(*client);
    api = &counting;
    // One change on each side: the server's keeps the round from ending early and arrives in the
    // feed's first answer, and the local one gives the round an upload of its own.
    ASSERT_TRUE(drive().write_file("more.txt", "more"));
    write_local("docs/local.txt", "local");
    auto outcome = round();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->summary.downloaded, 1u);
    EXPECT_EQ(outcome->summary.uploaded, 1u);
    // A full round that asked again instead of using the check's answer would make this 2. Nothing
    // is deleted here, so no feed read ahead of a deletion adds to the count.
    EXPECT_EQ(counting.feed_requests, 1) << "the feed is asked once at the stored cursor";
}

}  // namespace
}  // namespace tirva::sync
