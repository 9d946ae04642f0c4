// The journal replay against the local drive server: the ops an interrupted pass leaves behind
// are seeded directly, at each point where a crash can leave them.
#include "execute/journal_replay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/drive_fixture.hpp"
#include "tirva/common/crypto.hpp"

namespace tirva::sync {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test seeds local files, server content and journal rows, calls replay_journal once per
// seeded state, then reads back three places: the journal for what is left, the node and pending
// rows for what was settled, and the server for what was sent.
class JournalReplayTest : public testing::DriveFixture {
  protected:
    // Opened before any op is seeded: the first opening of a root records it anew.
    SyncRoot sync_root = open_sync_root(*store, root, false).value();

    // Returns the new op's id, which a test needs to attach a result to the op or to recognise it
    // afterwards. The kind defaults to an upload; a store error makes value() throw and ends the
    // test.
    std::string enqueue(const std::string& item, const std::string& payload,
                        std::string_view kind = kUploadOpKind) {
        return store->journal_op_enqueue(kDriveWorkspace, kind, item, payload).value();
    }

    // The path doubles as the name and no parent is given, so this suits only files directly under
    // the root. No etag is set either, so the op names no server version that it expects to
    // replace.
    static std::string payload_for(const std::string& rel_path,
                                   std::optional<std::string> node_id = std::nullopt) {
        return serialize_upload_op_payload(UploadOpPayload{.rel_path = rel_path,
                                                           .name = rel_path,
                                                           .parent_id = std::nullopt,
                                                           .node_id = std::move(node_id),
                                                           .if_match_etag = std::nullopt});
    }

    // Covers ops in flight as well as those not yet started, so an empty list means that the
    // replay finished with every op.
    std::vector<OpRow> waiting() { return store->journal_pending_ops(kDriveWorkspace).value(); }

    // Adds both request counters, so zero means that no content went out as a new file or as a new
    // version. Content a test places with drive().write_file is not counted.
    std::uint64_t uploads() {
        return server->faults().request_count("upload") +
               server->faults().request_count("overwrite");
    }
};

using testing::error_text;

// A move's intent is left for the round, which settles it with the server's view at hand.
TEST_F(JournalReplayTest, OpsThatCannotRunAreDeletedWithoutARequestAndMoveIntentsStay) {
    // With this file on disk, "a" can only be dropped for its kind and "c" for its missing name,
    // not for want of something to send. Only "d" points at an absent file.
    write_local("present.txt", "p");
    enqueue("a", payload_for("present.txt"), "rename");
    enqueue("b", "not json");
    enqueue("c", R"({"rel_path":"present.txt"})");  // no name
    enqueue("d", payload_for("gone.txt"));
    const auto intent = serialize_move_intent(MoveIntent{.side = MoveIntent::Side::Server,
                                                         .temp_name = "__zavik_sync_tmp_e",
                                                         .from_parent = std::nullopt,
                                                         .from_name = "e.txt",
                                                         .to_parent = "f",
                                                         .to_name = "g.txt"});
    const auto kept = enqueue("e", intent, kMoveOpKind);
    ASSERT_EQ(error_text(replay_journal(engine(), sync_root)), "success");
    const auto left = waiting();
    ASSERT_EQ(left.size(), 1u);
    // The same id and the same payload show that the intent's row was left as it was, not deleted
    // and queued again.
    EXPECT_EQ(left[0].id, kept);
    EXPECT_EQ(left[0].payload, intent);
    EXPECT_EQ(uploads(), 0u);
}

TEST_F(JournalReplayTest, ARecordedResultIsSettledWithoutUploadingAgain) {
    write_local("new.txt", "uploaded content");
    // The pending row and the op share the provisional id "prov", as for a file the server has not
    // yet named. Settling has to replace it with a node row under the server's id.
    ASSERT_TRUE(store->upsert_local_pending(kDriveWorkspace, "new.txt", "prov"));
    const auto node = *drive().write_file("new.txt", "uploaded content");
    const auto op = enqueue("prov", payload_for("new.txt"));
    // The result carries the server's id, hash and etag but no size. The row must still end with
    // 16, the length of "uploaded content", which the unchanged local file has.
    ASSERT_TRUE(store->journal_op_record_result(
        kDriveWorkspace, op,
        serialize_upload_op_result(UploadOpResult{.rel_path = "new.txt",
                                                  .remote_id = node.id,
                                                  .name = node.name,
                                                  .parent_id = std::nullopt,
                                                  .content_hash = node.content_hash,
                                                  .etag = node.etag,
                                                  .size_bytes = std::nullopt})));
    ASSERT_EQ(error_text(replay_journal(engine(), sync_root)), "success");

    EXPECT_EQ(uploads(), 0u);
    EXPECT_THAT(waiting(), IsEmpty());
    const auto row = store->get_node(kDriveWorkspace, node.id).value();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->local_size, 16);
    EXPECT_TRUE(row->file_id);
    // A pending row left here would keep the path listed as not yet uploaded beside its finished
    // node row.
    EXPECT_FALSE(store->get_local_pending(kDriveWorkspace, "new.txt").value());
}

