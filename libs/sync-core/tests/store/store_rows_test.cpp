/*
 * Checks how store rows travel between C++ values and SQLite columns. Some tests write through the
 * store and look at the raw storage classes; others write through a RawDb, which can put in values
 * the store would not, and check what the store's readers make of them. The compact rows of
 * list_base_rows are held against list_nodes, both in content and in errors. The remaining tests
 * settle what upserts overwrite or keep, how missing rows are reported and which columns identify
 * a row.
 */
#include <gtest/gtest.h>

#include "store/unix_nanos_text.hpp"
#include "store_test_support.hpp"

namespace tirva::sync::testing {
namespace {

// The 128-bit type is a compiler extension, and __extension__ keeps pedantic builds from warning
// about it. It is unsigned so that the shift below brings in a zero bit.
__extension__ typedef unsigned __int128 UnsignedNanos;
// All 128 bits set, shifted right by one, leaves 127 ones: 2^127 - 1, the largest signed value.
const UnixNanos kMaxNanos = static_cast<UnixNanos>(~UnsignedNanos{0} >> 1);
// Built in two steps because 2^127 itself does not fit the signed type and so cannot be negated.
const UnixNanos kMinNanos = -kMaxNanos - 1;

// A time as text for readable comparisons ("absent" when there is none).
std::string show(const std::optional<UnixNanos>& value) {
    return value ? format_unix_nanos(*value) : "absent";
}

// The one node row of workspace "w", or the store's error as text.
std::string read_only_node_time(Store& store) {
    // Any count other than one comes back as text, such as "rows: 0". That fails the caller's
    // comparison and keeps front() away from an empty list.
    auto nodes = store.list_nodes("w");
    if (!nodes) return nodes.error().message();
    if (nodes->size() != 1) return "rows: " + std::to_string(nodes->size());
    return show(nodes->front().local_mtime_ns);
}

// "ok", or the store's error as text.
template <typename T>
std::string outcome(const StoreResult<T>& result) {
    // Drops the value, so that reads with different result types can be compared as plain strings.
    return result ? "ok" : result.error().message();
}

using StoreRows = StoreFixture;

TEST_F(StoreRows, StoredTimeTextsReadAsNumberOrAbsent) {
    struct Case {
        std::string stored;  // SQL literal written into local_mtime_ns
        std::string expected;
    };
    // A time is an optional sign followed by digits alone, so '+7' and '007' both read as 7. Signs
    // without digits, spaces, fractions and overflowing numbers read as absent, not as errors.
    // Both limits are included: 2^127 - 1 is read and one more is absent, while on the negative
    // side -2^127 is still read.
    const Case cases[] = {
        {"NULL", "absent"},
        {"'-5'", "-5"},
        {"'+7'", "7"},
        {"'0'", "0"},
        {"'-0'", "0"},
        {"'007'", "7"},
        {"''", "absent"},
        {"'+'", "absent"},
        {"'-'", "absent"},
        {"'12a'", "absent"},
        {"' 12'", "absent"},
        {"'12 '", "absent"},
        {"'1.5'", "absent"},
        {"'" + std::string(40, '9') + "'", "absent"},
        {"'170141183460469231731687303715884105727'", "170141183460469231731687303715884105727"},
        {"'170141183460469231731687303715884105728'", "absent"},
        {"'-170141183460469231731687303715884105728'", "-170141183460469231731687303715884105728"},
        {"'-170141183460469231731687303715884105729'", "absent"},
    };
    RawDb raw(file);
    for (const auto& c : cases) {
        // Leaves exactly one row for each case, which read_only_node_time needs.
        raw.exec("DELETE FROM nodes");
        // The literal is pasted in with its own quotes, so NULL stays a real NULL and '' an empty
        // text.
        raw.exec(
            "INSERT INTO nodes (workspace_id, remote_id, kind, name, rel_path, etag, "
            "local_mtime_ns) VALUES ('w', 'n', 'file', 'a', 'a', '', " +
            c.stored + ")");
        EXPECT_EQ(read_only_node_time(store), c.expected) << "stored " << c.stored;
    }
}

TEST_F(StoreRows, WrittenTimesAreDecimalTextAndReadBack) {
    // The lowest value has no positive counterpart, so a formatter that simply negated negative
    // numbers would overflow on it.
    const std::pair<UnixNanos, std::string> cases[] = {
        {-5, "-5"},
        {0, "0"},
        {1'700'000'000'123'456'789, "1700000000123456789"},
        {kMaxNanos, "170141183460469231731687303715884105727"},
        {kMinNanos, "-170141183460469231731687303715884105728"},
    };
    RawDb raw(file);
    for (const auto& [value, text] : cases) {
        NodeRow row = sample_node("w", "n");
        // Each pass writes the same workspace and id, so the upsert replaces the row and the query
        // below finds just one.
        row.local_mtime_ns = value;
        ASSERT_TRUE(store.upsert_node(row));
        // SQLite integers have 64 bits and cannot hold the extremes, so the column must hold text.
        // For -5 the query gives "text:-5".
        EXPECT_EQ(raw.value("SELECT typeof(local_mtime_ns) || ':' || local_mtime_ns FROM nodes"),
                  "text:" + text);
        EXPECT_EQ(read_only_node_time(store), text);
    }
}

// Values that a reader must refuse, each written behind the store's back.
TEST_F(StoreRows, ReadersRefuseWrongStorageClassesAndUnknownKinds) {
    // The fixture statements run first, then read makes one store call and gives its outcome as
    // text.
    struct Case {
        const char* what;
        std::vector<std::string> fixture;
        std::function<std::string(Store&)> read;
        std::string expected;
    };
    auto list_nodes = [](Store& s) { return outcome(s.list_nodes("w")); };
    auto get_node = [](Store& s) { return outcome(s.get_node("w", "n")); };
    auto get_workspace = [](Store& s) { return outcome(s.get_workspace("w")); };
    auto get_local_pending = [](Store& s) { return outcome(s.get_local_pending("w", "a")); };
    // Leaves out parent, hash and file id, which stay NULL in these rows.
    const std::string node_insert =
        "INSERT INTO nodes (workspace_id, remote_id, kind, name, rel_path, etag, local_size, "
        "local_mtime_ns) VALUES ";
    // The index in a message counts the columns of the reader's result from zero, not those of the
    // table: item_id is the third column of local_pending but is reported at 0. In the two-row
    // case, row 'a' has an unknown kind and row 'z' a size of 1.5, and the size error is expected.
    // So an unknown kind may be reported only after all rows have been read.
    const Case cases[] = {
        {"kind with a capital letter",
         {node_insert + "('w', 'n', 'File', 'a', 'a', '', NULL, NULL)"},
         list_nodes,
         "invalid node kind File in store"},
        {"kind with a capital letter, single row",
         {node_insert + "('w', 'n', 'File', 'a', 'a', '', NULL, NULL)"},
         get_node,
         "invalid node kind File in store"},
        {"a read failure in a later row wins over an earlier unknown kind",
         {node_insert + "('w', 'a', 'File', 'a', 'a', '', NULL, NULL)",
          node_insert + "('w', 'z', 'file', 'b', 'b', '', 1.5, NULL)"},
         list_nodes,
         "sqlite error: Invalid column type Real at index: 9, name: local_size"},
        {"blob name",
         {node_insert + "('w', 'n', 'file', x'00ff', 'a', '', NULL, NULL)"},
         get_node,
         "sqlite error: Invalid column type Blob at index: 4, name: name"},
        {"text that is not UTF-8",
         {node_insert + "('w', 'n', 'file', CAST(x'61ff' AS TEXT), 'a', '', NULL, NULL)"},
         list_nodes,
         "sqlite error: Invalid UTF-8 text at index: 4, name: name"},
        {"blob time",
         {node_insert + "('w', 'n', 'file', 'a', 'a', '', NULL, x'01')"},
         list_nodes,
         "sqlite error: Invalid column type Blob at index: 10, name: local_mtime_ns"},
        {"blob etag",
         {"INSERT INTO nodes (workspace_id, remote_id, kind, name, rel_path, etag) "
          "VALUES ('w', 'n', 'file', 'a', 'a', x'01')"},
         get_node,
         "sqlite error: Invalid column type Blob at index: 7, name: etag"},
        {"selected as text",
         {"INSERT INTO sync_workspaces (id, name, local_root, selected) VALUES ('w', '', '', "
          "'yes')"},
         get_workspace,
         "sqlite error: Invalid column type Text at index: 4, name: selected"},
        {"blob cursor",
         {"INSERT INTO sync_workspaces (id, name, local_root, cursor) VALUES ('w', '', '', "
          "x'01')"},
         get_workspace,
         "sqlite error: Invalid column type Blob at index: 3, name: cursor"},
        {"blob provisional id",
         {"INSERT INTO local_pending VALUES ('w', 'a', x'01')"},
         get_local_pending,
         "sqlite error: Invalid column type Blob at index: 0, name: item_id"},
    };
    RawDb raw(file);
    raw.exec("PRAGMA ignore_check_constraints = ON");  // lets a kind the table refuses in
    for (const auto& c : cases) {
        // The cases write to different tables, so all three are emptied to keep a bad row from
        // reaching the next case.
        for (const char* table : {"nodes", "sync_workspaces", "local_pending"}) {
            raw.exec(std::string("DELETE FROM ") + table);
        }
        for (const auto& sql : c.fixture) raw.exec(sql);
        EXPECT_EQ(c.read(store), c.expected) << c.what;
    }
}

// The compact rows a round reads hold exactly what list_nodes gives, whatever form a stored
// hash has, and fail where it fails with its error.
TEST_F(StoreRows, CompactRowsReadWhatListNodesReads) {
    auto lower_hex = sample_node("w", "b-lower-hex");
    // 64 lowercase hex digits, the usual text form of a 256-bit hash.
    lower_hex.content_hash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    auto upper_hex = sample_node("w", "c-upper-hex");
    // The same digits with six capitals. A compact form that kept only the decoded bytes would
    // give them back in lower case and fail the comparison.
    upper_hex.content_hash = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
    auto short_hash = sample_node("w", "a-short");
    // Neither the length nor the letter fits a hex hash, so it has to be kept as plain text.
    short_hash.content_hash = "h";
    auto no_hash = sample_node("w", "d-none");
    // This row leaves every optional field absent, to show that the compact form keeps absent
    // apart from empty or zero.
    no_hash.content_hash = std::nullopt;
    no_hash.parent_remote_id = std::nullopt;
    no_hash.file_id = std::nullopt;
    no_hash.local_mtime_ns = std::nullopt;
    no_hash.local_size = std::nullopt;
    no_hash.kind = NodeKind::Folder;
    // Longer than a block of the compact list's text: the texts after it go in further blocks.
    auto long_etag = sample_node("w", "e-long-etag");
    long_etag.etag = std::string(1'500'000, 'e');
    // The rows are not passed in id order. The loop below compares by position, so both lists must
    // come back in the same order.
    ASSERT_TRUE(store.upsert_nodes({lower_hex, upper_hex, short_hash, long_etag, no_hash}));
    // Shares an id with a listed row but belongs to another workspace, so it must not add to the
    // count or be found.
    ASSERT_TRUE(store.upsert_node(sample_node("other", "b-lower-hex")));

    const auto listed = store.list_nodes("w").value();
    // The value is dereferenced and copied, so the test owns its rows whatever happens to the
    // store later.
    const auto compact = *store.list_base_rows("w").value();
    ASSERT_EQ(compact.size(), listed.size());
    for (BaseRows::Index row = 0; row < compact.size(); ++row) {
        EXPECT_EQ(compact.node_row(row), listed[row]);
        EXPECT_EQ(compact.find(listed[row].remote_id), std::optional(row));
    }
    // A lookup must match the whole id: "b-lower" and "e" are mere beginnings of listed ids, and
    // "f" sorts after them all.
    EXPECT_EQ(compact.find("b-lower"), std::nullopt);
    EXPECT_EQ(compact.find("e"), std::nullopt);
    EXPECT_EQ(compact.find("f"), std::nullopt);

    // A row added later for a listed id is the one found.
    auto compact_then_added = compact;
    auto renamed = short_hash;
    renamed.name = "renamed.txt";
    // The id "a-short" is listed already, so the lookup has two candidates and must give the new
    // one.
    compact_then_added.add(renamed);
    EXPECT_EQ(compact_then_added.node_row(*compact_then_added.find("a-short")), renamed);

    RawDb raw(file);
    raw.exec("PRAGMA ignore_check_constraints = ON");
    const std::string node_insert =
        "INSERT INTO nodes (workspace_id, remote_id, kind, name, rel_path, etag, local_size, "
        "local_mtime_ns) VALUES ";
    // The expected text is taken from list_nodes instead of being written out, which ties the two
    // readers together: bad kind, a later read failure, broken UTF-8 and a blob time.
    for (const auto& fixture : std::vector<std::vector<std::string>>{
             {node_insert + "('w', 'n', 'File', 'a', 'a', '', NULL, NULL)"},
             {node_insert + "('w', 'a', 'File', 'a', 'a', '', NULL, NULL)",
              node_insert + "('w', 'z', 'file', 'b', 'b', '', 1.5, NULL)"},
             {node_insert + "('w', 'n', 'file', CAST(x'61ff' AS TEXT), 'a', '', NULL, NULL)"},
             {node_insert + "('w', 'n', 'file', 'a', 'a', '', NULL, x'01')"}}) {
        raw.exec("DELETE FROM nodes");
        for (const auto& sql : fixture) raw.exec(sql);
        const auto expected = outcome(store.list_nodes("w"));
        // Without this, two readers that both accepted the bad row would pass as equal.
        EXPECT_NE(expected, "ok") << fixture.front();
        EXPECT_EQ(outcome(store.list_base_rows("w")), expected) << fixture.front();
    }
}

// Rows are kept in blocks of a fixed count: thousands of rows, listed and then added one by one
// to a copy whose last block is partly filled, all read back as written.
TEST_F(StoreRows, CompactRowsSpanningManyBlocksReadBackAndGrow) {
    // Ids of one width, so that their order is their number's.
    const auto id_of = [](int i) { return "id-" + std::to_string(100'000 + i); };
    // The row follows from its number alone, so it can be rebuilt for comparison. Number 7 gives
    // id-100007, f7.txt, d/f7.txt and size 7.
    const auto row_number = [&](int i) {
        auto row = sample_node("w", id_of(i));
        row.name = "f" + std::to_string(i) + ".txt";
        row.rel_path = "d/" + row.name;
        row.local_size = i;
        return row;
    };
    std::vector<NodeRow> stored;
    for (int i = 0; i < 2'500; ++i) stored.push_back(row_number(i));
    ASSERT_TRUE(store.upsert_nodes(stored));

    auto rows = *store.list_base_rows("w").value();
    ASSERT_EQ(rows.size(), stored.size());
    // Adds 601 rows from the highest id down to 2500, so a lookup cannot count on added rows
    // arriving in id order.
    for (int i = 3'100; i >= 2'500; --i) rows.add(row_number(i));
    // Covers the 2,500 listed rows and the added ones alike, 3,101 in total, since growth must not
    // disturb earlier rows.
    for (int i = 0; i <= 3'100; ++i) {
        const auto row = rows.find(id_of(i));
        ASSERT_TRUE(row) << i;
        EXPECT_EQ(rows.node_row(*row), row_number(i));
    }
}

TEST_F(StoreRows, SelectedReadsAnyNonZeroIntegerAsTrue) {
    RawDb raw(file);
    // The quoted '2' counts as true because an integer column turns numeric text into a number on
    // insert; 'yes' stays text and is refused in the test above. The first entry names std::pair
    // so that the type of the list can be deduced.
    for (const auto& [stored, expected] :
         {std::pair{"0", false}, {"1", true}, {"2", true}, {"-1", true}, {"'2'", true}}) {
        raw.exec("DELETE FROM sync_workspaces");
        raw.exec(std::string("INSERT INTO sync_workspaces (id, name, local_root, selected) "
                             "VALUES ('w', '', '', ") +
                 stored + ")");
        auto row = store.get_workspace("w");
        ASSERT_TRUE(row && *row) << stored;
        EXPECT_EQ((*row)->selected, expected) << stored;
    }
}

TEST_F(StoreRows, NodeRowsRoundTripWithEmptyTextsKeptAsText) {
    NodeRow full = sample_node("w", "full");
    // Empty texts and absent values stand side by side here; a store that mixed up '' and NULL
    // would change this row.
    NodeRow sparse{.workspace_id = "w",
                   .remote_id = "sparse",
                   .kind = NodeKind::Folder,
                   .parent_remote_id = std::nullopt,
                   .name = "",
                   .rel_path = "",
                   .content_hash = std::nullopt,
                   .etag = "",
                   .file_id = std::nullopt,
                   .local_size = std::nullopt,
                   .local_mtime_ns = std::nullopt};
    ASSERT_TRUE(store.upsert_node(full));
    ASSERT_TRUE(store.upsert_node(sparse));

    EXPECT_EQ(store.get_node("w", "full").value(), std::optional<NodeRow>(full));
    EXPECT_EQ(store.get_node("w", "sparse").value(), std::optional<NodeRow>(sparse));
    RawDb raw(file);
    // Reading back through the store could hide a NULL that the reader turns into an empty string,
    // so the storage classes are checked directly.
    EXPECT_EQ(raw.rows("SELECT typeof(name), typeof(rel_path), typeof(etag), "
                       "typeof(parent_remote_id), typeof(local_size) FROM nodes "
                       "WHERE remote_id = 'sparse'"),
              (std::vector<std::vector<std::string>>{{"text", "text", "text", "null", "null"}}));
}

// A default string_view has no data pointer; it must still be stored as '' and never as NULL.
TEST_F(StoreRows, EmptyViewsAndEmptyCursorAreStoredAsEmptyText) {
    // SQLite's text binding stores NULL when it gets a null pointer, so the pointer of such a view
    // cannot simply be passed on.
    const std::string_view none{};
    ASSERT_TRUE(store.upsert_workspace("w", none, none));
    // An empty cursor is a value of its own, distinct from nullopt, which clears the column to
    // NULL.
    ASSERT_TRUE(store.set_workspace_cursor("w", std::string()));
    ASSERT_TRUE(store.upsert_local_pending("w", none, none));
    ASSERT_TRUE(store.journal_op_enqueue("w", "upload", none, none));

    RawDb raw(file);
    EXPECT_EQ(raw.value("SELECT typeof(name) || typeof(local_root) || typeof(cursor) "
                        "FROM sync_workspaces"),
              "texttexttext");
    EXPECT_EQ(raw.value("SELECT typeof(rel_path) || typeof(item_id) FROM local_pending"),
              "texttext");
    EXPECT_EQ(raw.value("SELECT typeof(item_key) || typeof(payload) FROM ops"), "texttext");
    // The reader must keep the difference too: an empty string, not an absent cursor.
    EXPECT_EQ(store.get_workspace("w").value()->cursor, std::optional<std::string>(""));
}

TEST_F(StoreRows, UpsertOverwritesEveryColumnAndAbsentValuesClearThem) {
    ASSERT_TRUE(store.upsert_node(sample_node("w", "n")));
    NodeRow second = sample_node("w", "n");
    second.kind = NodeKind::Folder;
    second.name = "renamed";
    second.rel_path = "renamed";
    // Absent values must be written as NULL. An upsert that skipped them would keep what the first
    // write had put there.
    second.content_hash = std::nullopt;
    second.local_size = std::nullopt;
    // The quotes are part of the stored text and must come back with it.
    second.etag = "\"v2\"";
    ASSERT_TRUE(store.upsert_node(second));

    auto nodes = store.list_nodes("w");
    ASSERT_TRUE(nodes);
    EXPECT_EQ(*nodes, std::vector<NodeRow>{second});
}

TEST_F(StoreRows, MissingRowsAreAbsentNotErrors) {
    // Two layers: the store call succeeds, and the optional inside it is empty. value() would
    // throw if the call had failed.
    EXPECT_EQ(store.get_workspace("nope").value(), std::optional<WorkspaceRow>());
    EXPECT_EQ(store.get_node("w", "nope").value(), std::optional<NodeRow>());
    EXPECT_EQ(store.get_local_pending("w", "nope").value(), std::optional<std::string>());
    EXPECT_EQ(store.list_nodes("w").value(), std::vector<NodeRow>());
    // Updating or removing a row that is not there counts as success.
    EXPECT_TRUE(store.set_workspace_cursor("nope", "c"));
    EXPECT_TRUE(store.remove_node("w", "nope"));
    // Setting a cursor must not create the workspace, unlike setting its selection.
    EXPECT_EQ(RawDb(file).value("SELECT count(*) FROM sync_workspaces"), "0");
}

// A node is identified by workspace and remote id together. Each row that must survive shares just
// one of the two with the removed row.
TEST_F(StoreRows, RemoveNodeDeletesOnlyThatRow) {
    ASSERT_TRUE(store.upsert_node(sample_node("w", "a")));
    ASSERT_TRUE(store.upsert_node(sample_node("w", "b")));
    ASSERT_TRUE(store.upsert_node(sample_node("other", "a")));
    ASSERT_TRUE(store.remove_node("w", "a"));
    EXPECT_EQ(store.get_node("w", "a").value(), std::optional<NodeRow>());
    EXPECT_TRUE(store.get_node("w", "b").value());
    EXPECT_TRUE(store.get_node("other", "a").value());
}

TEST_F(StoreRows, WorkspaceUpsertKeepsCursorAndSelected) {
    ASSERT_TRUE(store.upsert_workspace("drive", "Drive", "/old"));
    auto created = store.get_workspace("drive");
    ASSERT_TRUE(created && *created);
    // A new workspace starts without a cursor and selected.
    EXPECT_EQ((*created)->cursor, std::nullopt);
    EXPECT_TRUE((*created)->selected);

    // Both values differ from those of a new row, so an upsert that replaced the whole row would
    // be noticed.
    ASSERT_TRUE(store.set_workspace_cursor("drive", "cursor-17"));
    ASSERT_TRUE(store.set_workspace_selected("drive", false));
    // Changes the name and the root folder; the cursor and the selection must stay as set.
    ASSERT_TRUE(store.upsert_workspace("drive", "My Drive", "/new"));
    EXPECT_EQ(store.get_workspace("drive").value(),
              std::optional<WorkspaceRow>(WorkspaceRow{.id = "drive",
                                                       .name = "My Drive",
                                                       .local_root = "/new",
                                                       .cursor = "cursor-17",
                                                       .selected = false,
                                                       .root_file_id = std::nullopt,
                                                       .root_marker = std::nullopt}));

    ASSERT_TRUE(store.set_workspace_cursor("drive", std::nullopt));
    // Read raw to show that nullopt clears the cursor to NULL and does not leave an empty text.
    EXPECT_EQ(RawDb(file).value("SELECT typeof(cursor) FROM sync_workspaces"), "null");
}

TEST_F(StoreRows, SelectingAMissingWorkspaceCreatesAnEmptyRow) {
    // The choice is kept even though the workspace has no row yet: one is made with empty texts
    // and no cursor.
    ASSERT_TRUE(store.set_workspace_selected("team", false));
    EXPECT_EQ(store.get_workspace("team").value(),
              std::optional<WorkspaceRow>(WorkspaceRow{.id = "team",
                                                       .name = "",
                                                       .local_root = "",
                                                       .cursor = std::nullopt,
                                                       .selected = false,
                                                       .root_file_id = std::nullopt,
                                                       .root_marker = std::nullopt}));
    // The later upsert fills in the name and must not turn the selection back to true.
    ASSERT_TRUE(store.upsert_workspace("team", "Team", "/t"));
    auto row = store.get_workspace("team");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->name, "Team");
    EXPECT_FALSE((*row)->selected);
}

TEST_F(StoreRows, LocalPendingIsPerWorkspaceAndPathAndOverwritten) {
    ASSERT_TRUE(store.upsert_local_pending("w", "a.txt", "id-1"));
    // Same path in another workspace, written between the two writes for "w", so an overwrite that
    // matched on the path alone would show in id-9.
    ASSERT_TRUE(store.upsert_local_pending("other", "a.txt", "id-9"));
    ASSERT_TRUE(store.upsert_local_pending("w", "a.txt", "id-2"));
    EXPECT_EQ(store.get_local_pending("w", "a.txt").value(), std::optional<std::string>("id-2"));
    EXPECT_EQ(store.get_local_pending("other", "a.txt").value(),
              std::optional<std::string>("id-9"));
}

}  // namespace
}  // namespace tirva::sync::testing
