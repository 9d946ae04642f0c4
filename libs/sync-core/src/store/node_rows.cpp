/*
 * Moves node rows between SQLite and memory, with one upsert for writing and two readers that take
 * the same columns in the same order. One reader returns rows that own their texts; the other
 * borrows each text from the query, appends it to a compact BaseRows and builds the id index at
 * the end. Times are stored as text and converted here in both directions. An unknown kind does
 * not stop a full read, so a database error met in a later row is reported instead of it.
 */
#include "node_rows.hpp"

#include <string>

#include "tirva/common/try.hpp"
#include "unix_nanos_text.hpp"

namespace tirva::sync {
namespace {

// On a known id every column outside the key is overwritten, with null too where the new row has
// no value, so callers must pass a complete row and not just the changes.
constexpr std::string_view kUpsertNode =
    "INSERT INTO nodes (workspace_id, remote_id, kind, parent_remote_id, name, rel_path, "
    "content_hash, etag, file_id, local_size, local_mtime_ns) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
    "ON CONFLICT(workspace_id, remote_id) DO UPDATE SET kind = excluded.kind, "
    "parent_remote_id = excluded.parent_remote_id, name = excluded.name, "
    "rel_path = excluded.rel_path, content_hash = excluded.content_hash, "
    "etag = excluded.etag, file_id = excluded.file_id, local_size = excluded.local_size, "
    "local_mtime_ns = excluded.local_mtime_ns";

// Reads the current row of a query over kNodeColumns into `row`; its kind text is left in
// `kind` and checked by the caller. A stored time that does not read as a number counts as
// unknown, not as an error.
[[nodiscard]] StoreResult<void> read_node_row(const SqliteStatement& query, NodeRow& row,
                                              std::string& kind) {
    std::optional<std::string> mtime_text;
    TIRVA_TRY(RowReader(query)
                  .text(0, row.workspace_id)
                  .text(1, row.remote_id)
                  .text(2, kind)
                  .optional_text(3, row.parent_remote_id)
                  .text(4, row.name)
                  .text(5, row.rel_path)
                  .optional_text(6, row.content_hash)
                  .text(7, row.etag)
                  .optional_text(8, row.file_id)
                  .optional_integer(9, row.local_size)
                  .optional_text(10, mtime_text)
                  .outcome());
    row.local_mtime_ns.reset();
    if (mtime_text) row.local_mtime_ns = parse_unix_nanos(*mtime_text);
    return {};
}

}  // namespace

StoreResult<void> upsert_node_row(SqliteConnection& connection, const NodeRow& row) {
    auto statement = TIRVA_TRY(connection.cached(kUpsertNode));
    std::optional<std::string> mtime_text;
    // A row without a time keeps mtime_text absent, which binds null and reads back as unknown.
    if (row.local_mtime_ns) mtime_text = format_unix_nanos(*row.local_mtime_ns);
    return statement->bind_text(1, row.workspace_id)
        .bind_text(2, row.remote_id)
        .bind_text(3, to_text(row.kind))
        .bind_optional_text(4, row.parent_remote_id)
        .bind_text(5, row.name)
        .bind_text(6, row.rel_path)
        .bind_optional_text(7, row.content_hash)
        .bind_text(8, row.etag)
        .bind_optional_text(9, row.file_id)
        .bind_optional_int64(10, row.local_size)
        .bind_optional_text(11, mtime_text)
        .execute();
}

// `expected_rows` only sizes the reservation; a wrong number costs memory or regrowth, not rows.
// With `first_only` at most one row is read, and no match gives an empty list, not an error.
StoreResult<std::vector<NodeRow>> read_node_rows(SqliteStatement& query, bool first_only,
                                                 std::size_t expected_rows) {
    std::vector<NodeRow> rows;
    rows.reserve(expected_rows);
    // The first unknown kind is reported only once every row has been read.
    std::optional<std::string> unknown_kind;
    std::string kind;
    while (true) {
        auto has_row = TIRVA_TRY(query.step());
        if (!has_row) break;
        // Filled in place to save a move. When reading fails half way, the function returns the
        // error and the partial row goes with the list.
        NodeRow& row = rows.emplace_back();
        TIRVA_TRY(read_node_row(query, row, kind));
        if (const auto parsed = node_kind_from_text(kind)) {
            row.kind = *parsed;
        } else if (!unknown_kind) {
            unknown_kind = kind;
        }
        if (first_only) break;
    }
    if (unknown_kind)
        return std::unexpected(StoreError::invalid_node_kind(std::move(*unknown_kind)));
    return rows;
}

namespace {

// Reads the current row of a query over kNodeColumns into `row`, borrowing the query's texts;
// as read_node_row, the kind text is left in `kind` for the caller.
[[nodiscard]] StoreResult<void> read_node_row_text(const SqliteStatement& query, NodeRowText& row,
                                                   std::string_view& kind) {
    // The value is not used, as BaseRows holds the workspace once for all rows, but a column that
    // cannot be read still fails the row.
    TIRVA_TRY(query.text_view(0));  // the workspace, the one asked for
    row.remote_id = TIRVA_TRY(query.text_view(1));
    kind = TIRVA_TRY(query.text_view(2));
    row.parent_remote_id = TIRVA_TRY(query.optional_text_view(3));
    row.name = TIRVA_TRY(query.text_view(4));
    row.rel_path = TIRVA_TRY(query.text_view(5));
    row.content_hash = TIRVA_TRY(query.optional_text_view(6));
    row.etag = TIRVA_TRY(query.text_view(7));
    row.file_id = TIRVA_TRY(query.optional_text_view(8));
    row.local_size = TIRVA_TRY(query.optional_integer(9));
    const auto mtime_text = TIRVA_TRY(query.optional_text_view(10));
    // The caller reuses one `row` for the whole query, so without this a null time would leave the
    // previous row's time in place.
    row.local_mtime_ns.reset();
    if (mtime_text) row.local_mtime_ns = parse_unix_nanos(*mtime_text);
    return {};
}

}  // namespace

StoreResult<void> read_base_rows(SqliteStatement& query, BaseRows& rows,
                                 std::size_t expected_rows) {
    rows.reserve(expected_rows);
    std::optional<std::string> unknown_kind;
    std::string_view kind;
    NodeRowText row;
    while (true) {
        auto has_row = TIRVA_TRY(query.step());
        if (!has_row) break;
        TIRVA_TRY(read_node_row_text(query, row, kind));
        if (const auto parsed = node_kind_from_text(kind)) {
            row.kind = *parsed;
        } else {
            // Stands in so that the row can be appended and reading can go on; the list ends in an
            // error anyway.
            row.kind = NodeKind::File;
            // Copied, because the view borrows from the query and the next step may overwrite it.
            if (!unknown_kind) unknown_kind = std::string(kind);
        }
        // Must come before the next step: append() copies the borrowed texts into the arena while
        // they are still valid.
        rows.append(row);
    }
    if (unknown_kind) {
        // Rows appended so far stay in `rows` without an index, so after an error the caller must
        // not search it.
        return std::unexpected(StoreError::invalid_node_kind(std::move(*unknown_kind)));
    }
    // Sorting once after the last row avoids the shifting that an ordered insert per row would
    // cost.
    rows.index_by_id();
    return {};
}

}  // namespace tirva::sync
