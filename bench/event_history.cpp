/*
 * Builds repeatable synthetic rewrite rows and writes them into events.db. realisticEvent draws
 * one RewriteEvent from a caller's mt19937, insertWith binds it to the fixed INSERT and steps it,
 * and bareInsert wraps that in a prepare and finalize per call. historyIn lets the store create
 * the file and its schema, then fills it through one prepared statement inside one transaction.
 * Because every value comes from the generator in a fixed order, the same seed yields the same
 * rows.
 */
#include "event_history.hpp"

#include "context/event_timestamp.hpp"
#include "platform/foundation/process_info.hpp"

#include <chrono>
#include <iterator>

namespace quor::bench {

namespace {

namespace fnd = platform::foundation;

// How long the generated texts are.
constexpr int kShortestText = 100;
constexpr int kLongestText = 300;
// How many applications the rewrites come from.
constexpr int kApplications = 40;

// Appends space-separated vocabulary words until the text reaches at least `length` characters,
// then cuts it to exactly `length`, so the last word may be clipped: drawing "thanks" then
// "update" for length 10 gives "thanks upd".
std::string words(std::mt19937& random, int length) {
    static const char* const vocabulary[] = {"thanks", "for", "the", "update", "could", "you", "send", "report",
                                             "by", "friday", "meeting", "tomorrow", "sounds", "good", "let", "me",
                                             "know", "if", "that", "works", "please", "review", "draft", "again"};
    std::string text;
    while (static_cast<int>(text.size()) < length) {
        if (!text.empty()) text += ' ';
        text += vocabulary[random() % std::size(vocabulary)];
    }
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The statement has 14 placeholders for 15 columns because reverted_within_10s is fixed at 0 in
// the SQL; insertWith's bind indices 1 to 14 follow this column order.
constexpr const char* kInsert =
    "INSERT INTO rewrite_events (timestamp, input_text, chosen_tone, accepted, source_app, "
    "source_app_bundle_id, reverted_within_10s, detected_languages, input_len, output_len, "
    "detected_register, recipient, recipient_source, recipient_confidence, output_text) "
    "VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?);";

}  // namespace

// The draws happen in a fixed order (input length and words, output length and words, tone,
// accepted, app), so reordering these lines changes the rows a given seed produces.
context::RewriteEvent realisticEvent(std::mt19937& random, fnd::Date when, double acceptedShare) {
    std::uniform_int_distribution<int> length(kShortestText, kLongestText);
    std::uniform_int_distribution<int> app(1, kApplications);
    std::bernoulli_distribution accepted(acceptedShare);
    context::RewriteEvent e;
    e.timestamp = when;
    e.inputText = words(random, length(random));
    e.outputText = words(random, length(random));
    // Taken from the already truncated text, so it matches the output's byte count.
    e.outputLen = static_cast<int>(e.outputText->size());
    e.chosenTone = random() % 2 ? engines::ToneChoice::professional : engines::ToneChoice::friendly;
    e.accepted = accepted(random);
    const int a = app(random);
    // One draw feeds both the name and the bundle id, so they always agree and at most 40 distinct
    // apps appear.
    e.sourceApp = "App " + std::to_string(a);
    e.sourceAppBundleID = "com.example.app" + std::to_string(a);
    e.detectedRegister = "neutral";
    return e;
}

namespace {

// Binds the rewrite's values to the INSERT and runs it.
bool insertWith(sqlite3_stmt* stmt, const context::RewriteEvent& e) {
    // Formatted with the store's own timestamp formatter so the date() calls in the statistics
    // read these rows as they read the store's.
    const std::string timestamp = context::eventTimestampFormatter().string(e.timestamp);
    // SQLITE_TRANSIENT makes SQLite copy each string, which matters because `timestamp` is a local
    // that ends when this function returns.
    sqlite3_bind_text(stmt, 1, timestamp.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, e.inputText.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 3, engines::toneString(*e.chosenTone), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 4, e.accepted ? 1 : 0);
    sqlite3_bind_text(stmt, 5, e.sourceApp->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 6, e.sourceAppBundleID->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 7, "[\"en\"]", -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 8, static_cast<int>(e.inputText.size()));
    sqlite3_bind_int(stmt, 9, *e.outputLen);
    sqlite3_bind_text(stmt, 10, e.detectedRegister->c_str(), -1, SQLITE_TRANSIENT);
    // recipient, recipient_source and recipient_confidence are left NULL.
    for (int i = 11; i <= 13; ++i) sqlite3_bind_null(stmt, i);
    sqlite3_bind_text(stmt, 14, e.outputText->c_str(), -1, SQLITE_TRANSIENT);
    // The statement is not reset here; a caller that reuses it must reset it before the next step,
    // as historyIn does.
    return sqlite3_step(stmt) == SQLITE_DONE;
}

}  // namespace

// The statement is prepared on every call, so each insert also pays for parsing; a failed prepare
// returns false without stepping.
bool bareInsert(sqlite3* db, const context::RewriteEvent& e) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr) != SQLITE_OK) return false;
    const bool done = insertWith(stmt, e);
    sqlite3_finalize(stmt);
    return done;
}

std::filesystem::path historyIn(const std::filesystem::path& home, int rows, int days, double acceptedShare) {
    // Removing the folder first guarantees the store creates a brand-new file.
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    fnd::ProcessInfo::shared().setEnvironmentOverride("HOME", home.string());
    // The store makes the file with its schema; the rows go in directly.
    context::EventLogStore::resetSharedForTesting();
    const std::filesystem::path file = context::EventLogStore::shared().dbURL();
    context::EventLogStore::resetSharedForTesting();

    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, "unix");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr);
    // Seeded with the row count, so the same count gives the same texts and choices.
    std::mt19937 random(static_cast<unsigned>(rows));
    const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * days);
    // The first row lies `days` before now and each later row one equal step after the previous.
    const auto step = std::chrono::hours(24 * days) / rows;
    // One transaction, so all rows are committed together rather than one write per row.
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < rows; ++i) {
        const fnd::Date when(std::chrono::duration_cast<fnd::Duration>((start + step * i).time_since_epoch()));
        insertWith(stmt, realisticEvent(random, when, acceptedShare));
        // Resetting lets the same prepared statement step again; the next call's bindings
        // overwrite the previous ones.
        sqlite3_reset(stmt);
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return file;
}

}  // namespace quor::bench
