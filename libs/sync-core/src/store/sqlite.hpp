// A thin RAII layer over the SQLite C API: one connection, its prepared statements, typed
// binding, and column readers that check a value's storage class before converting it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tirva/common/try.hpp"
#include "tirva/sync/store/store_error.hpp"

namespace tirva::sync {

class SqliteStatement {
  public:
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&&) = delete;
    SqliteStatement(const SqliteStatement&) = delete;
    ~SqliteStatement();

    sqlite3_stmt* handle() const { return statement_; }

    // Parameters are numbered from 1 ("?1"). Texts are copied at bind time; an empty text is
    // bound as '' and never as NULL. The first binding failure is reported by the next step.
    SqliteStatement& bind_text(int index, std::string_view text);
    SqliteStatement& bind_optional_text(int index, const std::optional<std::string>& text);
    SqliteStatement& bind_int64(int index, std::int64_t value);
    SqliteStatement& bind_optional_int64(int index, std::optional<std::int64_t> value);
    SqliteStatement& bind_bool(int index, bool value);

    // Steps once; true when a row is available to read.
    [[nodiscard]] StoreResult<bool> step();
    // Steps once, for a statement whose rows, if any, are not read.
    [[nodiscard]] StoreResult<void> execute();
    // Makes the statement ready to run again: ends its run and clears its parameters.
    void reset();

    // Readers of the current row's columns (numbered from 0). A value of another storage
    // class fails with "Invalid column type {class} at index: {i}, name: {name}"; text must
    // be valid UTF-8.
    [[nodiscard]] StoreResult<std::string> text(int column) const;
    [[nodiscard]] StoreResult<std::optional<std::string>> optional_text(int column) const;
    // As text() and optional_text(), borrowing SQLite's copy: valid until the row changes.
    [[nodiscard]] StoreResult<std::string_view> text_view(int column) const;
    [[nodiscard]] StoreResult<std::optional<std::string_view>> optional_text_view(int column) const;
    [[nodiscard]] StoreResult<std::int64_t> integer(int column) const;
    [[nodiscard]] StoreResult<std::optional<std::int64_t>> optional_integer(int column) const;

  private:
    friend class SqliteConnection;
    SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

    void keep_bind_failure(int rc);
    StoreError column_type_error(int column) const;

    sqlite3* db_;
    sqlite3_stmt* statement_;
    std::optional<StoreError> bind_failure_;
};

// Reads columns of a statement's current row into fields, keeping the first failure; later
// reads after a failure do nothing.
class RowReader {
  public:
    explicit RowReader(const SqliteStatement& row) : row_(row) {}

    RowReader& text(int column, std::string& field);
    RowReader& optional_text(int column, std::optional<std::string>& field);
    RowReader& integer(int column, std::int64_t& field);
    RowReader& optional_integer(int column, std::optional<std::int64_t>& field);

    // Success, or the first failure.
    [[nodiscard]] StoreResult<void> outcome() const;

  private:
    template <typename Field, typename Read>
    RowReader& read(Field& field, Read read_column);

    const SqliteStatement& row_;
    std::optional<StoreError> failure_;
};

// A prepared statement of the connection's cache, lent for one use: when the lease ends the
// statement is reset (ending any read it holds open) and goes back to the cache. A statement
// already lent out is not shared: the lease then holds a fresh one of its own.
class StatementLease {
  public:
    StatementLease(StatementLease&& other) noexcept;
    StatementLease& operator=(StatementLease&&) = delete;
    StatementLease(const StatementLease&) = delete;
    ~StatementLease();

    SqliteStatement& operator*() const { return *statement_; }
    SqliteStatement* operator->() const { return statement_; }

  private:
    friend class SqliteConnection;
    struct Cached {
        SqliteStatement statement;
        bool lent = false;
    };
    explicit StatementLease(Cached& cached);
    explicit StatementLease(SqliteStatement own);

    Cached* cached_ = nullptr;
    std::optional<SqliteStatement> own_;
    SqliteStatement* statement_ = nullptr;
};

class SqliteConnection {
  public:
    // sqlite3_open_v2 with `flags`. On failure the handle is closed and the error carries
    // SQLite's message, followed by ": " and the path when the file cannot be opened.
    [[nodiscard]] static StoreResult<SqliteConnection> open(const std::string& path, int flags);

    SqliteConnection(SqliteConnection&& other) noexcept;
    SqliteConnection& operator=(SqliteConnection&&) = delete;
    SqliteConnection(const SqliteConnection&) = delete;
    ~SqliteConnection();

    sqlite3* handle() const { return db_; }

    // A statement of its own, finalized with it; for statements run once (the schema).
    [[nodiscard]] StoreResult<SqliteStatement> prepare(std::string_view sql);
    // The connection's statement for `sql`, prepared on its first use and kept for the
    // connection's life; for everything the store runs again and again.
    [[nodiscard]] StoreResult<StatementLease> cached(std::string_view sql);
    // Prepares `sql`, steps it once and finalizes it; a returned row is ignored.
    [[nodiscard]] StoreResult<void> execute(std::string_view sql);
    // Steps the cached statement for `sql` once, with the parameters bound by `bind` (called
    // with the statement) first; a returned row is ignored.
    template <typename Bind>
    [[nodiscard]] StoreResult<void> execute(std::string_view sql, Bind&& bind) {
        auto statement = TIRVA_TRY(cached(sql));
        std::forward<Bind>(bind)(*statement);
        return statement->execute();
    }

    // Runs `work` inside "BEGIN DEFERRED" … "COMMIT". When the work or the commit fails, the
    // transaction is rolled back (a failing rollback is ignored) and the first failure returned.
    template <typename Work>
    [[nodiscard]] StoreResult<void> transaction(Work&& work) {
        if (auto begun = run_cached("BEGIN DEFERRED"); !begun) return begun;
        StoreResult<void> outcome = std::forward<Work>(work)();
        if (outcome) outcome = run_cached("COMMIT");
        if (!outcome && in_transaction()) (void)run_cached("ROLLBACK");
        return outcome;
    }

    // The connection's current error message (sqlite3_errmsg).
    std::string error_message() const;

  private:
    explicit SqliteConnection(sqlite3* db) : db_(db) {}

    bool in_transaction() const;
    [[nodiscard]] StoreResult<void> run_cached(std::string_view sql);

    sqlite3* db_;
    // Node-based, so a lent statement stays in place while others are added. Finalized before
    // the connection closes.
    std::map<std::string, std::unique_ptr<StatementLease::Cached>, std::less<>> statements_;
};

}  // namespace tirva::sync
