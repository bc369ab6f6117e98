#pragma once
// A thin RAII wrapper over the SQLite C interface: a connection that closes
// itself and a prepared statement that finalizes itself. Values go into SQL
// only as bound parameters; the wrapper adds nothing else, so every call reads
// like the C call it stands for. Every connection opened here uses the
// program's default VFS (sqlite_vfs.hpp), whose 'now' is the program's clock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quor::platform::foundation::sqlite {

class Statement;

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // sqlite3_open_v2 with these flags (SQLITE_OPEN_*). On failure the handle
    // SQLite returned is closed and *error (when given) holds its message.
    static std::optional<Connection> open(const std::filesystem::path& path, int flags,
                                          std::string* error = nullptr);
    // Read-write, created when missing: what sqlite3_open does.
    static std::optional<Connection> openReadWrite(const std::filesystem::path& path, std::string* error = nullptr);
    // Read-only; never creates the file.
    static std::optional<Connection> openReadOnly(const std::filesystem::path& path, std::string* error = nullptr);

    sqlite3* handle() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }

    // The connection's current error message, "<no error>" when SQLite has none.
    std::string errorMessage() const;
    // sqlite3_exec of SQL that takes no values; the result code.
    int exec(const char* sql) const;
    // sqlite3_prepare_v2; none on failure (errorMessage() tells why).
    std::optional<Statement> prepare(std::string_view sql) const;

    std::int64_t lastInsertRowID() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;
    // True while an explicit transaction is open.
    bool inTransaction() const;

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// The message of a connection handle that may be null: "<no error>" when
// there is no handle or SQLite gives no message.
std::string errorMessage(sqlite3* db);

class Statement {
public:
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* handle() const { return stmt_; }

    // Binding by placeholder number, from 1. Texts are copied by SQLite.
    void bindInt(int index, std::int32_t value);
    void bindInt64(int index, std::int64_t value);
    void bindText(int index, std::string_view value);
    void bindNull(int index);
    // NULL when absent.
    void bindOptionalText(int index, const std::optional<std::string>& value);
    void bindOptionalInt(int index, const std::optional<int>& value);

    // sqlite3_step: SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    void reset();
    void clearBindings();

    // Column readers of the current row, from 0.
    bool isNull(int column) const;
    std::int64_t columnInt64(int column) const;
    // None for NULL.
    std::optional<std::string> columnText(int column) const;

private:
    friend class Connection;
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace quor::platform::foundation::sqlite
