/*
 * Follows upload ops through the store's journal: enqueued per workspace and item, marked in
 * flight, given a result, then deleted or finalised. The tests drive one store, while RawDb opens
 * the same file beside it to plant rows and triggers. JournalFinalize starts from an op that
 * already has its result and checks that the node row, the provisional id and the op change
 * together. The JSON tests need no store; they pin the written text of payloads, results and move
 * intents, and which texts the readers refuse.
 */
#include <gtest/gtest.h>

#include <regex>

#include "store/upload_op.hpp"
#include "store_test_support.hpp"

namespace tirva::sync::testing {
namespace {

const std::string kPayload =
    R"({"rel_path":"a.txt","name":"a.txt","parent_id":null,"node_id":null,"if_match_etag":null})";

using Journal = StoreFixture;

// Keeps the order in which the store lists the ops, so callers can check order as well as content.
// A failed listing throws from value() and fails the test, rather than passing for an empty list.
std::vector<std::string> pending_ids(Store& store, std::string_view workspace_id) {
    std::vector<std::string> ids;
    const auto ops = store.journal_pending_ops(workspace_id).value();
    for (const auto& op : ops) ids.push_back(op.id);
    return ids;
}

TEST_F(Journal, EnqueueReusesTheWaitingOpAndKeepsItsPayload) {
    auto first = store.journal_op_enqueue("drive", "upload", "item-1", kPayload);
    ASSERT_TRUE(first) << first.error().message();
    // The id has the form of a lowercase version 4 UUID: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(
        *first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

    // The item already has a waiting op, so its id comes back and the new payload is dropped; the
    // row compared below still holds kPayload.
    EXPECT_EQ(store.journal_op_enqueue("drive", "upload", "item-1", "{\"changed\":1}"), *first);
    ASSERT_TRUE(store.journal_op_mark_in_flight("drive", *first));
    // An op in flight still counts as waiting and is reused too.
    EXPECT_EQ(store.journal_op_enqueue("drive", "upload", "item-1", "{}"), *first);

    auto ops = store.journal_pending_ops("drive");
    ASSERT_TRUE(ops);
    ASSERT_EQ(ops->size(), 1u);
    // The one mark above accounts for the single attempt; the two repeated enqueues add none.
    // created_at holds the op's own id, not a clock reading.
    EXPECT_EQ(ops->front(), (OpRow{.workspace_id = "drive",
                                   .id = *first,
                                   .kind = "upload",
                                   .item_key = "item-1",
                                   .payload = kPayload,
                                   .state = OpState::InFlight,
                                   .attempts = 1,
                                   .created_at = *first,
                                   .result = std::nullopt}));

    // Another item, or another workspace, gets an op of its own.
    auto other_item = store.journal_op_enqueue("drive", "upload", "item-2", kPayload);
    // The item key is the same as the first op's, so only the workspace tells the two apart.
    auto other_workspace = store.journal_op_enqueue("team", "upload", "item-1", kPayload);
    EXPECT_NE(other_item.value(), *first);
    EXPECT_NE(other_workspace.value(), *first);

    // Once the op is gone, the item gets a new one.
    ASSERT_TRUE(store.journal_op_delete("drive", *first));
    auto second = store.journal_op_enqueue("drive", "upload", "item-1", kPayload);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
}

TEST_F(Journal, PendingOpsAreThisWorkspacesWaitingOpsInInsertionOrder) {
    std::vector<std::string> drive_ids;
    // The keys are deliberately not in alphabetical order, so a listing sorted by item would fail.
    // The ops of the other workspace are inserted in between, so the listing also has to filter
    // without disturbing the order.
    for (const char* item : {"z-item", "a-item", "m-item"}) {
        drive_ids.push_back(store.journal_op_enqueue("drive", "upload", item, kPayload).value());
        ASSERT_TRUE(store.journal_op_enqueue("team", "upload", item, kPayload));
    }
    // Plants a finished op straight in the table. It belongs to the listed workspace, so only its
    // state can keep it out of the result.
    RawDb(file).exec(
        "INSERT INTO ops (workspace_id, id, kind, item_key, payload, state, "
        "created_at) VALUES ('drive', 'finished', 'upload', 'x', '{}', 'done', "
        "'finished')");
    EXPECT_EQ(pending_ids(store, "drive"), drive_ids);
    // A workspace without ops gives an empty list, not an error.
    EXPECT_EQ(pending_ids(store, "nobody"), std::vector<std::string>());
}

TEST_F(Journal, MarkRecordAndDeleteChangeOnlyTheNamedOp) {
    const auto id = store.journal_op_enqueue("drive", "upload", "item-1", kPayload).value();
    // Differs from the first op only in its item, so a change that reached too far would show in
    // its state, attempts or result.
    const auto bystander = store.journal_op_enqueue("drive", "upload", "item-2", kPayload).value();
    ASSERT_TRUE(store.journal_op_mark_in_flight("drive", id));
    // Marking an op that is already in flight is allowed and counts another attempt, hence the 2
    // expected below.
    ASSERT_TRUE(store.journal_op_mark_in_flight("drive", id));
    ASSERT_TRUE(store.journal_op_record_result("drive", id, R"({"r":1})"));
    // Unknown ids and another workspace's name for the op change nothing and are no error.
    ASSERT_TRUE(store.journal_op_mark_in_flight("team", id));
    ASSERT_TRUE(store.journal_op_record_result("drive", "unknown", "{}"));
    ASSERT_TRUE(store.journal_op_delete("drive", "unknown"));
    ASSERT_TRUE(store.journal_op_delete("team", id));

    // Both ops are still listed after the two deletes that matched nothing, in the order they were
    // enqueued: ops[0] is the marked one and ops[1] the bystander.
    auto ops = store.journal_pending_ops("drive").value();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].state, OpState::InFlight);
    EXPECT_EQ(ops[0].attempts, 2);
    EXPECT_EQ(ops[0].result, std::optional<std::string>(R"({"r":1})"));
    EXPECT_EQ(ops[1].id, bystander);
    EXPECT_EQ(ops[1].state, OpState::Pending);
    EXPECT_EQ(ops[1].attempts, 0);
    EXPECT_EQ(ops[1].result, std::nullopt);
}

