// Writing and reading rows of the `nodes` table. Used by the node methods and, inside its
// transaction, by the journal's finalisation.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "sqlite.hpp"
#include "tirva/sync/store/base_rows.hpp"
#include "tirva/sync/store/rows.hpp"
#include "tirva/sync/store/store_error.hpp"

namespace tirva::sync {

// The columns of both node queries, in the order of NodeRow's fields.
inline constexpr std::string_view kNodeColumns =
    "workspace_id, remote_id, kind, parent_remote_id, name, rel_path, content_hash, etag, "
    "file_id, local_size, local_mtime_ns";

// Inserts the row, or overwrites every column of the row with the same key (an absent value
// clears its column).
[[nodiscard]] StoreResult<void> upsert_node_row(SqliteConnection& connection, const NodeRow& row);

// Runs a prepared query over kNodeColumns and returns every row it delivers (at most one when
// `first_only`), into a list made room for `expected_rows` up front. All rows are read before
// an unknown kind is reported, so a column of the wrong type anywhere wins over an unknown
// kind; there is never a partial list.
[[nodiscard]] StoreResult<std::vector<NodeRow>> read_node_rows(SqliteStatement& query,
                                                               bool first_only,
                                                               std::size_t expected_rows = 0);

// As read_node_rows, every row into `rows` (made room for `expected_rows` rows up front), each text
// read straight from SQLite into its arena; then indexed by remote id.
[[nodiscard]] StoreResult<void> read_base_rows(SqliteStatement& query, BaseRows& rows,
                                               std::size_t expected_rows);

}  // namespace tirva::sync
