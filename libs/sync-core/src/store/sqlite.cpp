/*
 * Turns SQLite's C calls into owned handles and StoreResult values. A connection prepares a
 * statement or lends one from a map keyed by SQL text; the caller binds parameters, steps, and
 * reads the current row's columns before stepping again. Binding calls chain and return no error:
 * the first failure stays in the statement and comes out of the next step. Statements hold the raw
 * connection handle, so they must not outlive the connection.
 */
#include "sqlite.hpp"

#include <utility>

#include "tirva/common/text.hpp"
#include "tirva/common/try.hpp"

namespace tirva::sync {
namespace {

std::string_view storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

}  // namespace

// The source keeps a null handle, which sqlite3_finalize accepts as a no-op, so the statement is
// finalized once.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_),
      statement_(std::exchange(other.statement_, nullptr)),
      bind_failure_(std::move(other.bind_failure_)) {}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

// Copies the message at once, because a later call on the same connection can replace it.
void SqliteStatement::keep_bind_failure(int rc) {
    if (rc != SQLITE_OK && !bind_failure_) bind_failure_ = StoreError::sqlite(sqlite3_errmsg(db_));
}

SqliteStatement& SqliteStatement::bind_text(int index, std::string_view text) {
    // A null data pointer would bind NULL, so an empty view points at a real empty string.
    const char* data = text.data() != nullptr ? text.data() : "";
    keep_bind_failure(
        sqlite3_bind_text64(statement_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

SqliteStatement& SqliteStatement::bind_optional_text(int index,
                                                     const std::optional<std::string>& text) {
    if (!text) {
        keep_bind_failure(sqlite3_bind_null(statement_, index));
        return *this;
    }
    return bind_text(index, *text);
}

SqliteStatement& SqliteStatement::bind_int64(int index, std::int64_t value) {
    keep_bind_failure(sqlite3_bind_int64(statement_, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bind_optional_int64(int index,
                                                      std::optional<std::int64_t> value) {
    if (!value) {
        keep_bind_failure(sqlite3_bind_null(statement_, index));
        return *this;
    }
    return bind_int64(index, *value);
}

SqliteStatement& SqliteStatement::bind_bool(int index, bool value) {
    return bind_int64(index, value ? 1 : 0);
}

StoreResult<bool> SqliteStatement::step() {
    // A statement with a failed binding is not run at all; otherwise it could write or match with
    // NULL in that parameter. The failure stays until reset().
    if (bind_failure_) return std::unexpected(*bind_failure_);
    switch (sqlite3_step(statement_)) {
        case SQLITE_ROW:
            return true;
        case SQLITE_DONE:
            return false;
        default:
            return std::unexpected(StoreError::sqlite(sqlite3_errmsg(db_)));
    }
}

StoreResult<void> SqliteStatement::execute() {
    TIRVA_TRY(step());
    return {};
}

void SqliteStatement::reset() {
    // sqlite3_reset repeats the error of the last step, which step() has already reported, so its
    // result is not used. It also leaves the parameters bound, hence the separate clearing.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    bind_failure_.reset();
}

StatementLease::StatementLease(Cached& cached) : cached_(&cached), statement_(&cached.statement) {
    cached.lent = true;
}

StatementLease::StatementLease(SqliteStatement own) : own_(std::move(own)), statement_(&*own_) {}

// A pointer into own_ would still aim at the source after a move, so statement_ is worked out
// again from the storage this lease now has. That relies on cached_ and own_ being declared before
// it. Nulling the source's cached_ keeps its destructor from resetting a statement that is still
// in use here.
StatementLease::StatementLease(StatementLease&& other) noexcept
    : cached_(std::exchange(other.cached_, nullptr)),
      own_(std::move(other.own_)),
      statement_(cached_ != nullptr ? &cached_->statement
                 : own_             ? &*own_
                                    : nullptr) {
    other.statement_ = nullptr;
}

StatementLease::~StatementLease() {
    // A statement held in own_ is finalized by its own destructor; a borrowed one must be reset
    // before it is marked free.
    if (cached_ == nullptr) return;
    cached_->statement.reset();
    cached_->lent = false;
}

StoreError SqliteStatement::column_type_error(int column) const {
    return StoreError::sqlite(
        "Invalid column type " +
        std::string(storage_class_name(sqlite3_column_type(statement_, column))) + " at index: " +
        std::to_string(column) + ", name: " + sqlite3_column_name(statement_, column));
}

StoreResult<std::string_view> SqliteStatement::text_view(int column) const {
    // The type is checked first because sqlite3_column_text would convert a number to text instead
    // of failing.
    if (sqlite3_column_type(statement_, column) != SQLITE_TEXT) {
        return std::unexpected(column_type_error(column));
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    // Asked for after the text, so that the byte count belongs to the UTF-8 form just fetched.
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
    const std::string_view value = bytes != nullptr ? std::string_view(bytes, size) : "";
    if (!common::is_valid_utf8(value)) {
        return std::unexpected(
            StoreError::sqlite("Invalid UTF-8 text at index: " + std::to_string(column) +
                               ", name: " + sqlite3_column_name(statement_, column)));
    }
    return value;
}

StoreResult<std::optional<std::string_view>> SqliteStatement::optional_text_view(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    return text_view(column);
}

StoreResult<std::string> SqliteStatement::text(int column) const {
    return std::string(TIRVA_TRY(text_view(column)));
}

StoreResult<std::optional<std::string>> SqliteStatement::optional_text(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
}

StoreResult<std::int64_t> SqliteStatement::integer(int column) const {
    if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) {
        return std::unexpected(column_type_error(column));
    }
    return sqlite3_column_int64(statement_, column);
}

StoreResult<std::optional<std::int64_t>> SqliteStatement::optional_integer(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    return integer(column);
}

// Runs the column read unless a failure is already held. If column 1 of three fails, field 0 has
// its new value while fields 1 and 2 keep their old ones, so callers must check outcome() before
// using the fields.
template <typename Field, typename Read>
RowReader& RowReader::read(Field& field, Read read_column) {
    if (failure_) return *this;
    auto value = read_column();
    if (value) {
        field = std::move(*value);
    } else {
        failure_ = value.error();
    }
    return *this;
}

RowReader& RowReader::text(int column, std::string& field) {
    return read(field, [&] { return row_.text(column); });
}

RowReader& RowReader::optional_text(int column, std::optional<std::string>& field) {
    return read(field, [&] { return row_.optional_text(column); });
}

RowReader& RowReader::integer(int column, std::int64_t& field) {
    return read(field, [&] { return row_.integer(column); });
}

RowReader& RowReader::optional_integer(int column, std::optional<std::int64_t>& field) {
    return read(field, [&] { return row_.optional_integer(column); });
}

StoreResult<void> RowReader::outcome() const {
    if (failure_) return std::unexpected(*failure_);
    return {};
}

StoreResult<SqliteConnection> SqliteConnection::open(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc == SQLITE_OK) return SqliteConnection(db);

    // A failed open usually still yields a handle that carries the message, so it is read before
    // the handle is closed; without a handle the code's general text is used.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The low byte is the primary code. With extended codes on, opening a directory may give 526
    // (14 + 512), and 526 & 0xFF is 14, SQLITE_CANTOPEN.
    if ((rc & 0xFF) == SQLITE_CANTOPEN) message += ": " + path;
    sqlite3_close_v2(db);
    return std::unexpected(StoreError::sqlite(std::move(message)));
}

// The sqlite3 object itself stays where it is, so the handles inside the cached statements remain
// valid.
SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statements_(std::move(other.statements_)) {}

SqliteConnection::~SqliteConnection() {
    // Members are destroyed after this body, which would be too late: sqlite3_close_v2 keeps a
    // connection alive behind the scenes until its last statement is finalized.
    statements_.clear();
    sqlite3_close_v2(db_);
}

// Compiles just the first statement in `sql`: the tail pointer is null, so text after it would be
// silently ignored. Give each statement its own call.
StoreResult<SqliteStatement> SqliteConnection::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    const int rc =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0, &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        return std::unexpected(StoreError::sqlite(error_message()));
    }
    return SqliteStatement(db_, statement);
}

StoreResult<StatementLease> SqliteConnection::cached(std::string_view sql) {
    auto found = statements_.find(sql);
    if (found == statements_.end()) {
        auto statement = TIRVA_TRY(prepare(sql));
        // Reached after a successful prepare, so SQL that fails to compile leaves no entry behind.
        found = statements_
                    .emplace(std::string(sql), std::make_unique<StatementLease::Cached>(
                                                   StatementLease::Cached{std::move(statement)}))
                    .first;
    }
    // The same SQL can be asked for while an earlier lease is still reading. Sharing the statement
    // would rebind it and disturb that read.
    if (found->second->lent) {
        auto own = TIRVA_TRY(prepare(sql));
        return StatementLease(std::move(own));
    }
    return StatementLease(*found->second);
}

StoreResult<void> SqliteConnection::execute(std::string_view sql) {
    auto statement = TIRVA_TRY(prepare(sql));
    return statement.execute();
}

StoreResult<void> SqliteConnection::run_cached(std::string_view sql) {
    // The empty binder selects the overload that uses the cache; the one-argument execute would
    // prepare the statement afresh at each call.
    return execute(sql, [](SqliteStatement&) {});
}

std::string SqliteConnection::error_message() const { return sqlite3_errmsg(db_); }

// Autocommit is off between BEGIN and the end of the transaction. Some errors make SQLite roll
// back by itself; autocommit is then on again and transaction() has nothing left to roll back.
bool SqliteConnection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

}  // namespace tirva::sync