TEST_F(Journal, PendingOpsRefuseBadRowsAndKeepLowAttemptBits) {
    struct Case {
        const char* what;
        // Spliced into the INSERT as SQL text rather than bound, so a case can choose the storage
        // type itself: a quoted text, a blob literal or NULL.
        std::string values;  // state, attempts, result
        // One string covers the three outcomes: an error message, "no ops" for an empty list, or
        // the attempts read from the row.
        std::string expected;
    };
    const Case cases[] = {
        // The query only selects the exact waiting states.
        {"unknown state", "'Pending', 0, NULL", "no ops"},
        {"state with a blank", "'pending ', 0, NULL", "no ops"},
        {"attempts as text", "'pending', 'many', NULL",
         "sqlite error: Invalid column type Text at index: 6, name: attempts"},
        {"blob result", "'pending', 0, x'01'",
         "sqlite error: Invalid column type Blob at index: 8, name: result"},
        {"attempts beyond 32 bits", "'pending', 4294967301, NULL", "attempts 5"},
    };
    RawDb raw(file);
    // Lets this connection insert rows that a CHECK constraint would refuse, so that they reach
    // the reader under test. The setting belongs to the connection, which is why the inserts below
    // go through `raw` too.
    raw.exec("PRAGMA ignore_check_constraints = ON");
    for (const auto& c : cases) {
        // Each case starts from an empty table, so the list can hold no row but its own and the
        // fixed id 'op' can be used again.
        raw.exec("DELETE FROM ops");
        raw.exec(
            "INSERT INTO ops (workspace_id, id, kind, item_key, payload, state, attempts, "
            "result, created_at) VALUES ('drive', 'op', 'upload', 'i', '{}', " +
            c.values + ", 'op')");
        auto ops = store.journal_pending_ops("drive");
        // For the oversized count, 4294967301 is 2^32 + 5, so keeping the low 32 bits gives
        // "attempts 5" and no error. In the refused cases the index counts columns from zero, in
        // the order of OpRow's fields: attempts is 6 and result is 8.
        const std::string outcome = !ops ? ops.error().message()
                                    : ops->empty()
                                        ? "no ops"
                                        : "attempts " + std::to_string(ops->front().attempts);
        EXPECT_EQ(outcome, c.expected) << c.what;
    }
}

