// The event log store on a real file: opening and upgrading, files that
// cannot be opened or are corrupt, the rewrite insert and its marks.

#include "event_log_fixture.hpp"

#include "context/script_languages.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/serial_queue.hpp"

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

namespace quor::context::testing {
namespace {

using engines::ToneChoice;

// The statements every connection opened while it lives runs, as SQLite's
// trace reports them.
class StatementTrace {
public:
    // Registers `attach` as an SQLite auto-extension, so every connection opened while this object
    // lives gets the statement trace, whether the store or the test opens it. `active()` is set
    // first so that `record` already finds this trace when the first such connection runs a
    // statement.
    StatementTrace() {
        active() = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&StatementTrace::attach));
    }
    // Cancelling the extension keeps connections opened later untraced. Connections opened earlier
    // keep their trace callback, but with `active()` cleared, `record` drops what they run.
    ~StatementTrace() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&StatementTrace::attach));
        active() = nullptr;
    }
    // Returns, in the order they ran, the recorded statements whose SQL contains `needle`
    // anywhere. It locks because `record` may be appending from the store's queue thread at the
    // same moment.
    std::vector<std::string> containing(const std::string& needle) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& s : statements_) {
            if (s.find(needle) != std::string::npos) out.push_back(s);
        }
        return out;
    }

private:
    // The one trace the callbacks report to, shared by all connections. A second `StatementTrace`,
    // as in the upgrade test, takes it over from the first.
    static StatementTrace*& active() {
        static StatementTrace* trace = nullptr;
        return trace;
    }
    // Has the signature SQLite calls for each new connection. Returning `SQLITE_OK` lets the open
    // go on with the trace installed.
    static int attach(sqlite3* db, char**, const void*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &StatementTrace::record, nullptr);
        return SQLITE_OK;
    }
    // Called for each statement as it starts. It stores `sqlite3_sql`'s text, which is the SQL as
    // prepared, not the text with bound values filled in. It returns 0 either way.
    static int record(unsigned, void*, void* stmt, void*) {
        if (auto* trace = active()) {
            std::lock_guard lock(trace->mutex_);
            trace->statements_.emplace_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
        }
        return 0;
    }
    std::mutex mutex_;
    std::vector<std::string> statements_;
};

// The full `rewrite_events` column order. The first eight are the ones `writeOlderFile` creates;
// the last eight are the ones an upgrade must add, in this order.
const std::vector<std::string> kAllColumns{
    "id",         "timestamp",          "input_text", "chosen_tone",       "accepted",  "source_app",
    "source_app_bundle_id", "reverted_within_10s", "detected_languages", "input_len", "output_len",
    "detected_register", "recipient",   "recipient_source", "recipient_confidence", "output_text"};

class EventLogStoreTest : public EventLogTest {
protected:
    // `table_info` yields one row per column in column order, with the name in field 1. A table
    // that does not exist gives an empty list.
    std::vector<std::string> columnsOf(const std::string& table) {
        std::vector<std::string> names;
        for (const auto& row : rows("PRAGMA table_info(" + table + ");")) names.push_back(row[1]);
        return names;
    }
    // A file as an older version of the program left it: the first eight
    // columns, some rows, and stale inbound rows.
    void writeOlderFile(int staleInbound) {
        // The folder must exist before a database file can be created inside it.
        std::filesystem::create_directories(dbPath().parent_path());
        auto db = inspect();
        // The table has only the first eight columns, and `user_version` is left at SQLite's
        // default.
        ASSERT_EQ(db.exec("CREATE TABLE rewrite_events (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp TIMESTAMP "
                          "NOT NULL, input_text TEXT NOT NULL, chosen_tone TEXT, accepted BOOLEAN, source_app TEXT, "
                          "source_app_bundle_id TEXT, reverted_within_10s BOOLEAN);"),
                  SQLITE_OK);
        ASSERT_EQ(db.exec("INSERT INTO rewrite_events (timestamp, input_text, chosen_tone, accepted) VALUES "
                          "('2025-01-02T03:04:05.678Z', 'old one', 'friendly', 1), "
                          "('2025-01-03T03:04:05.678Z', 'old two', NULL, 0);"),
                  SQLITE_OK);
        // The same nine columns and the same `UNIQUE` key as the current `inbound_turns`.
        ASSERT_EQ(db.exec("CREATE TABLE inbound_turns (id INTEGER PRIMARY KEY AUTOINCREMENT, recipient TEXT NOT NULL, "
                          "recipient_display TEXT NOT NULL, channel TEXT NOT NULL, app_bundle TEXT, text TEXT NOT "
                          "NULL, text_hash TEXT NOT NULL, source TEXT NOT NULL, observed_at TIMESTAMP NOT NULL, "
                          "UNIQUE(recipient, channel, text_hash));"),
                  SQLITE_OK);
        // Each row gets its own text and hash so the `UNIQUE(recipient, channel, text_hash)` key
        // accepts all `staleInbound` of them.
        for (int i = 0; i < staleInbound; ++i) {
            const std::string sql = "INSERT INTO inbound_turns (recipient, recipient_display, channel, text, "
                                    "text_hash, source, observed_at) VALUES ('slack:Ann', 'Ann', 'slack', 'hi " +
                                    std::to_string(i) + "', 'h" + std::to_string(i) + "', 'x', 'y');";
            ASSERT_EQ(db.exec(sql.c_str()), SQLITE_OK);
        }
    }
};

