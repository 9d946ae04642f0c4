#include "node_rows.hpp"

#include <string>

#include "tirva/common/try.hpp"
#include "unix_nanos_text.hpp"

namespace tirva::sync {
namespace {

constexpr std::string_view kUpsertNode =
    "INSERT INTO nodes (workspace_id, remote_id, kind, parent_remote_id, name, rel_path, "
    "content_hash, etag, file_id, local_size, local_mtime_ns) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
    "ON CONFLICT(workspace_id, remote_id) DO UPDATE SET kind = excluded.kind, "
    "parent_remote_id = excluded.parent_remote_id, name = excluded.name, "
    "rel_path = excluded.rel_path, content_hash = excluded.content_hash, "
    "etag = excluded.etag, file_id = excluded.file_id, local_size = excluded.local_size, "
    "local_mtime_ns = excluded.local_mtime_ns";

// A node row as read, before its kind and time are interpreted.
struct RawNodeRow {
    NodeRow row;
    std::string kind;
    std::optional<std::string> local_mtime_ns;
};

[[nodiscard]] StoreResult<RawNodeRow> map_raw_node_row(const SqliteStatement& query) {
    RawNodeRow raw;
    NodeRow& row = raw.row;
    TIRVA_TRY(RowReader(query)
                  .text(0, row.workspace_id)
                  .text(1, row.remote_id)
                  .text(2, raw.kind)
                  .optional_text(3, row.parent_remote_id)
                  .text(4, row.name)
                  .text(5, row.rel_path)
                  .optional_text(6, row.content_hash)
                  .text(7, row.etag)
                  .optional_text(8, row.file_id)
                  .optional_integer(9, row.local_size)
                  .optional_text(10, raw.local_mtime_ns)
                  .outcome());
    return raw;
}

[[nodiscard]] StoreResult<NodeRow> node_row_from_raw(RawNodeRow raw) {
    NodeRow row = std::move(raw.row);
    const auto kind = node_kind_from_text(raw.kind);
    if (!kind) return std::unexpected(StoreError::invalid_node_kind(std::move(raw.kind)));
    row.kind = *kind;
    // A stored time that does not read as a number counts as unknown, not as an error.
    if (raw.local_mtime_ns) row.local_mtime_ns = parse_unix_nanos(*raw.local_mtime_ns);
    return row;
}

}  // namespace

StoreResult<void> upsert_node_row(SqliteConnection& connection, const NodeRow& row) {
    auto statement = TIRVA_TRY(connection.prepare(kUpsertNode));
    std::optional<std::string> mtime_text;
    if (row.local_mtime_ns) mtime_text = format_unix_nanos(*row.local_mtime_ns);
    return statement.bind_text(1, row.workspace_id)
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

StoreResult<std::vector<NodeRow>> read_node_rows(SqliteStatement& query, bool first_only) {
    std::vector<RawNodeRow> raws;
    while (true) {
        auto has_row = TIRVA_TRY(query.step());
        if (!has_row) break;
        auto raw = TIRVA_TRY(map_raw_node_row(query));
        raws.push_back(std::move(raw));
        if (first_only) break;
    }
    std::vector<NodeRow> rows;
    rows.reserve(raws.size());
    for (auto& raw : raws) {
        auto row = TIRVA_TRY(node_row_from_raw(std::move(raw)));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace tirva::sync
