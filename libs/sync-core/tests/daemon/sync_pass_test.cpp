// The pass's order of status changes and events, its rounds and its failures, with scripted
// steps; then with the real steps against an unreachable server and a missing token.
#include "daemon/sync_pass.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "daemon/event_log.hpp"
#include "store/upload_op.hpp"
#include "support/drive_fixture.hpp"

namespace tirva::sync {
namespace {

using ::testing::ElementsAre;
using testing::kIdleEvent;
using testing::kSyncingEvent;
using ::testing::StartsWith;
using testing::state_event;

using RoundResult = std::expected<RoundOutcome, SyncError>;

// Fails at each lookup, so a client built with it has no token to send. The text returned here
// does not appear in the expected events: the pass reports "no token available".
class NoCredential final : public api::KeychainCredential {
  public:
    [[nodiscard]] std::expected<std::string, std::string> read_secret() const override {
        return std::unexpected("no such item");
    }
};

SyncError api_failure(api::ApiError error) { return SyncError{std::move(error)}; }

SyncEvent synced(SyncSummary summary) { return {SyncEvent::WorkspaceSynced{"drive", summary}}; }
SyncEvent activity(std::string detail) {
    return {SyncEvent::Activity{"drive", ActivityKind::Synced, std::nullopt, std::move(detail)}};
}
SyncEvent error_event(std::string message) {
    return {SyncEvent::Error{"drive", std::move(message)}};
}

class SyncPassTest : public ::testing::Test {
  protected:
    SyncPassTest() { std::filesystem::create_directories(root); }

    // Runs one pass and gives the events it sent.
    std::vector<SyncEvent> run_pass(api::DriveApi& with) {
        // The scripted steps leave trash and files alone, so null is enough for them.
        const SyncEngine engine{.client = with, .store = store, .trash = nullptr, .files = nullptr};
        // The fixture's members are read at each call, so a test may change root, steps or
        // root_chosen between passes. The pass also writes to root_chosen: it clears the choice
        // once used.
        sync_pass({.engine = engine,
                   .root = root,
                   .root_chosen = root_chosen,
                   .device_name = "laptop",
                   .shared = shared,
                   .report = report,
                   .steps = steps});
        // Reads without waiting, which works because the pass has sent its events by the time it
        // returns. Reading also removes them, so the next call gives only its own pass's events.
        return log.sent_so_far();
    }
    std::vector<SyncEvent> run_pass() { return run_pass(unreachable); }

    // Rounds give the scripted results in order.
    void script_rounds(std::vector<RoundResult> results) {
        // rounds_run is both the count of calls and the index of the next result. Scripting again
        // does not reset it, so a test that scripts twice has to set it to 0 first. A round beyond
        // the script makes at() throw inside the step, which the pass would report as an error
        // event.
        steps.round = [this, results = std::move(results)](const SyncEngine&, const SyncRoot&,
                                                           std::string_view, WatchShared&) {
            return results.at(rounds_run++);
        };
    }

