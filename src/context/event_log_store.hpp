#pragma once
// The event log store: the program's history in one SQLite file, events.db in
// the Application Support folder. It owns the only read-write connection to
// that file and the serial queue "com.quor.eventlog" on which every statement
// of that connection runs after opening. It records each rewrite the user was
// shown and acted on, marks rows reverted (or not accepted after all), and
// keeps the user's sent messages per recipient and channel (sent_turn_store.cpp).
//
// Nothing here throws or reports to the user: a failure is one ERROR line
// with SQLite's own message and an empty result, and the store stays usable.
// A file that cannot be opened leaves the store without a connection for the
// life of the process; every operation then returns its empty result quietly.

#include "context/rewrite_event.hpp"
#include "context/sent_turn.hpp"
#include "platform/foundation/date.hpp"
#include "platform/foundation/serial_queue.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor::platform::foundation::sqlite {
class Connection;
}

namespace quor::context {

// Posted on the default notification centre (no object, no user info) after
// each stored row whose `accepted` is true, from the store's queue thread.
inline constexpr const char* quorRewriteAccepted = "quorRewriteAccepted";

// The user default that records a finished one-time backfill of sent_turns.
inline constexpr const char* kSentTurnsBackfillDoneKey = "sentTurnsBackfillV1Done";

class EventLogStore {
public:
    using HarvestResult = context::HarvestResult;

    // The process-wide store. The first call opens (or creates and upgrades)
    // the file synchronously on the calling thread.
    static EventLogStore& shared();
    // Writes what is queued, closes the connection and forgets the shared
    // store, so that the next shared() opens the file of the current home
    // folder again (tests).
    static void resetSharedForTesting();

    ~EventLogStore();
    EventLogStore(const EventLogStore&) = delete;
    EventLogStore& operator=(const EventLogStore&) = delete;

    // Stores one rewrite, synchronously on the queue; the new row's id, or
    // none without a connection or when the insert failed.
    std::optional<std::int64_t> insertRewriteEvent(const RewriteEvent& event);
    // Marks a row as undone within ten seconds. Returns at once; the update
    // runs later on the queue. An unknown id changes nothing.
    void markRewriteReverted(std::int64_t rowID);
    // Marks a stored row as not accepted, for an accept whose text never
    // reached the field. Returns at once; runs later on the queue.
    void markRewriteNotAccepted(std::int64_t rowID);

    // Stores a conversation's sent texts (trimmed; empty ones skipped) for
    // one recipient and channel in one transaction, synchronously on the
    // queue. A text already stored for that pair counts as a duplicate.
    HarvestResult insertHarvestedTurns(const std::string& recipientKey, const std::string& recipientDisplay,
                                       const std::string& channel, const std::optional<std::string>& appBundle,
                                       const std::vector<std::string>& sentTexts,
                                       platform::foundation::Date observedAt);
    // The newest stored messages for one recipient and channel (only of the
    // given source when one is given), newest first, at most `limit`.
    // Synchronous on the queue.
    std::vector<SentTurn> recentSentTurns(const std::string& recipientKey, const std::string& channel, int limit,
                                          const std::optional<std::string>& source = std::nullopt);
    // Seeds sent_turns once from past rewrite inputs that carry a recipient.
    // Returns at once; the work runs on the queue; a finished run sets the
    // user default sentTurnsBackfillV1Done and is never repeated.
    void runSentTurnsBackfillOnce();

    // Waits until every statement queued before the call has run.
    void drain();
    // drain() of the shared store when it exists (it is not opened for this).
    // The program calls it when it terminates, so no queued row is lost.
    static void drainShared();

    const std::filesystem::path& dbURL() const { return dbURL_; }
    // Whether opening gave a connection.
    bool isOpen() const { return db_ != nullptr; }
    platform::foundation::SerialQueue& queue() { return queue_; }

private:
    EventLogStore();
    void openEventLog();
    void markRow(std::int64_t rowID, const char* sql);

    std::weak_ptr<EventLogStore> weakSelf_;
    platform::foundation::SerialQueue queue_{"com.quor.eventlog"};
    std::filesystem::path dbURL_;
    // Absent when opening failed; used only on queue_ after opening.
    std::unique_ptr<platform::foundation::sqlite::Connection> db_;
};

}  // namespace quor::context
