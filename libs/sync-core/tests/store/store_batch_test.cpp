/*
 * Runs store batches against a database file, then checks how the connection lends out cached
 * statements. A batch callback writes through its StoreBatch and ends in one of three ways: a
 * returned value commits, a returned error rolls back and leaves the store usable, and an
 * exception rolls back and makes later store calls fail. Outcomes are read through the store
 * itself, or through a separate raw connection once the store refuses calls.
 */
#include <gtest/gtest.h>

#include "store_test_support.hpp"

namespace tirva::sync::testing {
namespace {

using StoreBatchTest = StoreFixture;

TEST_F(StoreBatchTest, WritesOfABatchAreKeptTogetherAndSeenInsideIt) {
    // Stored before the batch, so that the removal inside it has a committed row to delete.
    ASSERT_TRUE(store.upsert_node(sample_node("w", "gone")));
    const auto written = store.batch([&](StoreBatch& batch) -> StoreResult<void> {
        TIRVA_TRY(batch.upsert_node(sample_node("w", "a")));
        TIRVA_TRY(batch.remove_node("w", "gone"));
        TIRVA_TRY(batch.upsert_local_pending("w", "new.txt", "p-1"));
        // The batch reads what it wrote before its commit.
        EXPECT_TRUE(TIRVA_TRY(batch.get_node("w", "a")));
        // TIRVA_TRY gives the value, or returns the error from the lambda, which then fails the
        // whole batch.
        EXPECT_EQ(TIRVA_TRY(batch.get_local_pending("w", "new.txt")), "p-1");
        return {};
    });
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(store.get_node("w", "a").value(), sample_node("w", "a"));
    EXPECT_EQ(store.get_node("w", "gone").value(), std::nullopt);
    EXPECT_EQ(store.get_local_pending("w", "new.txt").value(), "p-1");
}

TEST_F(StoreBatchTest, AFailureInsideABatchKeepsNoneOfItsWrites) {
    // Its survival below shows that the rollback undoes removals as well as inserts.
    ASSERT_TRUE(store.upsert_node(sample_node("w", "kept")));
    const auto failed = store.batch([&](StoreBatch& batch) -> StoreResult<void> {
        TIRVA_TRY(batch.upsert_node(sample_node("w", "a")));
        TIRVA_TRY(batch.remove_node("w", "kept"));
        TIRVA_TRY(batch.upsert_local_pending("w", "new.txt", "p-1"));
        // The three writes before this have succeeded, so what undoes them is the returned error
        // alone.
        return std::unexpected(StoreError::sqlite("stopped"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "sqlite error: stopped");
    EXPECT_EQ(store.get_node("w", "a").value(), std::nullopt);
    EXPECT_TRUE(store.get_node("w", "kept").value());
    EXPECT_EQ(store.get_local_pending("w", "new.txt").value(), std::nullopt);

    // The store stays usable after the rollback.
    EXPECT_TRUE(store.upsert_node(sample_node("w", "d")));
    EXPECT_TRUE(store.get_node("w", "d").value());
}

TEST_F(StoreBatchTest, AnExceptionInsideABatchRollsBackAndPoisonsTheStore) {
    const auto failed = store.batch([&](StoreBatch& batch) -> StoreResult<void> {
        TIRVA_TRY(batch.upsert_node(sample_node("w", "a")));
        throw std::runtime_error("boom");
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "background task join error: boom");
    EXPECT_EQ(store.get_node("w", "a").error().message(), "store connection mutex poisoned");
    // The store no longer answers, so the count comes from a connection of its own: 0 means the
    // insert made before the throw was undone.
    EXPECT_EQ(RawDb(file).value("SELECT count(*) FROM nodes"), "0");
}

// The connection's statement cache: a statement is reset when its use ends, and one still in
// use is not shared.
TEST(StatementCache, LentStatementsAreResetAndNeverShared) {
    TempDir dir;
    auto opened = SqliteConnection::open((dir / "cache.db").string(),
                                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened);
    SqliteConnection& db = *opened;
    ASSERT_TRUE(db.execute("CREATE TABLE t (v INTEGER)"));
    for (int v : {1, 2, 3}) {
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?1)",
                               [&](SqliteStatement& insert) { insert.bind_int64(1, v); }));
    }
    constexpr std::string_view kSelect = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
    {
        auto outer = db.cached(kSelect);
        ASSERT_TRUE(outer);
        // Comparing the result with true fails both on an error and on a run without rows. Bound
        // to 2, the first row is 2.
        ASSERT_EQ((*outer)->bind_int64(1, 2).step(), true);
        // The same text while the first is in use: a statement of its own.
        auto inner = db.cached(kSelect);
        ASSERT_TRUE(inner);
        EXPECT_NE(&**inner, &**outer);
        ASSERT_EQ((*inner)->bind_int64(1, 1).step(), true);
        EXPECT_EQ((*inner)->integer(0), 1);
        // The inner run, bound to 1, stands on row 1 while the outer one is still on row 2:
        // neither binding nor stepping leaked across.
        EXPECT_EQ((*outer)->integer(0), 2);
    }
    // Reset when the lease ended: the run starts over and the old binding is cleared (NULL
    // matches nothing).
    {
        auto unbound = db.cached(kSelect);
        ASSERT_TRUE(unbound);
        // Nothing is bound here. A leftover 1 or 2 would still match rows and make step give true.
        EXPECT_EQ((*unbound)->step(), false);
    }
    auto again = db.cached(kSelect);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->bind_int64(1, 3).step(), true);
    EXPECT_EQ((*again)->integer(0), 3);
}

}  // namespace
}  // namespace tirva::sync::testing
