/*
 * Seeds sent_turns from past rewrite inputs in one pass: a select over rewrite_events feeds a
 * prepared insert row by row, keyed through recipientFromWindowTitle, inside one transaction that
 * is committed at the end. Both statements are prepared before the transaction opens, so a prepare
 * failure throws with nothing begun. A failed commit rolls back and throws.
 */
#include "context/sent_turns_backfill.hpp"

#include "context/recipient_key.hpp"
#include "context/sent_turn.hpp"
#include "platform/foundation/sqlite.hpp"

#include <sqlite3.h>

namespace quor::context::SentTurnsBackfill {

namespace {

// Oldest first, so when rows conflict under OR IGNORE, the earliest one is the row kept.
constexpr const char* kSelectInputs =
    "SELECT input_text, recipient, source_app, source_app_bundle_id, timestamp FROM rewrite_events "
    "WHERE recipient IS NOT NULL AND input_text IS NOT NULL AND length(trim(input_text)) > 0 "
    "ORDER BY timestamp ASC;";
// The source column is fixed here; run binds the seven placeholders by position.
constexpr const char* kInsertBackfilled =
    "INSERT OR IGNORE INTO sent_turns (recipient, recipient_display, channel, app_bundle, text, text_hash, "
    "source, observed_at) VALUES (?, ?, ?, ?, ?, ?, 'backfill_input', ?);";

}  // namespace

std::string BackfillError::description() const {
    const char* name = kind_ == Kind::prepareFailed ? "prepareFailed" : "commitFailed";
    return std::string(name) + "(\"" + message_ + "\")";
}

Counts run(const platform::foundation::sqlite::Connection& db) {
    auto select = db.prepare(kSelectInputs);
    if (!select) throw BackfillError::prepareFailed(db.errorMessage());
    auto insert = db.prepare(kInsertBackfilled);
    if (!insert) throw BackfillError::prepareFailed(db.errorMessage());

    db.exec("BEGIN TRANSACTION;");
    Counts counts;
    // Any step result other than SQLITE_ROW, an error included, ends the loop, and the commit
    // still runs.
    while (select->step() == SQLITE_ROW) {
        const auto input = select->columnText(0);
        if (!input) continue;
        const auto recipient = select->columnText(1);
        const auto sourceApp = select->columnText(2);
        const auto bundle = select->columnText(3);
        // A null timestamp is bound as an empty text.
        const std::string timestamp = select->columnText(4).value_or("");
        const auto key = recipientFromWindowTitle(recipient ? std::optional<std::string_view>(*recipient) : std::nullopt,
                                                  sourceApp ? std::optional<std::string_view>(*sourceApp) : std::nullopt);
        if (!key) {
            ++counts.skippedNormalize;
            continue;
        }
        // Resetting and clearing before each row keeps the previous row's values from carrying
        // over.
        insert->reset();
        insert->clearBindings();
        insert->bindText(1, key->key);
        insert->bindText(2, key->display);
        insert->bindText(3, channelRawValue(key->channel));
        insert->bindOptionalText(4, bundle);
        insert->bindText(5, *input);
        insert->bindText(6, textHash(*input));
        insert->bindText(7, timestamp);
        if (insert->step() != SQLITE_DONE) continue;
        // After SQLITE_DONE, zero changes means OR IGNORE dropped the row.
        if (db.changes() < 1) {
            ++counts.skippedDuplicate;
        } else {
            ++counts.inserted;
        }
    }
    // Both statements are reset so that neither is still running when COMMIT executes.
    select->reset();
    insert->reset();
    // A commit that fails leaves nothing stored: say so, so that the next
    // launch tries again, and leave no transaction open behind it.
    if (db.exec("COMMIT;") != SQLITE_OK) {
        // The message is copied before ROLLBACK, which can replace the connection's error message.
        const std::string message = db.errorMessage();
        if (db.inTransaction()) db.exec("ROLLBACK;");
        throw BackfillError::commitFailed(message);
    }
    return counts;
}

}  // namespace quor::context::SentTurnsBackfill
