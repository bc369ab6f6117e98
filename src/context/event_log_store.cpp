/*
 * Opens events.db, brings its schema up to date and serialises every statement onto the store's
 * queue. shared() builds the single store lazily under a mutex, gives it a weak pointer to itself
 * and opens the file before publishing it through an atomic fast path. openEventLog creates
 * rewrite_events, adds later columns one by one, creates the corpus tables, empties inbound_turns
 * and stamps user_version. Inserts run synchronously on the queue and return the row id. Reverted
 * and not-accepted marks run later and hold only a weak reference, so a block whose store is gone
 * does nothing.
 */
#include "context/event_log_store.hpp"

#include "context/event_timestamp.hpp"
#include "context/script_languages.hpp"
#include "core/logger.hpp"
#include "engines/model_catalog.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/sqlite.hpp"
#include "platform/foundation/text.hpp"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>

namespace quor::context {

namespace fnd = platform::foundation;
using fnd::sqlite::Connection;

namespace {

// Holds every column, so a new file needs no ALTER. An older file keeps its narrower table,
// because IF NOT EXISTS skips the statement.
constexpr const char* kCreateRewriteEvents =
    "CREATE TABLE IF NOT EXISTS rewrite_events ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "timestamp TIMESTAMP NOT NULL, "
    "input_text TEXT NOT NULL, "
    "chosen_tone TEXT, "
    "accepted BOOLEAN, "
    "source_app TEXT, "
    "source_app_bundle_id TEXT, "
    "reverted_within_10s BOOLEAN, "
    "detected_languages TEXT, "
    "input_len INTEGER, "
    "output_len INTEGER, "
    "detected_register TEXT, "
    "recipient TEXT, "
    "recipient_source TEXT, "
    "recipient_confidence TEXT, "
    "output_text TEXT);";

// Columns that older files lack, added in this order at every open.
struct LaterColumn {
    const char* name;
    const char* type;
};
// Each name here also appears in kCreateRewriteEvents, so on a new file every columnExists check
// succeeds and no ALTER runs.
constexpr LaterColumn kLaterColumns[] = {
    {"detected_languages", "TEXT"}, {"input_len", "INTEGER"},       {"output_len", "INTEGER"},
    {"detected_register", "TEXT"},  {"recipient", "TEXT"},          {"recipient_source", "TEXT"},
    {"recipient_confidence", "TEXT"}, {"output_text", "TEXT"},
};

// Both turn tables share one shape. UNIQUE(recipient, channel, text_hash) makes a repeated text
// for the same pair a constraint hit, and each index orders by observed_at descending for
// newest-first lookups.
constexpr const char* kCorpusStatements[] = {
    "CREATE TABLE IF NOT EXISTS sent_turns ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "recipient TEXT NOT NULL, "
    "recipient_display TEXT NOT NULL, "
    "channel TEXT NOT NULL, "
    "app_bundle TEXT, "
    "text TEXT NOT NULL, "
    "text_hash TEXT NOT NULL, "
    "source TEXT NOT NULL, "
    "observed_at TIMESTAMP NOT NULL, "
    "UNIQUE(recipient, channel, text_hash));",
    "CREATE INDEX IF NOT EXISTS idx_sent_turns_recipient ON sent_turns(recipient, channel, observed_at DESC);",
    "CREATE TABLE IF NOT EXISTS inbound_turns ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "recipient TEXT NOT NULL, "
    "recipient_display TEXT NOT NULL, "
    "channel TEXT NOT NULL, "
    "app_bundle TEXT, "
    "text TEXT NOT NULL, "
    "text_hash TEXT NOT NULL, "
    "source TEXT NOT NULL, "
    "observed_at TIMESTAMP NOT NULL, "
    "UNIQUE(recipient, channel, text_hash));",
    "CREATE INDEX IF NOT EXISTS idx_inbound_turns_recipient ON inbound_turns(recipient, channel, observed_at DESC);",
};

// The schema version written at every open; nothing reads it back.
constexpr int kSchemaUserVersion = 2;

// reverted_within_10s is the literal 0, leaving fourteen placeholders numbered 1 to 14 in the
// listed column order; insertOnQueue binds them in that order.
constexpr const char* kInsertRewriteEvent =
    "INSERT INTO rewrite_events (timestamp, input_text, chosen_tone, accepted, source_app, "
    "source_app_bundle_id, reverted_within_10s, detected_languages, input_len, output_len, "
    "detected_register, recipient, recipient_source, recipient_confidence, output_text) "
    "VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?);";
constexpr const char* kMarkReverted = "UPDATE rewrite_events SET reverted_within_10s = 1 WHERE id = ?;";
constexpr const char* kMarkNotAccepted = "UPDATE rewrite_events SET accepted = 0 WHERE id = ?;";

void logError(const std::string& message) { core::appLog("ERROR", "EventLogStore: " + message); }

// Table and column names here are compile-time constants only: they are the
// one thing ever written into SQL text rather than bound.
bool columnExists(const Connection& db, const char* column, const char* table) {
    auto stmt = db.prepare(std::string("PRAGMA table_info(") + table + ");");
    if (!stmt) return false;
    while (stmt->step() == SQLITE_ROW) {
        if (stmt->columnText(1) == column) return true;
    }
    return false;
}

void addColumnIfMissing(const Connection& db, const LaterColumn& column) {
    if (columnExists(db, column.name, "rewrite_events")) return;
    // A failed ALTER is only logged, and openEventLog goes on with the next column.
    const std::string sql = std::string("ALTER TABLE rewrite_events ADD COLUMN ") + column.name + " " + column.type + ";";
    if (db.exec(sql.c_str()) != SQLITE_OK) {
        logError(std::string("ALTER TABLE add ") + column.name + " failed: " + db.errorMessage());
    }
}

void createCorpusTables(const Connection& db) {
    for (const char* sql : kCorpusStatements) {
        // Each statement runs on its own, so one failure is logged and the rest still run.
        if (db.exec(sql) != SQLITE_OK) logError("corpus table/index create failed: " + db.errorMessage());
    }
}

void purgeInboundTurns(const Connection& db) {
    // Runs at every open, so inbound_turns never carries rows across launches. changes() then
    // reports how many rows the DELETE removed, and zero logs nothing.
    if (db.exec("DELETE FROM inbound_turns;") != SQLITE_OK) {
        logError("B16 inbound purge failed: " + db.errorMessage());
        return;
    }
    if (const int purged = db.changes(); purged >= 1) {
        core::appLog("INFO", "EventLogStore: B16 purged " + std::to_string(purged) +
                                 " stale inbound_turns row(s) on launch");
    }
}

std::string languagesJSON(std::string_view text) {
    try {
        // A serialisation error stores "[]" instead, so the row is still written.
        return nlohmann::json(detectScriptLanguages(text)).dump();
    } catch (const nlohmann::json::exception&) {
        return "[]";
    }
}

std::optional<std::int64_t> insertOnQueue(const Connection& db, const RewriteEvent& event) {
    const std::string languages = languagesJSON(event.inputText);
    auto stmt = db.prepare(kInsertRewriteEvent);
    if (!stmt) {
        logError("prepare insert failed: " + db.errorMessage());
        return std::nullopt;
    }
    // Stored as fixed-width UTC text from eventTimestampFormatter, so comparing the texts orders
    // rows by time.
    stmt->bindText(1, eventTimestampFormatter().string(event.timestamp));
    stmt->bindText(2, event.inputText);
    if (event.chosenTone) {
        stmt->bindText(3, engines::toneString(*event.chosenTone));
    } else {
        stmt->bindNull(3);
    }
    stmt->bindInt(4, event.accepted ? 1 : 0);
    stmt->bindOptionalText(5, event.sourceApp);
    stmt->bindOptionalText(6, event.sourceAppBundleID);
    stmt->bindText(7, languages);
    // Counted with fnd::text::characterCount rather than in bytes, and narrowed to 32 bits for the
    // column.
    stmt->bindInt(8, static_cast<std::int32_t>(fnd::text::characterCount(event.inputText)));
    stmt->bindOptionalInt(9, event.outputLen);
    stmt->bindOptionalText(10, event.detectedRegister);
    stmt->bindOptionalText(11, event.recipient);
    stmt->bindOptionalText(12, event.recipientSource);
    stmt->bindOptionalText(13, event.recipientConfidence);
    stmt->bindOptionalText(14, event.outputText);
    if (stmt->step() != SQLITE_DONE) {
        logError("insert step failed: " + db.errorMessage());
        return std::nullopt;
    }
    // The insert and this read happen in one block on the serial queue and on the only connection,
    // so no other insert runs in between to change the id.
    const std::int64_t rowID = db.lastInsertRowID();
    // Posted only after a successful insert, so observers never hear of an accepted rewrite whose
    // row was not written; it fires on the queue thread.
    if (event.accepted) fnd::NotificationCenter::defaultCenter().post({quorRewriteAccepted, {}, {}});
    return rowID;
}

// gSharedFast lets shared() skip the mutex after the first open, while gShared owns the store and
// is what queued blocks' weak pointers depend on.
std::mutex gSharedMutex;
std::shared_ptr<EventLogStore> gShared;
std::atomic<EventLogStore*> gSharedFast{nullptr};

}  // namespace

EventLogStore& EventLogStore::shared() {
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the fully opened store.
    if (auto* store = gSharedFast.load(std::memory_order_acquire)) return *store;
    std::lock_guard lock(gSharedMutex);
    if (!gShared) {
        std::shared_ptr<EventLogStore> store(new EventLogStore());
        // markRow copies weakSelf_ into its queued blocks, so weakSelf_ is set here, where the
        // owning shared_ptr first exists, before any caller can reach the store.
        store->weakSelf_ = store;
        // Opening runs before publication, so concurrent first callers wait on the mutex until the
        // schema work is done.
        store->openEventLog();
        gShared = std::move(store);
        gSharedFast.store(gShared.get(), std::memory_order_release);
    }
    return *gShared;
}

void EventLogStore::resetSharedForTesting() {
    // The pointer is cleared under the lock but drained outside it, so the wait does not hold
    // gSharedMutex. The old store is released when old goes out of scope.
    std::shared_ptr<EventLogStore> old;
    {
        std::lock_guard lock(gSharedMutex);
        old = std::move(gShared);
        gSharedFast.store(nullptr, std::memory_order_release);
    }
    if (old) old->drain();
}

// The path is fixed at construction, so each store keeps the Application Support folder that was
// current when it was built.
EventLogStore::EventLogStore() : dbURL_(engines::applicationSupportFolder() / "events.db") {}

// Waits for the queue to go idle before members are destroyed. By then weak locks fail, so pending
// mark blocks return without touching db_.
EventLogStore::~EventLogStore() { queue_.drain(); }

void EventLogStore::openEventLog() {
    std::string error;
    // On failure db_ stays null and is never retried for this store, so every later operation
    // returns its empty result.
    auto db = Connection::openReadWrite(dbURL_, &error);
    if (!db) {
        logError("sqlite3_open failed at " + dbURL_.string() + ": " + error);
        return;
    }
    db->exec("PRAGMA journal_mode = WAL;");
    if (db->exec(kCreateRewriteEvents) != SQLITE_OK) logError("CREATE TABLE failed: " + db->errorMessage());
    for (const LaterColumn& column : kLaterColumns) addColumnIfMissing(*db, column);
    createCorpusTables(*db);
    purgeInboundTurns(*db);
    // Written after the schema steps whether or not they succeeded.
    db->exec(("PRAGMA user_version = " + std::to_string(kSchemaUserVersion) + ";").c_str());
    // db_ is set whenever the file opened, even if some schema step failed.
    db_ = std::make_unique<Connection>(std::move(*db));
}

std::optional<std::int64_t> EventLogStore::insertRewriteEvent(const RewriteEvent& event) {
    std::optional<std::int64_t> rowID;
    // sync blocks the caller until the insert has run after everything already queued, so the row
    // id can be returned directly.
    queue_.sync([&] {
        if (db_) rowID = insertOnQueue(*db_, event);
    });
    return rowID;
}

void EventLogStore::markRewriteReverted(std::int64_t rowID) { markRow(rowID, kMarkReverted); }

void EventLogStore::markRewriteNotAccepted(std::int64_t rowID) { markRow(rowID, kMarkNotAccepted); }

void EventLogStore::markRow(std::int64_t rowID, const char* sql) {
    // sql is captured as a bare pointer, which both callers satisfy with string literals. The weak
    // self lets a block that outlives the store return without touching it.
    queue_.async([weak = weakSelf_, rowID, sql] {
        const auto self = weak.lock();
        if (!self || !self->db_) return;
        const Connection& db = *self->db_;
        auto stmt = db.prepare(sql);
        if (!stmt) {
            logError("prepare update failed: " + db.errorMessage());
            return;
        }
        stmt->bindInt64(1, rowID);
        if (stmt->step() != SQLITE_DONE) logError("update step failed: " + db.errorMessage());
    });
}

void EventLogStore::drain() { queue_.drain(); }

void EventLogStore::drainShared() {
    // The shared_ptr copy keeps the store alive for the whole drain even if resetSharedForTesting
    // clears gShared meanwhile; no store is created when none exists.
    std::shared_ptr<EventLogStore> store;
    {
        std::lock_guard lock(gSharedMutex);
        store = gShared;
    }
    if (store) store->drain();
}

}  // namespace quor::context
