// Node rows kept in memory: every row write of the store keeps them equal to what a fresh
// connection lists, and a write by another connection is seen by the next listing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/store_test_support.hpp"

namespace tirva::sync {
namespace {

using testing::sample_node;

// Compares a store that keeps node rows with `fresh`, a second connection that reads them from the
// file. `fresh` is a member with an initialiser, so it is opened before the constructor body
// writes any row and sees the rows through the file.
class KeptRows : public testing::StoreFixture {
  protected:
    KeptRows() {
        store.keep_node_rows();
        for (const auto* id : {"a", "b", "c"})
            EXPECT_TRUE(store.upsert_node(sample_node("drive", id)));
        // A row of a second workspace, so that a mix-up between workspaces would show in the drive
        // listing. The checks here are EXPECT because gtest's ASSERT macros return, which a
        // constructor does not allow.
        EXPECT_TRUE(store.upsert_node(sample_node("photos", "p")));
        // Lists once, so that the tests start with rows already held and their writes have
        // something to keep up to date.
        EXPECT_TRUE(store.list_nodes("drive"));
    }

    // Another connection to the same file, which keeps nothing.
    Store fresh = open_or_throw(file);
};

// Changes one field and empties another, so an overwrite has to carry over both a new value and a
// missing one.
NodeRow changed(NodeRow row, std::string etag) {
    row.etag = std::move(etag);
    row.local_size.reset();
    return row;
}

TEST_F(KeptRows, TheStoresOwnWritesKeepThemEqualToAFreshListing) {
    // The steps run in order on the same store and build on each other: "d" is written in the
    // third and removed by the batch, and the batch's "e" is the item named by the finalisation
    // after it.
    const struct {
        const char* name;
        std::function<void(Store&)> write;
        // What holds_kept_rows() must say right after the write, before any listing.
        bool still_kept;
    } steps[] = {
        {"a new row", [](Store& s) { ASSERT_TRUE(s.upsert_node(sample_node("drive", "0"))); },
         true},
        {"a row overwritten",
         [](Store& s) { ASSERT_TRUE(s.upsert_node(changed(sample_node("drive", "b"), "v2"))); },
         true},
        {"rows written together",
         [](Store& s) {
             ASSERT_TRUE(s.upsert_nodes(
                 {sample_node("drive", "d"), changed(sample_node("drive", "a"), "v3")}));
         },
         true},
        {"a row removed", [](Store& s) { ASSERT_TRUE(s.remove_node("drive", "c")); }, true},
        {"another workspace's rows",
         [](Store& s) {
             // Neither write touches the drive rows, so they must stay both held and correct.
             ASSERT_TRUE(s.upsert_node(sample_node("photos", "q")));
             ASSERT_TRUE(s.remove_node("photos", "p"));
         },
         true},
        {"a batch",
         [](Store& s) {
             ASSERT_TRUE(s.batch([](StoreBatch& batch) -> StoreResult<void> {
                 TIRVA_TRY(batch.upsert_node(sample_node("drive", "e")));
                 return batch.remove_node("drive", "d");
             }));
         },
         true},
        {"an upload settled in place of the item it recreated",
         [](Store& s) {
             // The last argument of the finalisation names "e", the row that the batch step before
             // it wrote.
             const auto op = s.journal_op_enqueue("drive", "upload", "local-1", "{}");
             ASSERT_TRUE(op);
             ASSERT_TRUE(s.journal_op_finalize(sample_node("drive", "f"), std::nullopt, *op,
                                               std::string("e")));
         },
         true},
        {"a batch rolled back",
         [](Store& s) {
             // Both writes succeed inside the batch and are undone when the work returns its
             // error. The kept rows are dropped here, hence the false below, and the next listing
             // must show "a" again and no "g".
             const auto failed = s.batch([](StoreBatch& batch) -> StoreResult<void> {
                 TIRVA_TRY(batch.upsert_node(sample_node("drive", "g")));
                 TIRVA_TRY(batch.remove_node("drive", "a"));
                 return std::unexpected(StoreError::sqlite("the work failed"));
             });
             ASSERT_FALSE(failed);
         },
         false},
        {"the workspace reset",
         [](Store& s) {
             // Makes sure rows are held before the reset, so that the false expected afterwards is
             // the reset's doing.
             ASSERT_TRUE(s.list_nodes("drive"));
             ASSERT_TRUE(s.reset_workspace_state("drive", RootIdentity{"1:2", "marker"}));
         },
         false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.write(store);
        // Kept rows are given without reading them again; dropped ones are read.
        EXPECT_EQ(store.holds_kept_rows(), step.still_kept);
        // Listing has to follow the check of the flag, because it reads dropped rows in again and
        // so makes the flag true, as the next line confirms.
        EXPECT_EQ(store.list_nodes("drive").value(), fresh.list_nodes("drive").value());
        EXPECT_TRUE(store.holds_kept_rows());
    }
}

TEST_F(KeptRows, AWriteByAnotherConnectionIsSeenByTheNextListing) {
    // Written behind the store's back: none of its own calls could have updated the kept rows.
    ASSERT_TRUE(fresh.upsert_node(sample_node("drive", "z")));
    EXPECT_EQ(store.list_nodes("drive").value(), fresh.list_nodes("drive").value());
    // The second outside write changes a row in place, so the number of rows alone would not give
    // it away.
    testing::RawDb(file).exec("UPDATE nodes SET etag = 'outside' WHERE remote_id = 'a'");
    const auto listed = store.list_nodes("drive").value();
    // These are a, b, c and the "z" added from outside; "a" has the lowest id and comes first.
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed.front().etag, "outside");
    EXPECT_EQ(listed, fresh.list_nodes("drive").value());
}

std::vector<std::string> ids_of(const std::vector<NodeRow>& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.remote_id);
    return ids;
}

TEST_F(KeptRows, ListingIsInRemoteIdOrderWhetherKeptOrRead) {
    // Added last but sorting before "a", so a kept list that merely appended new rows would fail.
    ASSERT_TRUE(store.upsert_node(sample_node("drive", "0")));
    const std::vector<std::string> expected{"0", "a", "b", "c"};
    EXPECT_EQ(ids_of(store.list_nodes("drive").value()), expected);
    EXPECT_EQ(ids_of(fresh.list_nodes("drive").value()), expected);
}

// A compact list as list_nodes gives its rows.
std::vector<NodeRow> rows_of(const BaseRows& rows) {
    // id_order() gives the rows by ascending remote id, and node_row() builds the full NodeRow for
    // each, which makes the result comparable with list_nodes.
    std::vector<NodeRow> listed;
    for (const auto row : rows.id_order()) listed.push_back(rows.node_row(row));
    return listed;
}

TEST_F(KeptRows, AListGivenStaysAsItWasAndTheWritesSinceReachTheNextOne) {
    // Held across all the writes below. The expected content comes from the other connection, so
    // it owes nothing to the kept rows.
    const auto before = store.list_base_rows("drive").value();
    const auto listed_before = fresh.list_nodes("drive").value();
    // Several writes of one id between two listings: the last one counts.
    ASSERT_TRUE(store.upsert_node(sample_node("drive", "x")));
    // "x" is written and removed between the listings and must not appear at all, while "a" below
    // goes the other way, removed and then written with a new etag.
    ASSERT_TRUE(store.remove_node("drive", "x"));
    ASSERT_TRUE(store.remove_node("drive", "a"));
    ASSERT_TRUE(store.upsert_node(changed(sample_node("drive", "a"), "back")));
    ASSERT_TRUE(store.upsert_node(sample_node("drive", "0")));
    ASSERT_TRUE(store.upsert_node(changed(sample_node("drive", "0"), "v2")));
    ASSERT_TRUE(store.remove_node("drive", "c"));
    ASSERT_TRUE(store.upsert_node(sample_node("drive", "d")));
    // The writes are not applied to a list already handed out.
    EXPECT_EQ(rows_of(*before), listed_before);

    const auto after = store.list_base_rows("drive").value();
    // Rows 0, a, b and d remain.
    EXPECT_EQ(rows_of(*after), fresh.list_nodes("drive").value());
    EXPECT_EQ(after->find("x"), std::nullopt);
    EXPECT_EQ(after->find("c"), std::nullopt);
    EXPECT_EQ(after->node_row(*after->find("0")).etag, "v2");
    // Nothing written since: the same list again, not a copy.
    EXPECT_EQ(store.list_base_rows("drive").value(), after);
}

}  // namespace
}  // namespace tirva::sync