TEST(OpState, OnlyTheExactTextsParse) {
    EXPECT_EQ(parse_op_state("pending"), OpState::Pending);
    EXPECT_EQ(parse_op_state("in_flight"), OpState::InFlight);
    EXPECT_EQ(parse_op_state("done"), OpState::Done);
    // Each text is close to a valid one but differs in case, a trailing blank, a hyphen or by
    // being empty; the parser neither trims nor folds case.
    for (const char* text : {"Pending", "pending ", "", "in-flight", "DONE"}) {
        auto state = parse_op_state(text);
        ASSERT_FALSE(state) << text;
        // The error carries the refused text after a fixed prefix, so "DONE" is reported as
        // "ops.state=DONE".
        EXPECT_EQ(state.error(), StoreError::invalid_node_kind(std::string("ops.state=") + text));
    }
}

// A finalisation settles all of its three writes, or none.
class JournalFinalize : public Journal {
  protected:
    // Leaves an op with a recorded result and two provisional ids, then prepares the node row
    // without writing it. The id of docs/other.txt is there to show that a finalisation drops only
    // the path it is given.
    void SetUp() override {
        op_id = store.journal_op_enqueue("drive", "upload", "item-1", kPayload).value();
        ASSERT_TRUE(store.journal_op_record_result("drive", op_id, R"({"r":1})"));
        ASSERT_TRUE(store.upsert_local_pending("drive", "docs/new.txt", "item-1"));
        ASSERT_TRUE(store.upsert_local_pending("drive", "docs/other.txt", "item-2"));
        row = sample_node("drive", "remote-1");
        row.rel_path = "docs/new.txt";
    }

    std::string op_id;
    NodeRow row;
};

TEST_F(JournalFinalize, WritesTheRowDropsTheProvisionalIdAndDeletesTheOp) {
    // The path picks the provisional id to drop and op_id the op to delete; the row itself is
    // written as given.
    ASSERT_TRUE(store.journal_op_finalize(row, "docs/new.txt", op_id));
    EXPECT_EQ(store.get_node("drive", "remote-1").value(), std::optional<NodeRow>(row));
    EXPECT_EQ(store.get_local_pending("drive", "docs/new.txt").value(), std::nullopt);
    // The second provisional id belongs to a path that was not named and stays.
    EXPECT_EQ(store.get_local_pending("drive", "docs/other.txt").value(),
              std::optional<std::string>("item-2"));
    EXPECT_EQ(pending_ids(store, "drive"), std::vector<std::string>());
}

TEST_F(JournalFinalize, WithoutProvisionalPathLeavesProvisionalIdsAlone) {
    // Without a path there is no provisional id to drop, yet the node row is still written and the
    // op still deleted.
    ASSERT_TRUE(store.journal_op_finalize(row, std::nullopt, op_id));
    EXPECT_TRUE(store.get_node("drive", "remote-1").value());
    EXPECT_EQ(store.get_local_pending("drive", "docs/new.txt").value(),
              std::optional<std::string>("item-1"));
    EXPECT_EQ(pending_ids(store, "drive"), std::vector<std::string>());
}

