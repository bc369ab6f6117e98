#pragma once
// The one-time seeding of sent_turns from the texts the user rewrote in the
// past: each rewrite_events row that names a recipient becomes a sent message
// of that recipient (source "backfill_input"), keyed as the live harvest keys
// them. Runs on the event log's queue, on its connection.

#include <exception>
#include <string>

namespace quor::platform::foundation::sqlite {
class Connection;
}

namespace quor::context::SentTurnsBackfill {

// Why a run stopped without storing anything.
class BackfillError : public std::exception {
public:
    enum class Kind {
        prepareFailed,  // a statement could not be prepared
        commitFailed,   // the transaction could not be committed (rolled back)
    };

    static BackfillError prepareFailed(std::string message) { return {Kind::prepareFailed, std::move(message)}; }
    static BackfillError commitFailed(std::string message) { return {Kind::commitFailed, std::move(message)}; }

    Kind kind() const { return kind_; }
    // SQLite's message.
    const std::string& message() const { return message_; }
    // The case with its message: prepareFailed("no such table: rewrite_events").
    std::string description() const;
    const char* what() const noexcept override { return message_.c_str(); }

private:
    BackfillError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

struct Counts {
    int inserted = 0;
    // Rows whose recipient gives no key (an application name, an empty name).
    int skippedNormalize = 0;
    // Rows whose text the recipient already has.
    int skippedDuplicate = 0;

    friend bool operator==(const Counts&, const Counts&) = default;
};

// Copies every qualifying row, oldest first, in one transaction. Throws
// BackfillError; a failed row is skipped and counted nowhere.
Counts run(const platform::foundation::sqlite::Connection& db);

}  // namespace quor::context::SentTurnsBackfill