TEST_F(EventLogStoreTest, ANewFileHasTheWholeSchemaInWriteAheadLogMode) {
    ASSERT_TRUE(EventLogStore::shared().isOpen());
    EXPECT_EQ(EventLogStore::shared().dbURL(), dbPath());
    EXPECT_EQ(columnsOf("rewrite_events"), kAllColumns);
    const std::vector<std::string> turnColumns{"id",   "recipient", "recipient_display", "channel",    "app_bundle",
                                               "text", "text_hash", "source",            "observed_at"};
    EXPECT_EQ(columnsOf("sent_turns"), turnColumns);
    EXPECT_EQ(columnsOf("inbound_turns"), turnColumns);
    const std::vector<std::vector<std::string>> objects{
        {"index", "idx_inbound_turns_recipient"}, {"index", "idx_sent_turns_recipient"},
        {"table", "inbound_turns"},               {"table", "rewrite_events"},
        {"table", "sent_turns"}};
    // Leaves out SQLite's own objects, such as the `sqlite_sequence` table that `AUTOINCREMENT`
    // creates. Ordering by type puts both indexes before the three tables.
    EXPECT_EQ(rows("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name;"),
              objects);
    EXPECT_EQ(scalar("PRAGMA journal_mode;"), "wal");
    EXPECT_EQ(scalar("PRAGMA user_version;"), "2");
    // Creating a fresh file writes nothing to the store's log.
    EXPECT_TRUE(storeLines().empty());
}