// The row agrees with the server (the size it accepted) and has no time, so that the next
// round hashes the file again and sends the edit as a local change, not as a conflict. A result
// recorded without the size leaves the size out too.
TEST_F(JournalReplayTest, AFileEditedAfterItsUploadIsSettledWithTheSentSizeAndNoTime) {
    using Size = std::optional<std::uint64_t>;
    for (const Size sent_size : {Size(13), Size()}) {
        // The edited text is 29 bytes long and "what was sent" is 13, so a row that took its size
        // from the disk would fail the check for 13.
        write_local("a.txt", "edited while the app was down");
        const auto node = *drive().write_file("a.txt", "what was sent");
        // This row belongs to another path and another id; settling a.txt must not clear it.
        ASSERT_TRUE(store->upsert_local_pending(kDriveWorkspace, "kept.txt", "other"));
        const auto op = enqueue(node.id, payload_for("a.txt", node.id));
        ASSERT_TRUE(store->journal_op_record_result(
            kDriveWorkspace, op,
            serialize_upload_op_result(UploadOpResult{.rel_path = "a.txt",
                                                      .remote_id = node.id,
                                                      .name = "a.txt",
                                                      .parent_id = std::nullopt,
                                                      .content_hash = node.content_hash,
                                                      .etag = node.etag,
                                                      .size_bytes = sent_size})));
        ASSERT_EQ(error_text(replay_journal(engine(), sync_root)), "success");
        const auto row = store->get_node(kDriveWorkspace, node.id).value();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->local_size, sent_size ? std::optional<std::int64_t>(13) : std::nullopt);
        EXPECT_FALSE(row->local_mtime_ns);
        EXPECT_TRUE(row->file_id);
        EXPECT_TRUE(store->get_local_pending(kDriveWorkspace, "kept.txt").value());
    }
}

// Two ways to lack a result: "prov-a" has one that does not parse, "prov-b" has none at all.
// Neither proves that the server took the file, so both have to be sent.
TEST_F(JournalReplayTest, AnOpWithoutAReadableResultIsUploadedAgainAndSettled) {
    write_local("a.txt", "a");
    write_local("b.txt", "b");
    ASSERT_TRUE(store->upsert_local_pending(kDriveWorkspace, "a.txt", "prov-a"));
    const auto op = enqueue("prov-a", payload_for("a.txt"));
    ASSERT_TRUE(store->journal_op_record_result(kDriveWorkspace, op, "{broken"));
    // No pending row is written for b.txt, so settling must also succeed when there is none to
    // remove.
    enqueue("prov-b", payload_for("b.txt"));
    ASSERT_EQ(error_text(replay_journal(engine(), sync_root)), "success");

    EXPECT_THAT(waiting(), IsEmpty());
    const auto a = drive().node_at("a.txt");
    ASSERT_TRUE(a);
    // Matching the hash of the local bytes shows that the content arrived, not just the name. The
    // node row is then looked up by the id the server assigned, not by "prov-a".
    EXPECT_EQ(a->content_hash, common::sha256_hex("a"));
    EXPECT_TRUE(store->get_node(kDriveWorkspace, a->id).value());
    EXPECT_FALSE(store->get_local_pending(kDriveWorkspace, "a.txt").value());
    EXPECT_TRUE(drive().node_at("b.txt"));
}

TEST_F(JournalReplayTest, AConflictDropsTheOpAndTheReplayGoesOn) {
    // The name is already taken on the server by different content, and the op carries neither a
    // node id nor an etag that would let it replace that file.
    ASSERT_TRUE(drive().write_file("taken.txt", "theirs"));
    write_local("taken.txt", "mine");
    write_local("next.txt", "n");
    enqueue("p1", payload_for("taken.txt"));
    enqueue("p2", payload_for("next.txt"));
    // A conflict counts as an outcome of the op, not as a failure of the replay: the call
    // succeeds, and next.txt reaching the server shows that the loop carried on.
    ASSERT_EQ(error_text(replay_journal(engine(), sync_root)), "success");
    EXPECT_THAT(waiting(), IsEmpty());
    EXPECT_TRUE(drive().node_at("next.txt"));
}

TEST_F(JournalReplayTest, ATransientFailureKeepsTheOpInFlightAndLeavesLaterOpsAlone) {
    write_local("a.txt", "a");
    write_local("b.txt", "b");
    enqueue("p1", payload_for("a.txt"));
    enqueue("p2", payload_for("b.txt"));
    // The 503 makes the first upload fail in a way that may pass, so the replay must return the
    // error instead of dropping the op as it does for a conflict.
    server->faults().add({.operation = "upload", .status = 503});
    auto done = replay_journal(engine(), sync_root);
    ASSERT_FALSE(done);
    // std::get throws if the error holds another alternative, so this also checks that the failure
    // came from the API.
    EXPECT_EQ(std::get<api::ApiError>(done.error().value).kind(), api::ApiError::Kind::Transient);

    const auto ops = waiting();
    ASSERT_EQ(ops.size(), 2u);
    // The first op was marked in flight and its attempt counted before the failure, and it has no
    // result, so nothing can take it for a finished upload. The second stays pending with 0
    // attempts.
    EXPECT_EQ(ops[0].state, OpState::InFlight);
    EXPECT_EQ(ops[0].attempts, 1);
    EXPECT_FALSE(ops[0].result);
    EXPECT_EQ(ops[1].state, OpState::Pending);
    EXPECT_EQ(ops[1].attempts, 0);
    // One request in total: a.txt was not retried within this call and b.txt was never sent.
    EXPECT_EQ(server->faults().request_count("upload"), 1u);
}

}  // namespace
}  // namespace tirva::sync