TEST_F(JournalFinalize, AFailureAtAnyStatementLeavesEverythingAsItWas) {
    // One entry for each table a finalisation writes to. The trigger makes just that statement
    // fail, so whichever write fails, the other two have to be undone or never made.
    const std::pair<const char*, const char*> failing_steps[] = {
        {"node row", "BEFORE INSERT ON nodes"},
        {"provisional id", "BEFORE DELETE ON local_pending"},
        {"op", "BEFORE DELETE ON ops"},
    };
    RawDb raw(file);
    for (const auto& [step, trigger] : failing_steps) {
        // The trigger is created through the second connection but stored in the database file, so
        // it also fires for the store's statements. RAISE(ABORT) undoes only the statement that
        // hit it and leaves the transaction open; undoing the earlier writes is up to the store's
        // rollback.
        raw.exec(std::string("CREATE TRIGGER refuse ") + trigger +
                 " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
        auto finalized = store.journal_op_finalize(row, "docs/new.txt", op_id);
        // Dropped before the checks, as the next round creates a trigger of the same name and the
        // finalisation after the loop must meet none.
        raw.exec("DROP TRIGGER refuse");

        ASSERT_FALSE(finalized) << step;
        EXPECT_EQ(finalized.error().message(), "sqlite error: refused by test") << step;
        EXPECT_EQ(store.get_node("drive", "remote-1").value(), std::nullopt) << step;
        EXPECT_EQ(store.get_local_pending("drive", "docs/new.txt").value(),
                  std::optional<std::string>("item-1"))
            << step;
        // The op survives together with its recorded result, which is what allows the finalisation
        // to be tried again.
        auto ops = store.journal_pending_ops("drive").value();
        ASSERT_EQ(ops.size(), 1u) << step;
        EXPECT_EQ(ops[0].result, std::optional<std::string>(R"({"r":1})")) << step;
    }
    // The connection is out of the failed transaction: the next finalisation succeeds.
    EXPECT_TRUE(store.journal_op_finalize(row, "docs/new.txt", op_id));
    EXPECT_EQ(pending_ids(store, "drive"), std::vector<std::string>());
}

TEST(UploadOpJson, WritesCompactFixedOrderWithNulls) {
    // Empty optionals are written as null instead of being left out. Quotes are escaped, while the
    // slash in the path is not.
    EXPECT_EQ(serialize_upload_op_payload({.rel_path = "a/b \"c\".txt",
                                           .name = "b \"c\".txt",
                                           .parent_id = "p1",
                                           .node_id = std::nullopt,
                                           .if_match_etag = std::nullopt}),
              R"({"rel_path":"a/b \"c\".txt","name":"b \"c\".txt","parent_id":"p1",)"
              R"("node_id":null,"if_match_etag":null})");
    // An empty etag stays an empty string and does not turn into null, and size_bytes is a bare
    // number.
    EXPECT_EQ(serialize_upload_op_result({.rel_path = "a.txt",
                                          .remote_id = "r1",
                                          .name = "a.txt",
                                          .parent_id = std::nullopt,
                                          .content_hash = "ab",
                                          .etag = "",
                                          .size_bytes = 12}),
              R"({"rel_path":"a.txt","remote_id":"r1","name":"a.txt","parent_id":null,)"
              R"("content_hash":"ab","etag":"","size_bytes":12})");
}

