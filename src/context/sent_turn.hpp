#pragma once
// The values of the sent-message part of the event log: one stored message as
// read back, the counts of a batch insert, and the hash under which a message
// is unique per recipient and channel.

#include "platform/foundation/date.hpp"

#include <string>
#include <string_view>

namespace quor::context {

// The source words of stored sent messages.
inline constexpr const char* kSentTurnSourceHarvest = "ax_harvest";
inline constexpr const char* kSentTurnSourceBackfill = "backfill_input";

// One stored sent message, newest first when read in a list.
struct SentTurn {
    std::string text;
    // The 1970 reference date when the stored time is missing or unreadable.
    platform::foundation::Date observedAt;
    // "" when the stored source is missing.
    std::string source;

    friend bool operator==(const SentTurn&, const SentTurn&) = default;
};

// What one batch insert did: rows stored, and rows ignored as duplicates.
struct HarvestResult {
    int insertedSent = 0;
    int dupSent = 0;

    friend bool operator==(const HarvestResult&, const HarvestResult&) = default;
};

// SHA-256 (64 lowercase hex digits) of the text lower-cased and trimmed of
// white space and line breaks, with no Unicode normalisation: texts that
// differ only in letter case or surrounding white space share one hash.
std::string textHash(std::string_view text);

}  // namespace quor::context
