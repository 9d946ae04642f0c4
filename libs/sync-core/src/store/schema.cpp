#include "schema.hpp"

#include <array>
#include <string_view>

#include "tirva/common/try.hpp"

namespace tirva::sync {
namespace {

// SQLITE_OPEN_EXRESCODE, known to SQLite from 3.37 on.
constexpr int kOpenExtendedResultCodes = 0x02000000;
constexpr int kExtendedResultCodesFlagVersion = 3037000;

constexpr int kBusyTimeoutMs = 5000;

constexpr std::array<std::string_view, 4> kTables = {
    "CREATE TABLE IF NOT EXISTS sync_workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
    "local_root TEXT NOT NULL, cursor TEXT, selected INTEGER NOT NULL DEFAULT 1)",
    "CREATE TABLE IF NOT EXISTS nodes (workspace_id TEXT NOT NULL, remote_id TEXT NOT NULL, "
    "kind TEXT NOT NULL CHECK (kind IN ('file', 'folder')), parent_remote_id TEXT, "
    "name TEXT NOT NULL, rel_path TEXT NOT NULL, content_hash TEXT, etag TEXT NOT NULL, "
    "file_id TEXT, local_size INTEGER, local_mtime_ns TEXT, "
    "PRIMARY KEY (workspace_id, remote_id))",
    "CREATE TABLE IF NOT EXISTS local_pending (workspace_id TEXT NOT NULL, "
    "rel_path TEXT NOT NULL, item_id TEXT NOT NULL, PRIMARY KEY (workspace_id, rel_path))",
    "CREATE TABLE IF NOT EXISTS ops (workspace_id TEXT NOT NULL, id TEXT NOT NULL, "
    "kind TEXT NOT NULL, item_key TEXT NOT NULL, payload TEXT NOT NULL, "
    "state TEXT NOT NULL CHECK (state IN ('pending', 'in_flight', 'done')), "
    "attempts INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, result TEXT, "
    "PRIMARY KEY (workspace_id, id))",
};

// Columns added since the first schema, applied at every open. The last two record which sync
// root a workspace's rows describe: its directory identity and the marker kept inside it.
constexpr std::array<std::string_view, 9> kMigrations = {
    "ALTER TABLE nodes ADD COLUMN file_id TEXT",
    "ALTER TABLE nodes ADD COLUMN local_size INTEGER",
    "ALTER TABLE nodes ADD COLUMN local_mtime_ns TEXT",
    "ALTER TABLE nodes ADD COLUMN content_hash TEXT",
    "ALTER TABLE nodes ADD COLUMN etag TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE ops ADD COLUMN result TEXT",
    "ALTER TABLE sync_workspaces ADD COLUMN selected INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE sync_workspaces ADD COLUMN root_file_id TEXT",
    "ALTER TABLE sync_workspaces ADD COLUMN root_marker TEXT",
};

// After the migrations: nodes_workspace_file_id names a column that an old file gains there.
constexpr std::array<std::string_view, 3> kIndexes = {
    "CREATE INDEX IF NOT EXISTS nodes_workspace_parent ON nodes (workspace_id, parent_remote_id)",
    "CREATE INDEX IF NOT EXISTS nodes_workspace_file_id ON nodes (workspace_id, file_id)",
    "CREATE INDEX IF NOT EXISTS ops_workspace_item ON ops (workspace_id, item_key)",
};

[[nodiscard]] StoreResult<SqliteConnection> connect(const std::string& path) {
    if (sqlite3_threadsafe() == 0) {
        return std::unexpected(
            StoreError::sqlite("SQLite was compiled or configured for single-threaded use only"));
    }
    // Multi-thread mode: the store's own mutex is the only serialisation of the connection.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const bool flag_known = sqlite3_libversion_number() >= kExtendedResultCodesFlagVersion;
    if (flag_known) flags |= kOpenExtendedResultCodes;

    auto connection = SqliteConnection::open(path, flags);
    if (connection && !flag_known) sqlite3_extended_result_codes(connection->handle(), 1);
    return connection;
}

template <std::size_t N>
[[nodiscard]] StoreResult<void> execute_all(SqliteConnection& connection,
                                            const std::array<std::string_view, N>& statements) {
    for (const auto sql : statements) {
        if (auto done = connection.execute(sql); !done) return done;
    }
    return {};
}

[[nodiscard]] StoreResult<void> migrate(SqliteConnection& connection) {
    for (const auto sql : kMigrations) {
        auto applied = connection.execute(sql);
        // SQLite's answer when the column exists already: the migration ran before.
        if (!applied &&
            applied.error().detail().find("duplicate column name") == std::string::npos) {
            return applied;
        }
    }
    return {};
}

}  // namespace

StoreResult<SqliteConnection> open_database(const std::string& path) {
    auto connection = connect(path);
    if (!connection) return connection;
    SqliteConnection& db = *connection;

    if (sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs) != SQLITE_OK) {
        return std::unexpected(StoreError::sqlite(db.error_message()));
    }
    // Where WAL is unavailable the database stays in its former mode; the answer is not read.
    for (auto step : {+[](SqliteConnection& c) { return c.execute("PRAGMA journal_mode = WAL"); },
                      +[](SqliteConnection& c) { return execute_all(c, kTables); },
                      +[](SqliteConnection& c) { return migrate(c); },
                      +[](SqliteConnection& c) { return execute_all(c, kIndexes); },
                      +[](SqliteConnection& c) { return c.execute("PRAGMA user_version = 3"); }}) {
        TIRVA_TRY(step(db));
    }
    return connection;
}

}  // namespace tirva::sync
