// A thin RAII layer over the SQLite C API: one connection, its prepared statements, typed
// binding, and column readers that check a value's storage class before converting it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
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

    // Readers of the current row's columns (numbered from 0). A value of another storage
    // class fails with "Invalid column type {class} at index: {i}, name: {name}"; text must
    // be valid UTF-8.
    [[nodiscard]] StoreResult<std::string> text(int column) const;
    [[nodiscard]] StoreResult<std::optional<std::string>> optional_text(int column) const;
    [[nodiscard]] StoreResult<std::int64_t> integer(int column) const;
    [[nodiscard]] StoreResult<std::optional<std::int64_t>> optional_integer(int column) const;

  private:
    friend class SqliteConnection;
    SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

    void keep_bind_failure(int rc);
    StoreError column_type_error(int column) const;
    std::string read_text(int column) const;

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

    [[nodiscard]] StoreResult<SqliteStatement> prepare(std::string_view sql);
    // Prepares `sql`, steps it once and finalizes it; a returned row is ignored.
    [[nodiscard]] StoreResult<void> execute(std::string_view sql);
    // The same, with the parameters bound by `bind` (called with the statement) first.
    template <typename Bind>
    [[nodiscard]] StoreResult<void> execute(std::string_view sql, Bind&& bind) {
        auto statement = TIRVA_TRY(prepare(sql));
        std::forward<Bind>(bind)(statement);
        return statement.execute();
    }

    // Runs `work` inside "BEGIN DEFERRED" … "COMMIT". When the work or the commit fails, the
    // transaction is rolled back (a failing rollback is ignored) and the first failure returned.
    template <typename Work>
    [[nodiscard]] StoreResult<void> transaction(Work&& work) {
        if (auto begun = execute("BEGIN DEFERRED"); !begun) return begun;
        StoreResult<void> outcome = std::forward<Work>(work)();
        if (outcome) outcome = execute("COMMIT");
        if (!outcome && in_transaction()) (void)execute("ROLLBACK");
        return outcome;
    }

    // The connection's current error message (sqlite3_errmsg).
    std::string error_message() const;

  private:
    explicit SqliteConnection(sqlite3* db) : db_(db) {}

    bool in_transaction() const;

    sqlite3* db_;
};

}  // namespace tirva::sync
