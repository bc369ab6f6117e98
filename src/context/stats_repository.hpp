#pragma once
// The usage statistics of the settings panel, computed on demand from the
// event log's rewrite_events through a short-lived read-only connection of
// their own: each call opens, reads and closes, never writes and never
// creates the file. Only accepted rows count; a reverted row still does.
// Days and months are the user's local calendar days and months.

#include "platform/foundation/date.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quor::platform::foundation::sqlite {
class Connection;
}

namespace quor::context {

struct QuorStats {
    // Accepted rewrites whose local date is in the current month.
    std::int64_t rewritesThisMonth = 0;
    std::int64_t lifetimeRewrites = 0;
    // Distinct applications (bundle identifier, else name) with an accepted rewrite.
    std::int64_t appsImproved = 0;
    // Sum of |output length - input length| over accepted rewrites.
    std::int64_t charactersFixed = 0;
    std::int64_t timeSavedSeconds = 0;
    // Consecutive local days with an accepted rewrite, ending today or yesterday.
    std::int64_t currentStreakDays = 0;
    std::int64_t longestStreakDays = 0;
    // The first moment of the next calendar month.
    platform::foundation::Date monthlyResetDate;

    friend bool operator==(const QuorStats&, const QuorStats&) = default;
};

// Seconds an accepted rewrite of the month is taken to save.
inline constexpr std::int64_t kSecondsSavedPerRewrite = 6;

struct Streaks {
    std::int64_t current = 0;
    std::int64_t longest = 0;
    friend bool operator==(const Streaks&, const Streaks&) = default;
};

class StatsRepository {
public:
    static StatsRepository& shared();
    // Forgets the shared repository, so the next one reads the current home (tests).
    static void resetSharedForTesting();

    // Synchronous on the calling thread. A file that cannot be opened (or does
    // not exist yet) gives zeros with the reset date; a query that fails
    // gives 0 for its figure alone. No logging.
    QuorStats loadStats() const;

    const std::filesystem::path& dbURL() const { return dbURL_; }

private:
    StatsRepository();
    std::filesystem::path dbURL_;
};

// The current and longest streak of local days with an accepted rewrite;
// the connection has local_date (sqlite_local_date.hpp).
Streaks computeStreaks(const platform::foundation::sqlite::Connection& db);
// The same from the active days (local "yyyy-MM-dd" texts, newest first;
// unreadable ones skipped) as of `now`.
Streaks streaksOfActiveDays(const std::vector<std::string>& dayTexts, platform::foundation::Date now);
// The first moment of the month after the current one, in the user's calendar.
platform::foundation::Date nextMonthlyResetDate();

}  // namespace quor::context
