/*
 * Checks what opening a store does to its file: a fresh file gets the schema, a current one stays
 * as it was, an older one gains the missing columns, and a path that cannot be used gives an
 * error. File contents are mostly checked through a RawDb, so that the store's own readers do not
 * vouch for themselves. Further tests cover a write that meets another connection's lock, and
 * exceptions thrown inside store jobs, which come back as errors and, in a ConnectionCell, block
 * the calls that follow.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "store/connection_cell.hpp"
#include "store_test_support.hpp"

namespace tirva::sync::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Reads in binary mode so that the bytes compare exactly. A file that cannot be opened reads as an
// empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

using StoreOpen = StoreFixture;

TEST_F(StoreOpen, FreshFileGetsTablesIndexesWalAndVersion) {
    RawDb raw(file);
    // The filter drops SQLite's own entries, such as the automatic indexes behind primary keys.
    // Sorting by type puts the indexes before the tables.
    EXPECT_EQ(raw.rows("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                       "ORDER BY type, name"),
              (Rows{{"index", "nodes_workspace_file_id"},
                    {"index", "nodes_workspace_parent"},
                    {"index", "ops_workspace_item"},
                    {"table", "local_pending"},
                    {"table", "nodes"},
                    {"table", "ops"},
                    {"table", "sync_workspaces"}}));
    // WAL mode is recorded in the database file, so this second connection sees what the store has
    // set.
    EXPECT_EQ(raw.value("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(raw.value("PRAGMA user_version"), "3");
    // The names are compared in table order, so a column added to the schema has to be added here
    // at the same position.
    EXPECT_EQ(raw.value("SELECT group_concat(name, ',') FROM pragma_table_info('sync_workspaces')"),
              "id,name,local_root,cursor,selected,root_file_id,root_marker");
    EXPECT_EQ(raw.value("SELECT group_concat(name, ',') FROM pragma_table_info('nodes')"),
              "workspace_id,remote_id,kind,parent_remote_id,name,rel_path,content_hash,etag,"
              "file_id,local_size,local_mtime_ns");
    EXPECT_EQ(raw.value("SELECT group_concat(name, ',') FROM pragma_table_info('ops')"),
              "workspace_id,id,kind,item_key,payload,state,attempts,created_at,result");
}

TEST_F(StoreOpen, ReopeningChangesNothing) {
    ASSERT_TRUE(store.upsert_workspace("drive", "Drive", "/home/u/Tirva"));
    ASSERT_TRUE(store.upsert_node(sample_node("drive", "n1")));
    // Schema and rows go into one column, as UNION ALL needs equal column counts. quote() turns
    // NULL into the text NULL; without it, one absent value would make the whole concatenation
    // NULL and hide the other values.
    const std::string everything =
        "SELECT sql FROM sqlite_master UNION ALL SELECT quote(id) || quote(cursor) || "
        "quote(selected) FROM sync_workspaces UNION ALL SELECT quote(remote_id) || "
        "quote(local_mtime_ns) FROM nodes";
    // Taken after the writes, so the comparison covers data as well as the schema.
    const auto before = RawDb(file).rows(everything);

    auto reopened = open_store(file);
    ASSERT_TRUE(reopened) << reopened.error().message();
    RawDb raw(file);
    EXPECT_EQ(raw.rows(everything), before);
    EXPECT_EQ(raw.value("PRAGMA user_version"), "3");
}

// Builds by hand a file whose tables lack later columns: selected and the two root columns, the
// hash, etag, file id, size and time of a node, and the result of an op. Opening it must add these
// and keep the rows.
TEST(StoreOpenUpgrade, OldFileGainsAddedColumnsWithDefaults) {
    TempDir dir;
    const auto file = dir.path() / "sync.db";
    {
        // The block ends the raw connection's life before the store opens the file.
        RawDb old(file);
        old.exec(
            "CREATE TABLE sync_workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
            "local_root TEXT NOT NULL, cursor TEXT)");
        old.exec(
            "CREATE TABLE nodes (workspace_id TEXT NOT NULL, remote_id TEXT NOT NULL, "
            "kind TEXT NOT NULL CHECK (kind IN ('file', 'folder')), parent_remote_id TEXT, "
            "name TEXT NOT NULL, rel_path TEXT NOT NULL, "
            "PRIMARY KEY (workspace_id, remote_id))");
        old.exec(
            "CREATE TABLE local_pending (workspace_id TEXT NOT NULL, rel_path TEXT NOT NULL, "
            "item_id TEXT NOT NULL, PRIMARY KEY (workspace_id, rel_path))");
        old.exec(
            "CREATE TABLE ops (workspace_id TEXT NOT NULL, id TEXT NOT NULL, "
            "kind TEXT NOT NULL, item_key TEXT NOT NULL, payload TEXT NOT NULL, "
            "state TEXT NOT NULL CHECK (state IN ('pending', 'in_flight', 'done')), "
            "attempts INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, "
            "PRIMARY KEY (workspace_id, id))");
        // No column list is given, so the values must match the four columns of the old table
        // exactly.
        old.exec("INSERT INTO sync_workspaces VALUES ('drive', 'Drive', '/r', 'c-9')");
        old.exec("INSERT INTO nodes VALUES ('drive', 'n1', 'folder', NULL, 'docs', 'docs')");
        old.exec(
            "INSERT INTO ops VALUES ('drive', 'op-1', 'upload', 'item-1', '{}', "
            "'pending', 0, 'op-1')");
    }

    auto store = open_store(file);
    ASSERT_TRUE(store) << store.error().message();

    auto workspace = store->get_workspace("drive");
    ASSERT_TRUE(workspace && *workspace);
    // The four old values are kept. Of the added columns, selected reads as true and the root
    // columns as absent, so a workspace from an old file stays selected.
    EXPECT_EQ(**workspace, (WorkspaceRow{.id = "drive",
                                         .name = "Drive",
                                         .local_root = "/r",
                                         .cursor = "c-9",
                                         .selected = true,
                                         .root_file_id = std::nullopt,
                                         .root_marker = std::nullopt}));
    auto nodes = store->list_nodes("drive");
    ASSERT_TRUE(nodes);
    // The added etag reads as an empty text, while the other added columns read as absent.
    EXPECT_EQ(*nodes, (std::vector<NodeRow>{{.workspace_id = "drive",
                                             .remote_id = "n1",
                                             .kind = NodeKind::Folder,
                                             .parent_remote_id = std::nullopt,
                                             .name = "docs",
                                             .rel_path = "docs",
                                             .content_hash = std::nullopt,
                                             .etag = "",
                                             .file_id = std::nullopt,
                                             .local_size = std::nullopt,
                                             .local_mtime_ns = std::nullopt}}));
    // The old op is still pending after the upgrade and has no result.
    auto ops = store->journal_pending_ops("drive");
    ASSERT_TRUE(ops);
    ASSERT_EQ(ops->size(), 1u);
    EXPECT_EQ(ops->front().result, std::nullopt);

    RawDb raw(file);
    // An old file ends with as many indexes as a fresh one, although none were made above.
    EXPECT_EQ(raw.value("SELECT count(*) FROM sqlite_master WHERE type = 'index' "
                        "AND name NOT LIKE 'sqlite_%'"),
              "3");
    EXPECT_EQ(raw.value("PRAGMA user_version"), "3");
}

TEST(StoreOpenFailure, MissingDirectoryNamesThePathAndCreatesNothing) {
    TempDir dir;
    // SQLite can create a missing file but not a missing directory, so this open has to fail.
    const auto file = dir.path() / "missing" / "sync.db";
    auto store = open_store(file);
    ASSERT_FALSE(store);
    // The path follows SQLite's own text, which does not name the file.
    EXPECT_EQ(store.error().message(),
              "sqlite error: unable to open database file: " + file.string());
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
}

TEST(StoreOpenFailure, NonDatabaseFileIsRefusedAndLeftUnchanged) {
    TempDir dir;
    const auto file = dir.path() / "sync.db";
    // A database starts with a fixed header, which this text lacks. The content must not be empty,
    // because SQLite takes an empty file for a new database.
    const std::string content = "these are my notes, not a database\n" + std::string(4096, 'x');
    std::ofstream(file, std::ios::binary) << content;

    auto store = open_store(file);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message(), "sqlite error: file is not a database");
    EXPECT_EQ(read_file(file), content);
    // Switching to WAL mode could leave this file beside the notes; a refused open must not.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "sync.db-wal"));
}

TEST_F(StoreOpen, WriteWaitsForAnotherConnectionsLock) {
    RawDb other(file);
    // Takes the write lock at once, before the store's write starts, so the two are sure to meet.
    other.exec("BEGIN IMMEDIATE");
    other.exec("INSERT INTO sync_workspaces (id, name, local_root) VALUES ('other', '', '')");
    // Holds the lock for about 20 ms more. A store that did not wait would fail with a busy error.
    // The main thread leaves this connection alone until the join.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        other.exec("COMMIT");
    });
    auto written = store.upsert_workspace("drive", "Drive", "/r");
    // Joined before the check, since destroying a thread that is still joinable ends the program.
    releaser.join();
    EXPECT_TRUE(written) << written.error().message();
}

// run_store_job catches what escapes the job, calls the fault callback and turns the exception's
// text into a join error.
TEST(StoreJob, EscapingFaultIsJoinWithItsDescription) {
    int faults = 0;
    auto count_fault = [&] { ++faults; };
    auto thrown = run_store_job(
        []() -> StoreResult<int> { throw std::runtime_error("out of memory"); }, count_fault);
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message(), "background task join error: out of memory");
    // A thrown int has no what(), so a fixed text stands in for the description.
    auto odd = run_store_job([]() -> StoreResult<int> { throw 7; }, count_fault);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().message(), "background task join error: unknown exception");
    EXPECT_EQ(faults, 2);

    // A job that returns normally passes its value through and leaves the fault count at 2.
    EXPECT_EQ(run_store_job([]() -> StoreResult<int> { return 3; }, count_fault), 3);
    EXPECT_EQ(faults, 2);
}

TEST(StoreConnectionCell, EscapingFaultIsJoinAndPoisonsEveryLaterCall) {
    TempDir dir;
    auto connection = SqliteConnection::open((dir.path() / "cell.db").string(),
                                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(connection);
    // The connection is moved into the cell and from here on is reached through run, which lends
    // it to the callback.
    ConnectionCell cell(std::move(*connection));

    auto faulted =
        cell.run([](SqliteConnection&) -> StoreResult<void> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(faulted);
    EXPECT_EQ(faulted.error().message(), "background task join error: boom");

    // Two calls, because the refusal must last: the first refused call must not clear the poisoned
    // state.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool ran = false;
        auto later = cell.run([&](SqliteConnection&) -> StoreResult<void> {
            ran = true;
            return {};
        });
        ASSERT_FALSE(later);
        EXPECT_EQ(later.error().message(), "store connection mutex poisoned");
        // The error alone would not show whether the callback had touched the connection first.
        EXPECT_FALSE(ran);
    }
}

}  // namespace
}  // namespace tirva::sync::testing
