/*
 * Keeps workspaces, node rows and provisional item ids in one SQLite database. Store methods pass
 * a callable to the cell's run, which supplies the connection; StoreBatch holds the row
 * operations, used within batch's transaction or alone by the single-row methods. When the cell
 * keeps node rows in memory, a node write goes to the database first and to the kept rows second.
 * Whatever could leave the two different, such as a failed batch or a workspace reset, drops the
 * kept rows, and the next listing reads them again.
 */
#include "tirva/sync/store/store.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "connection_cell.hpp"
#include "node_rows.hpp"
#include "schema.hpp"
#include "tirva/common/try.hpp"

namespace tirva::sync {
namespace {

// On conflict only the name and the local root change. The cursor, the selection and the root
// identity of a known workspace survive; the NULL cursor applies to a new row.
constexpr std::string_view kUpsertWorkspace =
    "INSERT INTO sync_workspaces (id, name, local_root, cursor) VALUES (?1, ?2, ?3, NULL) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, local_root = excluded.local_root";
constexpr std::string_view kGetWorkspace =
    "SELECT id, name, local_root, cursor, selected, root_file_id, root_marker "
    "FROM sync_workspaces WHERE id = ?1";
// An UPDATE that matches no row is a success to SQLite, so setting the cursor of an unknown
// workspace changes nothing and reports no error.
constexpr std::string_view kSetWorkspaceCursor =
    "UPDATE sync_workspaces SET cursor = ?1 WHERE id = ?2";
// The choice can be stored before the workspace is known: deselecting an unknown id inserts a row
// with empty name and root and selected 0. A later kUpsertWorkspace fills in the name and root and
// leaves the 0 alone.
constexpr std::string_view kSetWorkspaceSelected =
    "INSERT INTO sync_workspaces (id, name, local_root, cursor, selected) "
    "VALUES (?1, '', '', NULL, ?2) ON CONFLICT(id) DO UPDATE SET selected = excluded.selected";
constexpr std::string_view kSetWorkspaceRoot =
    "UPDATE sync_workspaces SET root_file_id = ?2, root_marker = ?3 WHERE id = ?1";

// The workspace's sync state, cleared together by reset_workspace_state.
constexpr std::string_view kResetStatements[] = {
    "DELETE FROM nodes WHERE workspace_id = ?1",
    "DELETE FROM local_pending WHERE workspace_id = ?1",
    "DELETE FROM ops WHERE workspace_id = ?1",
    "UPDATE sync_workspaces SET cursor = NULL WHERE id = ?1",
};

// Opens no transaction of its own, so it can run alone for set_workspace_root or as the last step
// inside the one of reset_workspace_state.
[[nodiscard]] StoreResult<void> set_root(SqliteConnection& db, std::string_view id,
                                         const RootIdentity& identity) {
    return db.execute(kSetWorkspaceRoot, [&](SqliteStatement& statement) {
        statement.bind_text(1, id).bind_text(2, identity.file_id).bind_text(3, identity.marker);
    });
}

// These strings are built at start-up in the order written here, so kSelectNodes must stay above
// the two that extend it. The column list is a compile-time constant and is ready by then.
const std::string kSelectNodes =
    "SELECT " + std::string(kNodeColumns) + " FROM nodes WHERE workspace_id = ?1";
const std::string kListNodes = kSelectNodes + " ORDER BY remote_id";
const std::string kGetNode = kSelectNodes + " AND remote_id = ?2";
// SQLite changes this number when another connection commits, but not for commits made through
// this connection. That is why this store's own writes have to be copied into the kept rows by
// hand.
constexpr std::string_view kDataVersion = "PRAGMA data_version";
constexpr std::string_view kCountNodes = "SELECT count(*) FROM nodes WHERE workspace_id = ?1";
constexpr std::string_view kRemoveNode =
    "DELETE FROM nodes WHERE workspace_id = ?1 AND remote_id = ?2";

constexpr std::string_view kGetLocalPending =
    "SELECT item_id FROM local_pending WHERE workspace_id = ?1 AND rel_path = ?2";
// The key is the path, so a path has one item id and a second write replaces it. Nothing stops
// several paths from sharing an id.
constexpr std::string_view kUpsertLocalPending =
    "INSERT INTO local_pending (workspace_id, rel_path, item_id) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(workspace_id, rel_path) DO UPDATE SET item_id = excluded.item_id";

// A provisional id given up, with the journal ops of its item.
constexpr std::string_view kRetireProvisionalId[] = {
    "DELETE FROM local_pending WHERE workspace_id = ?1 AND item_id = ?2",
    "DELETE FROM ops WHERE workspace_id = ?1 AND item_key = ?2",
};

// Column numbers follow the select list of kGetWorkspace; a column added in the middle there
// shifts those after it here.
[[nodiscard]] StoreResult<WorkspaceRow> map_workspace_row(const SqliteStatement& query) {
    WorkspaceRow row;
    std::int64_t selected = 0;
    TIRVA_TRY(RowReader(query)
                  .text(0, row.id)
                  .text(1, row.name)
                  .text(2, row.local_root)
                  .optional_text(3, row.cursor)
                  .integer(4, selected)
                  .optional_text(5, row.root_file_id)
                  .optional_text(6, row.root_marker)
                  .outcome());
    row.selected = selected != 0;
    return row;
}

}  // namespace

StoreResult<Store> open_store(const std::filesystem::path& path) {
    return run_store_job(
        [&]() -> StoreResult<Store> {
            auto connection = TIRVA_TRY(open_database(path.string()));
            return Store(std::make_shared<ConnectionCell>(std::move(connection)));
        },
        [] {});
}

StoreResult<void> Store::upsert_workspace(std::string_view id, std::string_view name,
                                          std::string_view local_root) {
    return cell_->run([&](SqliteConnection& db) {
        return db.execute(kUpsertWorkspace, [&](SqliteStatement& statement) {
            statement.bind_text(1, id).bind_text(2, name).bind_text(3, local_root);
        });
    });
}

StoreResult<std::optional<WorkspaceRow>> Store::get_workspace(std::string_view id) {
    return cell_->run([&](SqliteConnection& db) -> StoreResult<std::optional<WorkspaceRow>> {
        auto query = TIRVA_TRY(db.cached(kGetWorkspace));
        auto has_row = TIRVA_TRY(query->bind_text(1, id).step());
        // The id is the primary key, so one step settles it: there is a row or there is none.
        // Absence is an empty optional, not an error.
        if (!has_row) return std::nullopt;
        // The row is copied into strings before the lease ends and resets the query.
        return map_workspace_row(*query);
    });
}

StoreResult<void> Store::set_workspace_cursor(std::string_view id,
                                              const std::optional<std::string>& cursor) {
    return cell_->run([&](SqliteConnection& db) {
        return db.execute(kSetWorkspaceCursor, [&](SqliteStatement& statement) {
            // An absent cursor is written as NULL, the same state that reset_workspace_state
            // leaves.
            statement.bind_optional_text(1, cursor).bind_text(2, id);
        });
    });
}

StoreResult<void> Store::set_workspace_selected(std::string_view id, bool selected) {
    return cell_->run([&](SqliteConnection& db) {
        return db.execute(kSetWorkspaceSelected, [&](SqliteStatement& statement) {
            statement.bind_text(1, id).bind_bool(2, selected);
        });
    });
}

StoreResult<void> Store::set_workspace_root(std::string_view id, const RootIdentity& identity) {
    return cell_->run([&](SqliteConnection& db) { return set_root(db, id, identity); });
}

StoreResult<void> Store::reset_workspace_state(std::string_view id, const RootIdentity& identity) {
    return cell_->run([&](SqliteConnection& db) {
        // Needed because data_version does not reveal this connection's own deletes. Dropping
        // before the transaction is harmless if that rolls back: the cost is one fresh read.
        if (auto* kept = cell_->kept_rows()) kept->drop();
        // Rows, cursor and root identity change together. If a step fails, the old rows remain
        // with the old cursor and the old root, so neither is left describing the other's state.
        return db.transaction([&]() -> StoreResult<void> {
            for (const auto sql : kResetStatements) {
                auto done = db.execute(
                    sql, [&](SqliteStatement& statement) { statement.bind_text(1, id); });
                if (!done) return done;
            }
            return set_root(db, id, identity);
        });
    });
}

StoreResult<bool> Store::has_nodes(std::string_view workspace_id) {
    return cell_->run([&](SqliteConnection& db) -> StoreResult<bool> {
        auto counted = TIRVA_TRY(db.cached(kCountNodes));
        // A count without GROUP BY delivers exactly one row, even for an unknown workspace, so
        // whether step() found a row is not tested.
        TIRVA_TRY(counted->bind_text(1, workspace_id).step());
        return TIRVA_TRY(counted->integer(0)) > 0;
    });
}

namespace {

// How many node rows the workspace has, to make room for them once (the count only sizes the
// list: rows are read until the query ends).
[[nodiscard]] StoreResult<std::size_t> count_nodes(SqliteConnection& db,
                                                   std::string_view workspace_id) {
    auto counted = TIRVA_TRY(db.cached(kCountNodes));
    TIRVA_TRY(counted->bind_text(1, workspace_id).step());
    // The floor of 0 comes before the cast, since a negative number would turn into a huge size_t
    // and a huge reservation.
    return static_cast<std::size_t>(std::max<std::int64_t>(TIRVA_TRY(counted->integer(0)), 0));
}

// The workspace's rows read from the database, compact.
[[nodiscard]] StoreResult<std::shared_ptr<const BaseRows>> read_base_rows_of(
    SqliteConnection& db, std::string_view workspace_id) {
    const auto count = TIRVA_TRY(count_nodes(db, workspace_id));
    auto query = TIRVA_TRY(db.cached(kListNodes));
    query->bind_text(1, workspace_id);
    BaseRows rows{std::string(workspace_id)};
    TIRVA_TRY(read_base_rows(*query, rows, count));
    // Shared and const, so kept_base_rows can keep the same list it returns without copying it.
    return std::make_shared<const BaseRows>(std::move(rows));
}

// The rows `kept` holds, or, when it holds none or another connection wrote since, the rows
// read afresh, which it then keeps.
[[nodiscard]] StoreResult<std::shared_ptr<const BaseRows>> kept_base_rows(
    SqliteConnection& db, KeptNodeRows& kept, std::string_view workspace_id) {
    // Read before the rows: a write by another connection after this reading makes the next
    // listing read them again.
    auto version = TIRVA_TRY(db.cached(kDataVersion));
    TIRVA_TRY(version->step());
    const auto data_version = TIRVA_TRY(version->integer(0));
    if (auto rows = kept.rows(workspace_id, data_version)) return rows;
    auto rows = TIRVA_TRY(read_base_rows_of(db, workspace_id));
    // Stored under the version read at the start. If that was 5 and another connection commits
    // during the read, the next listing sees a number other than 5 and does not take these rows as
    // current.
    kept.keep(workspace_id, rows, data_version);
    return rows;
}

}  // namespace

StoreResult<std::vector<NodeRow>> Store::list_nodes(std::string_view workspace_id) {
    return cell_->run([&](SqliteConnection& db) -> StoreResult<std::vector<NodeRow>> {
        if (auto* kept = cell_->kept_rows()) {
            const auto rows = TIRVA_TRY(kept_base_rows(db, *kept, workspace_id));
            // Kept rows are in compact form, so each is expanded into a NodeRow here. Callers that
            // can work on the compact form avoid this cost with list_base_rows.
            std::vector<NodeRow> listed;
            listed.reserve(rows->size());
            for (const auto row : rows->id_order()) listed.push_back(rows->node_row(row));
            return listed;
        }
        // With no kept rows the query fills NodeRows directly, without building the compact form
        // first.
        const auto count = TIRVA_TRY(count_nodes(db, workspace_id));
        auto query = TIRVA_TRY(db.cached(kListNodes));
        query->bind_text(1, workspace_id);
        return read_node_rows(*query, /*first_only=*/false, count);
    });
}

// The result is shared ownership of the list, so it remains usable after the run has ended and
// after the kept rows are dropped.
StoreResult<std::shared_ptr<const BaseRows>> Store::list_base_rows(std::string_view workspace_id) {
    return cell_->run([&](SqliteConnection& db) -> StoreResult<std::shared_ptr<const BaseRows>> {
        if (auto* kept = cell_->kept_rows()) return kept_base_rows(db, *kept, workspace_id);
        return read_base_rows_of(db, workspace_id);
    });
}

void Store::keep_node_rows() { cell_->keep_rows(); }

void Store::drop_kept_rows() { cell_->drop_kept_rows(); }

bool Store::holds_kept_rows() { return cell_->holds_kept_rows(); }

StoreResult<void> Store::batch(const std::function<StoreResult<void>(StoreBatch&)>& work) {
    return cell_->run([&](SqliteConnection& db) {
        // Handed to the StoreBatch below, so node writes made by `work` reach the kept rows as
        // they happen, before the commit.
        auto* kept = cell_->kept_rows();
        auto done = db.transaction([&] {
            // Lives as long as the call to `work`; the reference passed to it must not be stored.
            // An error returned by `work` rolls back everything written through the batch.
            StoreBatch batch(db, kept);
            return work(batch);
        });
        // Rolled back: the kept rows took writes the database did not.
        if (!done && kept != nullptr) kept->drop();
        return done;
    });
}

// Reads the database, not the kept rows. Being on the same connection, it sees writes made earlier
// in the same batch that are not committed yet.
StoreResult<std::optional<NodeRow>> StoreBatch::get_node(std::string_view workspace_id,
                                                         std::string_view remote_id) {
    auto query = TIRVA_TRY(db_.cached(kGetNode));
    query->bind_text(1, workspace_id).bind_text(2, remote_id);
    auto rows = TIRVA_TRY(read_node_rows(*query, /*first_only=*/true, 1));
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

// The database goes first: if it refuses the row, the kept rows have not been touched. The
// single-row methods rely on this, as they have no batch around them to drop the kept rows on
// failure.
StoreResult<void> StoreBatch::upsert_node(const NodeRow& row) {
    TIRVA_TRY(upsert_node_row(db_, row));
    if (kept_ != nullptr) kept_->upsert(row);
    return {};
}

StoreResult<void> StoreBatch::remove_node(std::string_view workspace_id,
                                          std::string_view remote_id) {
    // Removing a row that does not exist succeeds, because a DELETE without matches is not an
    // error.
    TIRVA_TRY(db_.execute(kRemoveNode, [&](SqliteStatement& statement) {
        statement.bind_text(1, workspace_id).bind_text(2, remote_id);
    }));
    if (kept_ != nullptr) kept_->remove(workspace_id, remote_id);
    return {};
}

StoreResult<std::optional<std::string>> StoreBatch::get_local_pending(std::string_view workspace_id,
                                                                      std::string_view rel_path) {
    auto query = TIRVA_TRY(db_.cached(kGetLocalPending));
    auto has_row = TIRVA_TRY(query->bind_text(1, workspace_id).bind_text(2, rel_path).step());
    if (!has_row) return std::nullopt;
    // Returned as an owned string; a view would dangle once the lease resets the query on return.
    return query->text(0);
}

StoreResult<void> StoreBatch::upsert_local_pending(std::string_view workspace_id,
                                                   std::string_view rel_path,
                                                   std::string_view item_id) {
    return db_.execute(kUpsertLocalPending, [&](SqliteStatement& statement) {
        statement.bind_text(1, workspace_id).bind_text(2, rel_path).bind_text(3, item_id);
    });
}

// Clears the id from every path that carries it, and then the ops whose item_key equals it. The
// two deletes are separate statements, so they stand or fall together only through the transaction
// that batch opens. Neither touches `nodes`, so the kept rows need no change.
StoreResult<void> StoreBatch::retire_provisional_id(std::string_view workspace_id,
                                                    std::string_view item_id) {
    for (const auto sql : kRetireProvisionalId) {
        TIRVA_TRY(db_.execute(sql, [&](SqliteStatement& statement) {
            statement.bind_text(1, workspace_id).bind_text(2, item_id);
        }));
    }
    return {};
}

// The single-row methods: each is a batch of its own, committed by SQLite's autocommit.

StoreResult<std::optional<NodeRow>> Store::get_node(std::string_view workspace_id,
                                                    std::string_view remote_id) {
    return cell_->run([&](SqliteConnection& db) {
        // A read changes nothing, so the batch is given no kept rows.
        return StoreBatch(db, nullptr).get_node(workspace_id, remote_id);
    });
}

StoreResult<void> Store::upsert_node(const NodeRow& row) {
    // The kept rows must be passed here. With nullptr the write would reach just the database, and
    // since data_version ignores it, later listings would still show the old row.
    return cell_->run(
        [&](SqliteConnection& db) { return StoreBatch(db, cell_->kept_rows()).upsert_node(row); });
}

StoreResult<void> Store::upsert_nodes(const std::vector<NodeRow>& rows) {
    // An empty list returns before a transaction is opened.
    if (rows.empty()) return {};
    return batch([&](StoreBatch& batch) -> StoreResult<void> {
        // Either all rows are stored or none. If two rows share a workspace and remote id, the
        // later one wins, since each write overwrites the whole row.
        for (const auto& row : rows) TIRVA_TRY(batch.upsert_node(row));
        return {};
    });
}

StoreResult<void> Store::remove_node(std::string_view workspace_id, std::string_view remote_id) {
    return cell_->run([&](SqliteConnection& db) {
        // Passes the kept rows for the same reason as upsert_node: a removed row would otherwise
        // remain in later listings.
        return StoreBatch(db, cell_->kept_rows()).remove_node(workspace_id, remote_id);
    });
}

StoreResult<std::optional<std::string>> Store::get_local_pending(std::string_view workspace_id,
                                                                 std::string_view rel_path) {
    return cell_->run([&](SqliteConnection& db) {
        return StoreBatch(db, nullptr).get_local_pending(workspace_id, rel_path);
    });
}

StoreResult<void> Store::upsert_local_pending(std::string_view workspace_id,
                                              std::string_view rel_path, std::string_view item_id) {
    return cell_->run([&](SqliteConnection& db) {
        // Pending paths are not part of the kept node rows, so nullptr is enough even for this
        // write.
        return StoreBatch(db, nullptr).upsert_local_pending(workspace_id, rel_path, item_id);
    });
}

}  // namespace tirva::sync
