// The SQLite wrapper and the program's VFS: 'now' is the program's clock, and
// a test can make the disk refuse writes.

#include "platform/foundation/date.hpp"
#include "platform/foundation/sqlite.hpp"
#include "platform/foundation/sqlite_local_date.hpp"
#include "platform/foundation/sqlite_vfs.hpp"

#include "support/test_environment.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace quor::platform::foundation::sqlite {
namespace {

class SqliteTest : public quor::testing::QuorTest {
protected:
    // Clears the write fault after every test, even one that ended early on a failed assertion, so
    // later tests can write again.
    ~SqliteTest() override { clearWriteFaultForTesting(); }
    std::filesystem::path file() { return env.home() / "test.db"; }
    static std::string text(const Connection& db, const char* sql) {
        auto stmt = db.prepare(sql);
        // On a prepare or step failure, returns the connection's error wrapped in angle brackets,
        // so a failing query shows its error in the comparison. A NULL first column reads as
        // "NULL".
        if (!stmt || stmt->step() != SQLITE_ROW) return std::string(1, '<').append(db.errorMessage()).append(">");
        return stmt->columnText(0).value_or("NULL");
    }
};

TEST_F(SqliteTest, NowInAQueryIsTheProgramsClock) {
    auto db = Connection::openReadWrite(file());
    ASSERT_TRUE(db);
    EXPECT_EQ(text(*db, "SELECT strftime('%Y-%m-%d %H:%M:%f', 'now');"), "2026-05-28 20:26:40.000");
    // One day plus 250 ms on the test clock moves both the date and the milliseconds that SQLite's
    // 'now' reports, showing that the time comes from the program's clock.
    env.clock().advanceBy(std::chrono::milliseconds(86'400'000 + 250));
    EXPECT_EQ(text(*db, "SELECT strftime('%Y-%m-%d %H:%M:%f', 'now');"), "2026-05-29 20:26:40.250");
    // A wall time of zero gives the Unix epoch.
    env.clock().setWallTime(std::chrono::seconds(0));
    EXPECT_EQ(text(*db, "SELECT datetime('now');"), "1970-01-01 00:00:00");
}

// A stored time the program's clock cannot hold has no local day, rather than
// a day its nanoseconds wrapped around to.
TEST_F(SqliteTest, TheLocalDateOfAMomentBeyondTheClockIsNull) {
    ScopedTimeZone zone("Europe/Berlin");
    auto db = Connection::openReadWrite(file());
    ASSERT_TRUE(db);
    // local_date is registered on this connection only. In the cases below, moments outside the
    // range the clock can hold (far future or far past), huge numbers and NULL all give NULL.
    ASSERT_TRUE(addLocalDateFunction(*db));
    const std::pair<const char*, const char*> cases[] = {
        {"julianday('2026-05-28 23:30:00')", "2026-05-29"},
        {"julianday('2262-04-10 00:00:00')", "2262-04-10"},
        {"julianday('2262-04-12 00:00:00')", "NULL"},
        {"julianday('3000-01-01 00:00:00')", "NULL"},
        {"julianday('1600-01-01 00:00:00')", "NULL"},
        {"1e300", "NULL"},
        {"NULL", "NULL"},
    };
    for (const auto& [moment, day] : cases) {
        SCOPED_TRACE(moment);
        EXPECT_EQ(text(*db, ("SELECT local_date(" + std::string(moment) + ");").c_str()), day);
    }
}

TEST_F(SqliteTest, ValuesAreBoundNeverSpliced) {
    auto db = Connection::openReadWrite(file());
    ASSERT_TRUE(db);
    ASSERT_EQ(db->exec("CREATE TABLE t (a TEXT, b INTEGER);"), SQLITE_OK);
    auto insert = db->prepare("INSERT INTO t VALUES (?, ?);");
    ASSERT_TRUE(insert);
    // The text is bound as a value, so it is stored exactly as written, and table t still exists
    // for the queries that follow.
    insert->bindText(1, std::string_view("x'); DROP TABLE t; --"));
    insert->bindOptionalInt(2, std::nullopt);
    EXPECT_EQ(insert->step(), SQLITE_DONE);
    EXPECT_EQ(db->lastInsertRowID(), 1);
    EXPECT_EQ(text(*db, "SELECT a FROM t;"), "x'); DROP TABLE t; --");
    EXPECT_EQ(text(*db, "SELECT b IS NULL FROM t;"), "1");
    EXPECT_FALSE(db->prepare("SELECT x FROM nowhere;"));
    // A failed prepare leaves its message on the connection for errorMessage.
    EXPECT_EQ(db->errorMessage(), "no such table: nowhere");
}

TEST_F(SqliteTest, OpeningReadOnlyNeverCreatesTheFile) {
    std::string error;
    // A read-only open of a missing file fails with SQLite's message and does not create the file.
    EXPECT_FALSE(Connection::openReadOnly(file(), &error));
    EXPECT_EQ(error, "unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(file()));
    // With no connection, errorMessage gives a fixed placeholder instead of failing.
    EXPECT_EQ(errorMessage(nullptr), "<no error>");
}

TEST_F(SqliteTest, WritesFailWithTheChosenCodeFromTheChosenWriteOn) {
    struct Case {
        const char* name;
        int code;
        const char* message;
    };
    for (const Case& c : {Case{"disk full", SQLITE_FULL, "database or disk is full"},
                          Case{"I/O error", SQLITE_IOERR_WRITE, "disk I/O error"}}) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh file, so the second case sees no rows from the first.
        std::filesystem::remove(file());
        auto db = Connection::openReadWrite(file());
        ASSERT_TRUE(db);
        ASSERT_EQ(db->exec("CREATE TABLE t (a);"), SQLITE_OK);
        failWritesForTesting(c.code);
        // Only the low byte is compared. It holds the primary result code, while
        // SQLITE_IOERR_WRITE is an extended code.
        EXPECT_EQ(db->exec("INSERT INTO t VALUES (1);") & 0xff, c.code & 0xff);
        EXPECT_EQ(db->errorMessage(), c.message);
        // The failed insert leaves no transaction open. After the fault is cleared, only the
        // second row reaches the table.
        EXPECT_FALSE(db->inTransaction());
        clearWriteFaultForTesting();
        EXPECT_EQ(db->exec("INSERT INTO t VALUES (2);"), SQLITE_OK);
        EXPECT_EQ(text(*db, "SELECT group_concat(a) FROM t;"), "2");
    }
}

}  // namespace
}  // namespace quor::platform::foundation::sqlite