TEST_F(EventLogStoreTest, AnOlderFileGainsTheLaterColumnsInOrderAndKeepsItsRows) {
    writeOlderFile(3);
    // Created after the older file is written and before the store first opens, so the ALTERs
    // counted below are ones the store ran.
    StatementTrace trace;
    ASSERT_TRUE(EventLogStore::shared().isOpen());
    EXPECT_EQ(columnsOf("rewrite_events"), kAllColumns);
    const auto alters = trace.containing("ALTER TABLE");
    // One ALTER per column missing from the older file (16 − 8 = 8). The first and last checks
    // show they run in `kAllColumns` order.
    ASSERT_EQ(alters.size(), 8u);
    EXPECT_EQ(alters.front(), "ALTER TABLE rewrite_events ADD COLUMN detected_languages TEXT;");
    EXPECT_EQ(alters.back(), "ALTER TABLE rewrite_events ADD COLUMN output_text TEXT;");
    // Old rows keep their values, and the added `output_text` column reads as SQL NULL for them.
    EXPECT_EQ(rows("SELECT input_text, chosen_tone, accepted, output_text FROM rewrite_events ORDER BY id;"),
              (std::vector<std::vector<std::string>>{{"old one", "friendly", "1", "NULL"},
                                                     {"old two", "NULL", "0", "NULL"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM inbound_turns;"), "0");
    // All three stale inbound rows from `writeOlderFile(3)` are deleted, and one line reports the
    // count.
    EXPECT_EQ(storeLines(), std::vector<std::string>{"EventLogStore: B16 purged 3 stale inbound_turns row(s) on launch"});

    // The next launch finds a current file: no ALTER, no purge line.
    EventLogStore::resetSharedForTesting();
    StatementTrace again;
    ASSERT_TRUE(EventLogStore::shared().isOpen());
    EXPECT_TRUE(again.containing("ALTER TABLE").empty());
    // Still only the purge line from the first launch, so the second launch added none.
    EXPECT_EQ(storeLines().size(), 1u);
    // A new insert, which fills the added columns, works on the upgraded file.
    EXPECT_TRUE(EventLogStore::shared().insertRewriteEvent(rewrite("new")).has_value());
}

TEST_F(EventLogStoreTest, AFileThatCannotBeOpenedIsReportedOnceAndEverythingElseIsQuietlyEmpty) {
    struct Case {
        const char* name;
        void (*block)(const std::filesystem::path& db);
    };
    // Two ways to make `sqlite3_open` fail: a directory sits where the database file should be, or
    // a regular file sits where its folder should be.
    const Case cases[] = {
        {"events.db is a folder", [](const std::filesystem::path& db) { std::filesystem::create_directories(db); }},
        {"the Quor folder is a file",
         [](const std::filesystem::path& db) {
             // The folder is removed first so that `ofstream` can create a plain file under its
             // name.
             std::filesystem::remove_all(db.parent_path());
             std::ofstream(db.parent_path()) << "not a folder";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset first, so that this case's first `shared()` call below is the one that tries the
        // open.
        EventLogStore::resetSharedForTesting();
        std::filesystem::remove_all(dbPath().parent_path());
        const auto path = dbPath();
        c.block(path);
        // Log lines pile up across cases, so each case counts only the lines it adds.
        const auto before = storeLines().size();

        auto& store = EventLogStore::shared();
        EXPECT_FALSE(store.isOpen());
        const auto lines = storeLines();
        // A failed open writes exactly one line.
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back(), "EventLogStore: sqlite3_open failed at " + path.string() + ": unable to open database file");

        // From here on every call on the unopened store returns empty or does nothing. The
        // unchanged count checked at the end shows that none of them logs either.
        EXPECT_FALSE(store.insertRewriteEvent(rewrite("lost")).has_value());
        store.markRewriteReverted(1);
        store.markRewriteNotAccepted(1);
        EXPECT_EQ(store.insertHarvestedTurns("slack:Ann", "Ann", "slack", std::nullopt, {"hello"}, fnd::now()),
                  HarvestResult{});
        EXPECT_TRUE(store.recentSentTurns("slack:Ann", "slack", 5).empty());
        store.runSentTurnsBackfillOnce();
        store.drain();
        // The backfill leaves its done-key unset, so it can still run on a later launch whose open
        // succeeds.
        EXPECT_FALSE(fnd::UserDefaults::standard().objectForKey(kSentTurnsBackfillDoneKey).has_value());
        EXPECT_EQ(storeLines().size(), before + 1);
    }
}

TEST_F(EventLogStoreTest, ACorruptFileIsReportedAndNeverReplaced) {
    struct Case {
        const char* name;
        bool cutValidFile;
    };
    for (const Case& c : {Case{"random bytes", false}, Case{"a valid file cut in half", true}}) {
        SCOPED_TRACE(c.name);
        EventLogStore::resetSharedForTesting();
        std::filesystem::remove_all(dbPath().parent_path());
        std::filesystem::create_directories(dbPath().parent_path());
        if (c.cutValidFile) {
            {
                auto& store = EventLogStore::shared();
                // 400 rows of 300 characters spread the data over many pages, so cutting the file
                // in half drops pages well after the header at its start.
                for (int i = 0; i < 400; ++i) {
                    store.insertRewriteEvent(rewrite(std::string(300, static_cast<char>('a' + i % 26))));
                }
                // Resetting closes the store's connection, so the file is complete on disk before
                // it is cut.
                EventLogStore::resetSharedForTesting();
            }
            // Closing the last connection folds the log into the file.
            ASSERT_FALSE(std::filesystem::exists(dbPath().string() + "-wal"));
            // Truncates the file to half its size in place, keeping its header and its first
            // pages.
            std::filesystem::resize_file(dbPath(), std::filesystem::file_size(dbPath()) / 2);
        } else {
            // The fixed seed gives the same 16384 bytes on every run.
            std::mt19937 random(20240611);
            std::ofstream out(dbPath(), std::ios::binary);
            for (int i = 0; i < 16384; ++i) out.put(static_cast<char>(random() & 0xff));
        }
        // The inode and device are recorded so that a file deleted and recreated, or renamed over,
        // would show as a different file afterwards.
        struct stat before {};
        ASSERT_EQ(::stat(dbPath().c_str(), &before), 0);
        const auto linesBefore = storeLines().size();

        auto& store = EventLogStore::shared();
        const auto id = store.insertRewriteEvent(rewrite("after the damage"));
        // Lets queued work and any lines it logs finish before the lines are read.
        store.drain();
        const auto lines = storeLines();
        // Random bytes make the store's first statement fail. The insert returns nothing, and the
        // first new line names the error.
        if (!c.cutValidFile) {
            EXPECT_FALSE(id.has_value());
            ASSERT_GT(lines.size(), linesBefore);
            EXPECT_EQ(lines[linesBefore], "EventLogStore: CREATE TABLE failed: file is not a database");
        }
        // Whether the cut file still takes an insert depends on which pages survived. So a log
        // line is only required when the insert failed.
        if (!id) {
            EXPECT_GT(lines.size(), linesBefore);
        }

        // The same file, in the same place.
        struct stat after {};
        ASSERT_EQ(::stat(dbPath().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_dev, before.st_dev);
        // Only the random-bytes file has a fixed size to compare with: the store must have written
        // nothing into it.
        if (!c.cutValidFile) {
            EXPECT_EQ(static_cast<std::size_t>(after.st_size), 16384u);
        }
    }
}

TEST_F(EventLogStoreTest, EachRewriteIsOneRowAndOnlyAnAcceptedOneIsAnnounced) {
    struct Seen {
        std::string queue;
        std::thread::id thread;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    // Records which queue and thread each notification arrives on. It locks because the
    // notification comes from the store's thread while the test thread reads `seen`.
    fnd::NotificationCenter::defaultCenter().addObserver(quorRewriteAccepted, [&](const fnd::Notification&) {
        std::lock_guard lock(mutex);
        seen.push_back({fnd::SerialQueue::currentLabel(), std::this_thread::get_id()});
    });

    RewriteEvent full = rewrite("Can you send it?");
    // 1,780,000,000 s plus 123,456,789 ns is stored below as `2026-05-28T20:26:40.123Z`, which is
    // UTC kept to milliseconds.
    full.timestamp = fnd::Date(std::chrono::seconds(1'780'000'000) + std::chrono::nanoseconds(123'456'789));
    full.chosenTone = ToneChoice::friendly;
    full.sourceApp = "Slack";
    full.sourceAppBundleID = "com.tinyspeck.slackmacgap";
    full.outputLen = 21;
    full.detectedRegister = "casual";
    full.recipient = "Ann Lee";
    full.recipientSource = "window_title";
    full.recipientConfidence = "high";
    full.outputText = "Could you send it over?";

    // Sets only the required fields, so every optional column below must read NULL.
    RewriteEvent bare;
    bare.timestamp = fnd::Date(std::chrono::seconds(1'780'000'001));
    bare.inputText = "dismissed";
    bare.accepted = false;

    struct Case {
        const char* name;
        RewriteEvent event;
        std::vector<std::string> row;
        std::size_t notifications;
    };
    // Expected rows as stored: `input_len` is the character count of the input ("Can you send it?"
    // is 16, "dismissed" is 9), and Latin input gives `["en"]`. `notifications` is the running
    // total, so the dismissed case staying at 1 shows it posts nothing.
    const Case cases[] = {
        {"accepted with every field", full,
         {"2026-05-28T20:26:40.123Z", "Can you send it?", "friendly", "1", "Slack", "com.tinyspeck.slackmacgap", "0",
          "[\"en\"]", "16", "21", "casual", "Ann Lee", "window_title", "high", "Could you send it over?"},
         1},
        {"dismissed with nothing optional", bare,
         {"2026-05-28T20:26:41.000Z", "dismissed", "NULL", "0", "NULL", "NULL", "0", "[\"en\"]", "9", "NULL", "NULL",
          "NULL", "NULL", "NULL", "NULL"},
         1},
    };
    auto& store = EventLogStore::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = store.insertRewriteEvent(c.event);
        ASSERT_TRUE(id.has_value());
        const auto stored = rows("SELECT timestamp, input_text, chosen_tone, accepted, source_app, "
                                 "source_app_bundle_id, reverted_within_10s, detected_languages, input_len, "
                                 "output_len, detected_register, recipient, recipient_source, recipient_confidence, "
                                 "output_text FROM rewrite_events WHERE id = " + std::to_string(*id) + ";");
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored.front(), c.row);
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen.size(), c.notifications);
    }
    ASSERT_EQ(seen.size(), 1u);
    // The notification is posted on the store's own serial queue, on a thread other than the
    // caller's.
    EXPECT_EQ(seen.front().queue, "com.quor.eventlog");
    EXPECT_NE(seen.front().thread, std::this_thread::get_id());
    EXPECT_TRUE(storeLines().empty());
}

// `input_len` counts what displays as one character. Three people joined by zero-width joiners are
// 1, two regional indicators forming a flag are 1, a hand plus a skin-tone modifier is 1, and "e"
// with a combining accent plus a space is 2.
TEST_F(EventLogStoreTest, TheInputLengthCountsWhatTheUserSeesAsOneCharacter) {
    struct Case {
        const char* name;
        const char* text;
        const char* length;
    };
    const Case cases[] = {
        {"a family joined by zero-width joiners", "\U0001F468\u200D\U0001F469\u200D\U0001F467", "1"},
        {"a flag", "\U0001F1EF\U0001F1F5", "1"},
        {"a hand with a skin tone", "\U0001F44B\U0001F3FD", "1"},
        {"e with a combining accent, and a space", "e\u0301 ", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = EventLogStore::shared().insertRewriteEvent(rewrite(c.text));
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(scalar("SELECT input_len FROM rewrite_events WHERE id = " + std::to_string(*id) + ";"), c.length);
    }
}

// Codes always come out in the order en, hi, ar, ja, ko, zh, whatever order the text uses. Kana
// turns kanji into "ja" and hangul turns hanja into "ko", while kanji alone is "zh". Digits,
// punctuation, emoji and Han beyond the basic plane give nothing. That is why "all six scripts"
// yields five codes: its kana makes the Han character count as Japanese.
TEST(ScriptLanguages, EachScriptGivesItsCodeInAFixedOrder) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> codes;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"Latin", "abc", {"en"}},
        {"digits and punctuation", "12, 34!? ()", {}},
        {"Japanese with kanji and kana", "\u65E5\u672C\u8A9E\u3092\u8A71\u3057\u307E\u3059", {"ja"}},
        {"kanji alone", "\u6F22\u5B57", {"zh"}},
        {"Korean with hanja", "\uD55C\uAD6D\u97D3\u570B", {"ko"}},
        {"English with one Arabic word", "hello \u0645\u0631\u062D\u0628\u0627 friend", {"en", "ar"}},
        {"e with an acute accent", "\u00E9", {"en"}},
        {"Devanagari after Arabic", "\u0645 \u0928", {"hi", "ar"}},
        {"emoji", "\U0001F600\U0001F44D", {}},
        {"a Han character beyond the basic plane", "\U00020000", {}},
        {"all six scripts", "a \u0928 \u0645 \u3042 \uD55C \u4E2D", {"en", "hi", "ar", "ja", "ko"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detectScriptLanguages(c.text), c.codes);
    }
}

TEST_F(EventLogStoreTest, MarksChangeOnlyTheirRowAndRunAfterTheCallReturns) {
    auto& store = EventLogStore::shared();
    const auto first = store.insertRewriteEvent(rewrite("first"));
    const auto second = store.insertRewriteEvent(rewrite("second"));
    ASSERT_TRUE(first && second);

    store.markRewriteReverted(*first);
    // Marking the same row twice leaves it as one mark would.
    store.markRewriteReverted(*first);
    // An id that no row has changes nothing and logs nothing, as the empty log check below
    // confirms.
    store.markRewriteReverted(*second + 1000);
    store.markRewriteNotAccepted(*second);
    store.markRewriteNotAccepted(*second + 1000);
    // Marks are queued and run after the call returns, so the rows are read only after `drain`
    // waits for them.
    store.drain();

    EXPECT_EQ(rows("SELECT id, reverted_within_10s, accepted FROM rewrite_events ORDER BY id;"),
              (std::vector<std::vector<std::string>>{{std::to_string(*first), "1", "1"},
                                                     {std::to_string(*second), "0", "0"}}));
    EXPECT_TRUE(storeLines().empty());
}

TEST_F(EventLogStoreTest, RowsQueuedAtQuitAreWrittenByTheDrain) {
    auto& store = EventLogStore::shared();
    const auto id = store.insertRewriteEvent(rewrite("undone"));
    ASSERT_TRUE(id);
    // Hold the queue so the mark is still waiting when the program quits.
    std::promise<void> release;
    // Blocks the store's queue until `release` is set, so the mark queued next is certain to still
    // be waiting.
    store.queue().async([future = release.get_future().share()] { future.wait(); });
    store.markRewriteReverted(*id);
    // Release, then drain as at quit: `drain` must run the waiting mark before it returns.
    release.set_value();
    store.drain();
    EXPECT_EQ(scalar("SELECT reverted_within_10s FROM rewrite_events;"), "1");
}

}  // namespace
}  // namespace quor::context::testing
