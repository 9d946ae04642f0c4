// The operation journal's methods of Store: the `ops` table, through which an interrupted
// upload is resumed. A finished op is deleted, so the table only holds unfinished work.
#include <cstdint>
#include <string>
#include <utility>

#include "connection_cell.hpp"
#include "node_rows.hpp"
#include "tirva/common/crypto.hpp"
#include "tirva/common/try.hpp"
#include "tirva/sync/store/store.hpp"

namespace tirva::sync {
namespace {

// An op in flight counts as waiting too, so an upload interrupted after it was marked is found
// again. As created_at holds the op id, several matches are ordered by id, not by time.
constexpr std::string_view kFindWaitingOp =
    "SELECT id FROM ops WHERE workspace_id = ?1 AND kind = ?2 AND item_key = ?3 "
    "AND state IN ('pending', 'in_flight') ORDER BY created_at ASC LIMIT 1";
// created_at receives the op id: the journal reads no clock.
constexpr std::string_view kInsertOp =
    "INSERT INTO ops (workspace_id, id, kind, item_key, payload, state, attempts, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, 'pending', 0, ?6)";
// Every call counts as an attempt, also for an op already in flight: an op marked, interrupted and
// marked again has attempts = 2.
constexpr std::string_view kMarkInFlight =
    "UPDATE ops SET state = 'in_flight', attempts = attempts + 1 "
    "WHERE workspace_id = ?1 AND id = ?2";
// The state is left as it is, so an op with a result is still listed as unfinished until it is
// deleted.
constexpr std::string_view kRecordResult =
    "UPDATE ops SET result = ?1 WHERE workspace_id = ?2 AND id = ?3";
constexpr std::string_view kDeleteOp = "DELETE FROM ops WHERE workspace_id = ?1 AND id = ?2";
constexpr std::string_view kDeleteLocalPending =
    "DELETE FROM local_pending WHERE workspace_id = ?1 AND rel_path = ?2";
constexpr std::string_view kDeleteReplacedNode =
    "DELETE FROM nodes WHERE workspace_id = ?1 AND remote_id = ?2";
// The rowid gives the order of insertion, which created_at cannot, as it holds a random id.
// map_op_row() reads these columns by position, so both must change together.
constexpr std::string_view kPendingOps =
    "SELECT workspace_id, id, kind, item_key, payload, state, attempts, created_at, result "
    "FROM ops WHERE workspace_id = ?1 AND state IN ('pending', 'in_flight') ORDER BY rowid ASC";

[[nodiscard]] StoreResult<OpRow> map_op_row(const SqliteStatement& query) {
    OpRow row;
    std::string state;
    std::int64_t attempts = 0;
    TIRVA_TRY(RowReader(query)
                  .text(0, row.workspace_id)
                  .text(1, row.id)
                  .text(2, row.kind)
                  .text(3, row.item_key)
                  .text(4, row.payload)
                  .text(5, state)
                  .integer(6, attempts)
                  .text(7, row.created_at)
                  .optional_text(8, row.result)
                  .outcome());
    // Parsed only once all columns have been read without error; a state that does not parse fails
    // the row, and with it the whole listing.
    auto parsed_state = TIRVA_TRY(parse_op_state(state));
    row.state = parsed_state;
    // Keeps the low 32 bits of a count that is too large instead of failing: 4294967297 becomes 1.
    row.attempts = static_cast<std::int32_t>(static_cast<std::uint32_t>(attempts));
    return row;
}

// Takes the connection instead of going through the cell, so that journal_op_finalize() can call
// it within its transaction, where the cell's mutex is already held.
[[nodiscard]] StoreResult<void> delete_op(SqliteConnection& db, std::string_view workspace_id,
                                          std::string_view op_id) {
    return db.execute(kDeleteOp, [&](SqliteStatement& statement) {
        statement.bind_text(1, workspace_id).bind_text(2, op_id);
    });
}

}  // namespace

StoreResult<std::string> Store::journal_op_enqueue(std::string_view workspace_id,
                                                   std::string_view kind, std::string_view item_key,
                                                   std::string_view payload) {
    // Lookup and insert share one run of the cell, so no other call on this store can enqueue the
    // same item between them.
    return cell_->run([&](SqliteConnection& db) -> StoreResult<std::string> {
        {
            // The inner block lets go of the lookup statement before the insert runs.
            auto find = TIRVA_TRY(db.cached(kFindWaitingOp));
            const bool found = TIRVA_TRY(
                find->bind_text(1, workspace_id).bind_text(2, kind).bind_text(3, item_key).step());
            // The op already waiting for this item is reused and keeps its payload.
            if (found) return find->text(0);
        }

        auto id = common::uuid_v4();
        // Reported as a Join error, but returned and not thrown, so the cell is not poisoned and
        // later calls still work.
        if (!id) return std::unexpected(StoreError::join("no random op id: " + id.error()));
        TIRVA_TRY(db.execute(kInsertOp, [&](SqliteStatement& statement) {
            statement.bind_text(1, workspace_id)
                .bind_text(2, *id)
                .bind_text(3, kind)
                .bind_text(4, item_key)
                .bind_text(5, payload)
                .bind_text(6, *id);
        }));
        return *id;
    });
}

StoreResult<void> Store::journal_op_mark_in_flight(std::string_view workspace_id,
                                                   std::string_view op_id) {
    return cell_->run([&](SqliteConnection& db) {
        return db.execute(kMarkInFlight, [&](SqliteStatement& statement) {
            statement.bind_text(1, workspace_id).bind_text(2, op_id);
        });
    });
}

StoreResult<void> Store::journal_op_record_result(std::string_view workspace_id,
                                                  std::string_view op_id, std::string_view result) {
    return cell_->run([&](SqliteConnection& db) {
        return db.execute(kRecordResult, [&](SqliteStatement& statement) {
            statement.bind_text(1, result).bind_text(2, workspace_id).bind_text(3, op_id);
        });
    });
}

StoreResult<void> Store::journal_op_delete(std::string_view workspace_id, std::string_view op_id) {
    return cell_->run([&](SqliteConnection& db) { return delete_op(db, workspace_id, op_id); });
}

StoreResult<void> Store::journal_op_finalize(const NodeRow& row,
                                             const std::optional<std::string>& provisional_path,
                                             std::string_view op_id,
                                             const std::optional<std::string>& replaced_remote_id) {
    return cell_->run([&](SqliteConnection& db) -> StoreResult<void> {
        // The node row, the two removals and the op's deletion belong to one transaction: after an
        // interruption either the op is still there to be resumed or its outcome is complete. An
        // error returned by any step is passed on as the transaction's.
        TIRVA_TRY(db.transaction([&]() -> StoreResult<void> {
            auto written = upsert_node_row(db, row);
            if (!written) return written;
            // With the same id the upsert has already replaced the old row, and this delete would
            // remove the row just written. If "r2" replaces "r1", "r1" is deleted; if "r1"
            // replaces itself, nothing is.
            if (replaced_remote_id && *replaced_remote_id != row.remote_id) {
                auto replaced = db.execute(kDeleteReplacedNode, [&](SqliteStatement& statement) {
                    statement.bind_text(1, row.workspace_id).bind_text(2, *replaced_remote_id);
                });
                if (!replaced) return replaced;
            }
            // The file now has its node row, so its entry in local_pending under the provisional
            // path goes.
            if (provisional_path) {
                auto dropped = db.execute(kDeleteLocalPending, [&](SqliteStatement& statement) {
                    statement.bind_text(1, row.workspace_id).bind_text(2, *provisional_path);
                });
                if (!dropped) return dropped;
            }
            return delete_op(db, row.workspace_id, op_id);
        }));
        // Reached only when the transaction succeeded, so the rows in memory never get ahead of
        // the database. The work still runs under the cell's mutex, which kept_rows() requires.
        // The condition on the replaced id must match the one in the transaction, or the next
        // listing from memory would differ from the table.
        if (auto* kept = cell_->kept_rows()) {
            kept->upsert(row);
            if (replaced_remote_id && *replaced_remote_id != row.remote_id) {
                kept->remove(row.workspace_id, *replaced_remote_id);
            }
        }
        return {};
    });
}

StoreResult<std::vector<OpRow>> Store::journal_pending_ops(std::string_view workspace_id) {
    return cell_->run([&](SqliteConnection& db) -> StoreResult<std::vector<OpRow>> {
        auto query = TIRVA_TRY(db.cached(kPendingOps));
        query->bind_text(1, workspace_id);
        std::vector<OpRow> rows;
        while (true) {
            auto has_row = TIRVA_TRY(query->step());
            // The end of the rows is the only way to return a list; an error in any step or row
            // discards those read so far. No ops give an empty list.
            if (!has_row) return rows;
            auto row = TIRVA_TRY(map_op_row(*query));
            rows.push_back(std::move(row));
        }
    });
}

}  // namespace tirva::sync