TEST(UploadOpJson, PayloadReaderTable) {
    const UploadOpPayload full{.rel_path = "d/a.txt",
                               .name = "a.txt",
                               .parent_id = "p",
                               .node_id = "n",
                               .if_match_etag = "e"};
    const UploadOpPayload bare{.rel_path = "a.txt",
                               .name = "a.txt",
                               .parent_id = std::nullopt,
                               .node_id = std::nullopt,
                               .if_match_etag = std::nullopt};
    // An expected nullopt means the reader must refuse the text. Accepted are members in another
    // order, blanks around the object, unknown members, and optional members that are null or
    // absent. Refused are a required member that is missing or null, a value of the wrong type, a
    // repeated member, anything after the object, and a text that is no object at all.
    const std::pair<std::string, std::optional<UploadOpPayload>> cases[] = {
        {serialize_upload_op_payload(full), full},
        {R"( {"if_match_etag":"e","node_id":"n","parent_id":"p","name":"a.txt","rel_path":"d/a.txt"} )",
         full},
        {R"({"rel_path":"a.txt","name":"a.txt","extra":{"x":[1,2]}})", bare},
        {R"({"rel_path":"a.txt","name":"a.txt","node_id":null})", bare},
        {R"({"rel_path":"a.txt"})", std::nullopt},
        {R"({"rel_path":"a.txt","name":null})", std::nullopt},
        {R"({"rel_path":"a.txt","name":7})", std::nullopt},
        {R"({"rel_path":"a.txt","name":"a.txt","node_id":5})", std::nullopt},
        {R"({"rel_path":"a.txt","name":"a.txt","name":"b.txt"})", std::nullopt},
        {R"({"rel_path":"a.txt","name":"a.txt"} x)", std::nullopt},
        {R"({"rel_path":"a.txt","name":"a.txt"}{})", std::nullopt},
        {R"(["a.txt"])", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto parsed = parse_upload_op_payload(text);
        // Turns the parse result into an optional so that a refusal compares equal to nullopt;
        // which error was given is not checked.
        EXPECT_EQ(parsed ? std::optional(*parsed) : std::nullopt, expected) << text;
    }
}

TEST(UploadOpJson, ResultReaderTable) {
    // The etag contains quotes of its own, so the round trip also covers escaping and unescaping.
    const UploadOpResult result{.rel_path = "a.txt",
                                .remote_id = "r1",
                                .name = "a.txt",
                                .parent_id = "p",
                                .content_hash = std::nullopt,
                                .etag = "\"e\"",
                                .size_bytes = std::nullopt};
    // A copy that differs only in having a size, to send a number through writer and reader as
    // well.
    auto sized = result;
    sized.size_bytes = 9;
    // The etag is required here: the text without one is refused, although the accepted text above
    // it lacks content_hash and size_bytes too. A size given as the string "9" is refused, not
    // converted.
    const std::pair<std::string, std::optional<UploadOpResult>> cases[] = {
        {serialize_upload_op_result(result), result},
        {R"({"etag":"\"e\"","parent_id":"p","name":"a.txt","remote_id":"r1","rel_path":"a.txt","more":true})",
         result},
        {R"({"rel_path":"a.txt","remote_id":"r1","name":"a.txt","parent_id":"p"})", std::nullopt},
        {R"({"rel_path":"a.txt","remote_id":"r1","name":"a.txt","etag":"x","etag":"y"})",
         std::nullopt},
        {serialize_upload_op_result(sized), sized},
        {R"({"rel_path":"a.txt","remote_id":"r1","name":"a.txt","etag":"x","size_bytes":"9"})",
         std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto parsed = parse_upload_op_result(text);
        EXPECT_EQ(parsed ? std::optional(*parsed) : std::nullopt, expected) << text;
    }
}

TEST(MoveIntentJson, WritesFixedOrderAndReadsBackStrictly) {
    // An intent with no target: to_parent and to_name are both empty and must be written as null.
    const MoveIntent deleted{.side = MoveIntent::Side::Local,
                             .temp_name = "__zavik_sync_tmp_1",
                             .from_parent = std::nullopt,
                             .from_name = "x",
                             .to_parent = std::nullopt,
                             .to_name = std::nullopt};
    EXPECT_EQ(serialize_move_intent(deleted),
              R"({"side":"local","temp_name":"__zavik_sync_tmp_1","from_parent":null,)"
              R"("from_name":"x","to_parent":null,"to_name":null})");
    const MoveIntent moved{.side = MoveIntent::Side::Server,
                           .temp_name = "__zavik_sync_tmp_n1",
                           .from_parent = "a",
                           .from_name = "c.txt",
                           .to_parent = "b",
                           .to_name = "d.txt"};
    // Both sides are read back from their written form. The side must match in case, so "Local" is
    // refused; so are a missing temp_name and a to_name that is a number.
    const std::pair<std::string, std::optional<MoveIntent>> cases[] = {
        {serialize_move_intent(deleted), deleted},
        {serialize_move_intent(moved), moved},
        {R"({"side":"Local","temp_name":"t","from_name":"x"})", std::nullopt},
        {R"({"side":"local","from_name":"x"})", std::nullopt},
        {R"({"side":"server","temp_name":"t","from_name":"x","to_name":3})", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto parsed = parse_move_intent(text);
        EXPECT_EQ(parsed ? std::optional(*parsed) : std::nullopt, expected) << text;
    }
}

}  // namespace
}  // namespace tirva::sync::testing
