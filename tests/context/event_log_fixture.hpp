#pragma once
// A fresh event log for one test: a TestEnvironment (temporary home, manual
// clock) whose Application Support folder holds events.db, the shared store
// and statistics forgotten before and after, and a second connection of the
// test's own to look at what the file really holds.

#include "context/event_log_store.hpp"
#include "context/stats_repository.hpp"
#include "engines/model_catalog.hpp"
#include "platform/foundation/sqlite.hpp"
#include "platform/foundation/sqlite_vfs.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "support/test_environment.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quor::context::testing {

namespace fnd = platform::foundation;

class EventLogTest : public quor::testing::QuorTest {
protected:
    EventLogTest() {
        EventLogStore::resetSharedForTesting();
        StatsRepository::resetSharedForTesting();
    }
    ~EventLogTest() override {
        fnd::sqlite::clearWriteFaultForTesting();
        EventLogStore::resetSharedForTesting();
        StatsRepository::resetSharedForTesting();
    }

    std::filesystem::path dbPath() { return engines::applicationSupportFolder() / "events.db"; }

    // A connection of the test's own to the store's file.
    fnd::sqlite::Connection inspect() {
        std::string error;
        auto db = fnd::sqlite::Connection::openReadWrite(dbPath(), &error);
        if (!db) ADD_FAILURE() << error;
        return std::move(*db);
    }

    // Every row of a query, each column as text ("NULL" for NULL).
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        auto db = inspect();
        std::vector<std::vector<std::string>> out;
        auto stmt = db.prepare(sql);
        if (!stmt) {
            ADD_FAILURE() << sql << ": " << db.errorMessage();
            return out;
        }
        const int columns = sqlite3_column_count(stmt->handle());
        while (stmt->step() == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < columns; ++c) row.push_back(stmt->columnText(c).value_or("NULL"));
            out.push_back(std::move(row));
        }
        return out;
    }
    std::string scalar(const std::string& sql) {
        const auto r = rows(sql);
        return r.empty() || r.front().empty() ? "" : r.front().front();
    }

    // The store's log lines (its messages as the unified log received them).
    std::vector<std::string> storeLines() { return env.logs().unifiedMessagesContaining("EventLogStore:"); }

    // A rewrite with the fields most tests do not care about.
    static RewriteEvent rewrite(std::string input, bool accepted = true) {
        RewriteEvent e;
        e.timestamp = fnd::now();
        e.inputText = std::move(input);
        e.chosenTone = engines::ToneChoice::professional;
        e.accepted = accepted;
        e.sourceApp = "Notes";
        e.sourceAppBundleID = "com.apple.Notes";
        e.outputLen = 12;
        return e;
    }
};

}  // namespace quor::context::testing
