// The sent-message operations of the event log store: batch insert, the
// newest messages of a recipient, and the one-time backfill.

#include "context/event_log_store.hpp"
#include "context/event_timestamp.hpp"
#include "context/sent_turns_backfill.hpp"
#include "core/logger.hpp"
#include "platform/foundation/crypto.hpp"
#include "platform/foundation/sqlite.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <sqlite3.h>

namespace quor::context {

namespace fnd = platform::foundation;
using fnd::sqlite::Connection;

namespace {

constexpr const char* kInsertHarvested =
    "INSERT OR IGNORE INTO sent_turns (recipient, recipient_display, channel, app_bundle, text, text_hash, "
    "source, observed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?);";
// One harvest stores a conversation's messages oldest first under one
// observed_at, so among equal times the later row is the newer message.
constexpr const char* kRecentSentTurns =
    "SELECT text, observed_at, source FROM sent_turns WHERE recipient = ? AND channel = ? "
    "ORDER BY observed_at DESC, id DESC LIMIT ?;";
constexpr const char* kRecentSentTurnsOfSource =
    "SELECT text, observed_at, source FROM sent_turns WHERE recipient = ? AND channel = ? AND source = ? "
    "ORDER BY observed_at DESC, id DESC LIMIT ?;";

void logError(const std::string& message) { core::appLog("ERROR", "EventLogStore: " + message); }

std::string trimmed(std::string_view text) {
    return fnd::text::trimming(text, fnd::text::CharacterSet::whitespacesAndNewlines());
}

}  // namespace

std::string textHash(std::string_view text) { return fnd::sha256Hex(trimmed(fnd::text::lowercased(text))); }

EventLogStore::HarvestResult EventLogStore::insertHarvestedTurns(const std::string& recipientKey,
                                                                 const std::string& recipientDisplay,
                                                                 const std::string& channel,
                                                                 const std::optional<std::string>& appBundle,
                                                                 const std::vector<std::string>& sentTexts,
                                                                 fnd::Date observedAt) {
    HarvestResult result;
    queue_.sync([&] {
        if (!db_) return;
        const Connection& db = *db_;
        const std::string observed = eventTimestampFormatter().string(observedAt);
        db.exec("BEGIN TRANSACTION;");
        if (auto stmt = db.prepare(kInsertHarvested)) {
            for (const std::string& sent : sentTexts) {
                const std::string text = trimmed(sent);
                if (text.empty()) continue;
                stmt->reset();
                stmt->clearBindings();
                stmt->bindText(1, recipientKey);
                stmt->bindText(2, recipientDisplay);
                stmt->bindText(3, channel);
                stmt->bindOptionalText(4, appBundle);
                stmt->bindText(5, text);
                stmt->bindText(6, textHash(text));
                stmt->bindText(7, kSentTurnSourceHarvest);
                stmt->bindText(8, observed);
                if (stmt->step() != SQLITE_DONE) {
                    logError("harvest insert step (sent_turns) failed: " + db.errorMessage());
                    continue;
                }
                if (db.changes() < 1) {
                    ++result.dupSent;
                } else {
                    ++result.insertedSent;
                }
            }
        } else {
            logError("prepare harvest insert (sent_turns) failed: " + db.errorMessage());
        }
        // A failed commit stores none of the batch; an open transaction left
        // behind would swallow every later row of the connection.
        if (db.exec("COMMIT;") != SQLITE_OK) {
            logError("harvest commit (sent_turns) failed: " + db.errorMessage());
            if (db.inTransaction()) db.exec("ROLLBACK;");
            result = HarvestResult{};
        }
    });
    return result;
}

std::vector<SentTurn> EventLogStore::recentSentTurns(const std::string& recipientKey, const std::string& channel,
                                                     int limit, const std::optional<std::string>& source) {
    std::vector<SentTurn> turns;
    queue_.sync([&] {
        if (!db_) return;
        const Connection& db = *db_;
        auto stmt = db.prepare(source ? kRecentSentTurnsOfSource : kRecentSentTurns);
        if (!stmt) {
            logError("prepare recentSentTurns failed: " + db.errorMessage());
            return;
        }
        int index = 1;
        stmt->bindText(index++, recipientKey);
        stmt->bindText(index++, channel);
        if (source) stmt->bindText(index++, *source);
        stmt->bindInt(index, static_cast<std::int32_t>(limit));
        while (stmt->step() == SQLITE_ROW) {
            auto text = stmt->columnText(0);
            if (!text) continue;
            SentTurn turn;
            turn.text = std::move(*text);
            const auto observed = stmt->columnText(1);
            turn.observedAt = (observed ? eventTimestampFormatter().date(*observed) : std::nullopt)
                                  .value_or(fnd::kReferenceDate1970);
            turn.source = stmt->columnText(2).value_or("");
            turns.push_back(std::move(turn));
        }
    });
    return turns;
}

void EventLogStore::runSentTurnsBackfillOnce() {
    if (fnd::UserDefaults::standard().boolForKey(kSentTurnsBackfillDoneKey)) return;
    queue_.async([weak = weakSelf_] {
        const auto self = weak.lock();
        if (!self || !self->db_) return;
        try {
            const auto counts = SentTurnsBackfill::run(*self->db_);
            fnd::UserDefaults::standard().setBool(kSentTurnsBackfillDoneKey, true);
            core::appLog("INFO", "EventLogStore: sent_turns backfill done \u2014 inserted=" +
                                     std::to_string(counts.inserted) +
                                     " skippedNormalize=" + std::to_string(counts.skippedNormalize) +
                                     " skippedDuplicate=" + std::to_string(counts.skippedDuplicate));
        } catch (const SentTurnsBackfill::BackfillError& error) {
            logError("sent_turns backfill failed: " + error.description());
        }
    });
}

}  // namespace quor::context