    // Declared before root and store, which are built from it, and so destroyed after them.
    tirva::testing::TempDir temp;
    std::filesystem::path root = temp / "root";
    // The database sits beside the root, not in it, so tests can remove, replace or rename the
    // root while the store stays open.
    Store store = open_store(temp / "sync.db").value();
    // Tests with the real steps count on nothing listening at this port.
    api::ApiClient unreachable{"http://127.0.0.1:9",
                               std::make_unique<testing::FixedCredential>("token")};
    WatchShared shared;
    StatusCell status;
    common::BroadcastSender<SyncEvent> events{EVENT_CHANNEL_CAPACITY};
    // Subscribes while the fixture is built, before a pass can send anything, so the first Syncing
    // event is not missed. The sender has to be declared above it.
    testing::EventLog log{events.subscribe()};
    DaemonReport report{status, events};
    // Replay succeeds and does nothing by default. The round is empty, so a test sets one before
    // it runs a pass.
    PassSteps steps{.replay = [](const SyncEngine&,
                                 const SyncRoot&) -> std::expected<void, SyncError> { return {}; },
                    .round = {}};
    std::size_t rounds_run = 0;
    bool root_chosen = false;
};

TEST_F(SyncPassTest, ReportsEachOutcomeInItsOwnOrder) {
    // Six different counts, so that two fields swapped in the sum or in the activity text would
    // show.
    const SyncSummary one{
        .uploaded = 1, .downloaded = 2, .moved = 3, .deleted = 4, .conflicts = 5, .skipped = 6};
    const SyncSummary ten{
        .uploaded = 10, .downloaded = 0, .moved = 0, .deleted = 0, .conflicts = 1, .skipped = 0};
    // The second member of the outcome says whether the round asks for another.
    const auto rerun = [](SyncSummary s) { return RoundResult(RoundOutcome{s, true}); };
    const auto last = [](SyncSummary s) { return RoundResult(RoundOutcome{s, false}); };
    const auto fails = [](SyncError e) { return RoundResult(std::unexpected(std::move(e))); };
    const auto leaves_out = [](bool again, std::vector<ItemFailure> failures) {
        return RoundResult(RoundOutcome{{}, again, std::move(failures)});
    };
    const ItemFailure too_long{"a/long", "File name too long (os error 36)"};
    const ItemFailure refused{"locked/x", "Permission denied (os error 13)"};
    // rounds_run can be smaller than the script: the second case scripts four rounds and expects
    // three, so its sum is one + ten + one, with uploaded 1+10+1=12 and conflicts 5+1+5=11. The
    // status is the one left after the pass; offline, sign-in and left-out items stay in it, while
    // the other failures return to Idle.
    const struct {
        const char* name;
        std::vector<RoundResult> rounds;
        std::size_t rounds_run;
        std::vector<SyncEvent> events;
        DaemonStatus status;
    } cases[] = {
        {"nothing to do",
         {last({})},
         1,
         {kSyncingEvent, synced({}),
          activity("uploaded=0 downloaded=0 moved=0 deleted=0 conflicts=0 skipped=0"), kIdleEvent},
         {DaemonStatus::Idle{}}},
        {"three rounds that each ask for another: summed, and no fourth",
         {rerun(one), rerun(ten), rerun(one), last(ten)},
         3,
         {kSyncingEvent,
          synced({.uploaded = 12,
                  .downloaded = 4,
                  .moved = 6,
                  .deleted = 8,
                  .conflicts = 11,
                  .skipped = 12}),
          activity("uploaded=12 downloaded=4 moved=6 deleted=8 conflicts=11 skipped=12"),
          kIdleEvent},
         {DaemonStatus::Idle{}}},
        {"a second round that fails: the first round's counts are reported nowhere",
         {rerun(one), fails(api_failure(api::ApiError::terminal("bad answer")))},
         2,
         {kSyncingEvent, error_event("terminal error: bad answer"), kIdleEvent},
         {DaemonStatus::Idle{}}},
        {"a transient server failure: offline, then its own message",
         {fails(api_failure(api::ApiError::transient("connection refused")))},
         1,
         {kSyncingEvent, state_event({DaemonStatus::Offline{}}), error_event("connection refused")},
         {DaemonStatus::Offline{}}},
        {"an authentication failure: sign-in required, then its own message",
         {fails(api_failure(api::ApiError::auth("no token available")))},
         1,
         {kSyncingEvent, state_event({DaemonStatus::AuthRequired{}}),
          error_event("no token available")},
         {DaemonStatus::AuthRequired{}}},
        {"a conflict reaching the pass is any other failure",
         {fails(api_failure(api::ApiError::conflict("409 Conflict: taken")))},
         1,
         {kSyncingEvent, error_event("conflict: 409 Conflict: taken"), kIdleEvent},
         {DaemonStatus::Idle{}}},
        {"items the last round left out: an error each, and the first in the status",
         {leaves_out(true, {refused}), leaves_out(false, {too_long, refused})},
         2,
         {kSyncingEvent, synced({}),
          activity("uploaded=0 downloaded=0 moved=0 deleted=0 conflicts=0 skipped=0"),
          error_event("a/long: File name too long (os error 36)"),
          error_event("locked/x: Permission denied (os error 13)"),
          state_event(
              {DaemonStatus::Error{"a/long: File name too long (os error 36) (and 1 more)"}})},
         {DaemonStatus::Error{"a/long: File name too long (os error 36) (and 1 more)"}}},
        {"items an earlier round left out and the last one synced are not reported",
         {leaves_out(true, {refused}), last({})},
         2,
         {kSyncingEvent, synced({}),
          activity("uploaded=0 downloaded=0 moved=0 deleted=0 conflicts=0 skipped=0"), kIdleEvent},
         {DaemonStatus::Idle{}}},
        {"a store failure",
         {fails(SyncError{StoreError::sqlite("disk I/O error")})},
         1,
         {kSyncingEvent, error_event("sqlite error: disk I/O error"), kIdleEvent},
         {DaemonStatus::Idle{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture. Without this the second case would start at index 1 of its
        // own script.
        rounds_run = 0;
        script_rounds(c.rounds);
        EXPECT_EQ(run_pass(), c.events);
        EXPECT_EQ(rounds_run, c.rounds_run);
        EXPECT_EQ(status.load(), c.status);
        // Offline, AuthRequired and Error outlast their pass, so the next case would otherwise
        // start from them.
        report.set_status({DaemonStatus::Idle{}});  // as a Resume would
        // Drops whatever the reset above sent, which would otherwise head the next case's events.
        log.sent_so_far();
    }
}

TEST_F(SyncPassTest, AFailedReplayRunsNoRound) {
    // A round that would succeed is scripted, so a pass that went on after the failed replay would
    // show as a count of 1.
    script_rounds({RoundResult(RoundOutcome{})});
    steps.replay = [](const SyncEngine&, const SyncRoot&) -> std::expected<void, SyncError> {
        return std::unexpected(SyncError{SyncError::Io{"gone"}});
    };
    EXPECT_THAT(run_pass(), ElementsAre(kSyncingEvent, error_event("io error: gone"), kIdleEvent));
    EXPECT_EQ(rounds_run, 0u);
}

// The exception must not leave the pass: run_pass returns normally, the text of what() arrives in
// an error event, and the status goes back to Idle.
TEST_F(SyncPassTest, AFaultInsideAStepIsReportedAndTheDaemonGoesOn) {
    steps.round = [](const SyncEngine&, const SyncRoot&, std::string_view,
                     WatchShared&) -> RoundResult { throw std::runtime_error("out of luck"); };
    EXPECT_THAT(run_pass(),
                ElementsAre(kSyncingEvent, error_event("background task join error: out of luck"),
                            kIdleEvent));
}

TEST_F(SyncPassTest, ARootThatIsAFileFailsBeforeAnythingElse) {
    std::filesystem::remove(root);
    temp.write("root", "not a folder");
    script_rounds({RoundResult(RoundOutcome{})});
    const auto sent = run_pass();
    // Stops here on a wrong count, since the lines below index into the list.
    ASSERT_EQ(sent.size(), 3u);
    const auto* failure = std::get_if<SyncEvent::Error>(&sent[1].value);
    ASSERT_NE(failure, nullptr);
    // Only the prefix is compared, because the rest of the message depends on the system.
    EXPECT_THAT(failure->message, StartsWith("io error: "));
    EXPECT_EQ(sent[2], kIdleEvent);
    EXPECT_EQ(rounds_run, 0u);
}

TEST_F(SyncPassTest, CreatesAMissingRootAndRecordsTheWorkspace) {
    std::filesystem::remove(root);
    // Built from the old root before root is reassigned, so three levels are missing: root, a and
    // b.
    const auto nested = root / "a" / "b";
    root = nested;
    script_rounds({RoundResult(RoundOutcome{})});
    run_pass();
    EXPECT_TRUE(std::filesystem::is_directory(nested));
    const auto workspace = store.get_workspace("drive").value();
    ASSERT_TRUE(workspace);
    EXPECT_EQ(workspace->name, "Tirva Drive");
    EXPECT_EQ(workspace->local_root, nested.string());
}

TEST_F(SyncPassTest, TheRealStepsReportAnUnreachableServerAndAMissingToken) {
    // Replaces the scripted steps with the default ones, which use the client.
    steps = PassSteps{};
    auto sent = run_pass();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1], state_event({DaemonStatus::Offline{}}));
    const auto* failure = std::get_if<SyncEvent::Error>(&sent[2].value);
    ASSERT_NE(failure, nullptr);
    // A transient failure is shown by its bare message, unlike a terminal one, which keeps its
    // "terminal error: " prefix.
    EXPECT_THAT(failure->message, ::testing::Not(StartsWith("transient error")));

    // Same address as before, yet the pass must ask for sign-in instead of going offline: the
    // missing token decides the outcome, not the unreachable server.
    api::ApiClient without_token("http://127.0.0.1:9", std::make_unique<NoCredential>());
    EXPECT_THAT(run_pass(without_token),
                ElementsAre(kSyncingEvent, state_event({DaemonStatus::AuthRequired{}}),
                            error_event("no token available")));
}

// A pending upload names a file by its path below the root. Another folder at the root's path
// must never have the journal replayed on it: without the marker the pass fails before the
// replay, and once the user chooses the folder again the journal is forgotten.
TEST_F(SyncPassTest, AnotherFolderAtTheRootNeverGetsTheJournalReplayedOnIt) {
    // Tells three outcomes apart: nullopt when the replay was not called, 0 when it ran on an
    // empty journal, 1 when it found the pending upload.
    std::optional<std::size_t> ops_seen;
    steps.replay = [&](const SyncEngine& engine,
                       const SyncRoot&) -> std::expected<void, SyncError> {
        ops_seen = engine.store.journal_pending_ops("drive").value().size();
        return {};
    };
    // Three results serve four passes, because the refused one stops before its round.
    script_rounds(std::vector<RoundResult>(3, RoundResult(RoundOutcome{})));
    run_pass();  // records the root's identity
    ASSERT_TRUE(store.journal_op_enqueue("drive", kUploadOpKind, "n1", "{}"));
    run_pass();
    EXPECT_EQ(ops_seen, 1u) << "the same folder keeps its journal";

    // The old folder moves away with its marker, and the next line puts a folder without one at
    // the same path.
    std::filesystem::rename(root, temp / "old-root");
    temp.write("root/a.txt", "another folder's file");
    // Clears the 1 left by the previous pass, so that a value afterwards can only come from a new
    // replay.
    ops_seen.reset();
    const auto refused = run_pass();
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_THAT(std::get<SyncEvent::Error>(refused[1].value).message,
                ::testing::HasSubstr("has lost its identity marker"));
    EXPECT_EQ(ops_seen, std::nullopt);
    // Refusing the folder leaves the journal as it was; the pending upload is dropped only after
    // the user's choice.
    EXPECT_EQ(store.journal_pending_ops("drive").value().size(), 1u);

    root_chosen = true;
    run_pass();
    // 0 and not nullopt: the replay did run, but the journal had been emptied before it.
    EXPECT_EQ(ops_seen, 0u);
    EXPECT_FALSE(root_chosen) << "the choice is used once";
}

TEST_F(SyncPassTest, AFailedPassDropsTheNodeRowsKeptInMemoryAndASuccessfulOneKeepsThem) {
    store.keep_node_rows();
    // One result for each pass below; only the third fails.
    script_rounds({RoundResult(RoundOutcome{}), RoundResult(RoundOutcome{}),
                   RoundResult(std::unexpected(api_failure(api::ApiError::terminal("bad"))))});
    run_pass();  // the first pass records the root
    // Reads the rows so that there is something in memory for the next two passes to keep or drop.
    ASSERT_TRUE(store.list_nodes(kDriveWorkspace));
    run_pass();
    EXPECT_TRUE(store.holds_kept_rows());
    run_pass();
    // After a failure the rows in memory are given up, so later reads cannot rest on what the
    // failed pass left there.
    EXPECT_FALSE(store.holds_kept_rows());
}

}  // namespace
}  // namespace tirva::sync
