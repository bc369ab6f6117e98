/*
 * Owns SQLite connection and statement handles and closes or finalizes each exactly once. Moves
 * hand the raw handle over and leave the source null, so only one object ever frees it. Every open
 * goes through `open`, which installs the clock VFS first. Statements come only from
 * `Connection::prepare`, and the connection must outlive them, since they are finalized on their
 * own.
 */
#include "platform/foundation/sqlite.hpp"

#include "platform/foundation/sqlite_vfs.hpp"

#include <sqlite3.h>

#include <utility>

namespace quor::platform::foundation::sqlite {

std::string errorMessage(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    // A null handle and an empty message both give the placeholder text.
    return message && *message ? message : "<no error>";
}

// ---------------------------------------------------------------------------
// Connection

Connection::~Connection() {
    if (db_) sqlite3_close_v2(db_);
}

// The source is left null, so its destructor does nothing.
Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    // Without the self check, self-assignment would close the handle it then keeps.
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

std::optional<Connection> Connection::open(const std::filesystem::path& path, int flags, std::string* error) {
    // Done before every open so the new connection uses the program's default VFS.
    installClockVfs();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite may return a handle even on failure. Its message is more specific than
        // `sqlite3_errstr` of the code, and that handle must still be closed.
        if (error) *error = db ? sqlite::errorMessage(db) : sqlite3_errstr(rc);
        if (db) sqlite3_close_v2(db);
        return std::nullopt;
    }
    return Connection(db);
}

std::optional<Connection> Connection::openReadWrite(const std::filesystem::path& path, std::string* error) {
    return open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
}

std::optional<Connection> Connection::openReadOnly(const std::filesystem::path& path, std::string* error) {
    return open(path, SQLITE_OPEN_READONLY, error);
}

std::string Connection::errorMessage() const { return sqlite::errorMessage(db_); }

int Connection::exec(const char* sql) const { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

std::optional<Statement> Connection::prepare(std::string_view sql) const {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    // Empty or comment-only SQL succeeds with a null statement and also yields none.
    // `sqlite3_finalize` of null does nothing.
    if (rc != SQLITE_OK || !stmt) {
        sqlite3_finalize(stmt);
        return std::nullopt;
    }
    return Statement(stmt);
}

std::int64_t Connection::lastInsertRowID() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }
// SQLite turns autocommit off while a transaction is open; a null connection reports false.
bool Connection::inTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

// ---------------------------------------------------------------------------
// Statement

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

void Statement::bindInt(int index, std::int32_t value) { sqlite3_bind_int(stmt_, index, value); }
void Statement::bindInt64(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
void Statement::bindText(int index, std::string_view value) {
    // `SQLITE_TRANSIENT` makes SQLite copy the bytes, so the view need not outlive the call.
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}
void Statement::bindNull(int index) { sqlite3_bind_null(stmt_, index); }
void Statement::bindOptionalText(int index, const std::optional<std::string>& value) {
    if (value) {
        bindText(index, std::string_view(*value));
    } else {
        bindNull(index);
    }
}
void Statement::bindOptionalInt(int index, const std::optional<int>& value) {
    if (value) {
        bindInt(index, static_cast<std::int32_t>(*value));
    } else {
        bindNull(index);
    }
}

int Statement::step() { return sqlite3_step(stmt_); }
// `reset` keeps the bound values; `clearBindings` sets them all to NULL.
void Statement::reset() { sqlite3_reset(stmt_); }
void Statement::clearBindings() { sqlite3_clear_bindings(stmt_); }

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::int64_t Statement::columnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }
std::optional<std::string> Statement::columnText(int column) const {
    if (isNull(column)) return std::nullopt;
    // Text is read before its byte count, the order SQLite requires for the count to match the
    // converted text. A null pointer for a non-NULL value gives an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int bytes = sqlite3_column_bytes(stmt_, column);
    return text ? std::string(text, static_cast<std::size_t>(bytes)) : std::string();
}

}  // namespace quor::platform::foundation::sqlite
