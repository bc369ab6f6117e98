#include "context/stats_repository.hpp"

#include "engines/model_catalog.hpp"
#include "platform/foundation/sqlite.hpp"
#include "platform/foundation/sqlite_local_date.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace quor::context {

namespace fnd = platform::foundation;
using fnd::sqlite::Connection;

namespace {

constexpr const char* kLifetimeRewrites = "SELECT COUNT(*) FROM rewrite_events WHERE accepted = 1;";
// Local days come from local_date (the date kit's calendar), never from
// SQLite's 'localtime': a row's day and today must follow the same rules.
// The parameter is the first day of the current month.
constexpr const char* kRewritesThisMonth =
    "SELECT COUNT(*) FROM rewrite_events WHERE accepted = 1 "
    "AND local_date(julianday(timestamp)) >= ?;";
constexpr const char* kAppsImproved =
    "SELECT COUNT(DISTINCT COALESCE(source_app_bundle_id, source_app)) FROM rewrite_events "
    "WHERE accepted = 1 AND COALESCE(source_app_bundle_id, source_app) IS NOT NULL;";
constexpr const char* kCharactersFixed =
    "SELECT COALESCE(SUM(ABS(COALESCE(output_len, input_len) - input_len)), 0) FROM rewrite_events "
    "WHERE accepted = 1;";
constexpr const char* kActiveDays =
    "SELECT DISTINCT local_date(julianday(timestamp)) AS d FROM rewrite_events WHERE accepted = 1 "
    "ORDER BY d DESC;";

// The query's one number, with `texts` bound in order; 0 when it fails.
std::int64_t scalarQuery(const Connection& db, const char* sql, const std::vector<std::string>& texts = {}) {
    auto stmt = db.prepare(sql);
    if (!stmt) return 0;
    for (std::size_t i = 0; i < texts.size(); ++i) stmt->bindText(static_cast<int>(i + 1), texts[i]);
    if (stmt->step() != SQLITE_ROW) return 0;
    return stmt->columnInt64(0);
}

// The first day of the current local month, as a day text.
std::string firstDayOfThisMonth() {
    const fnd::YearMonthDay today = fnd::calendar::components(fnd::now());
    return fnd::dayText({today.year, today.month, 1});
}

std::mutex gSharedMutex;
std::unique_ptr<StatsRepository> gShared;

}  // namespace

StatsRepository& StatsRepository::shared() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared) gShared.reset(new StatsRepository());
    return *gShared;
}

void StatsRepository::resetSharedForTesting() {
    std::lock_guard lock(gSharedMutex);
    gShared.reset();
}

StatsRepository::StatsRepository() : dbURL_(engines::applicationSupportFolder() / "events.db") {}

QuorStats StatsRepository::loadStats() const {
    QuorStats stats;
    stats.monthlyResetDate = nextMonthlyResetDate();
    const auto db = Connection::openReadOnly(dbURL_);
    if (!db) return stats;
    // Without it the day queries fail to prepare and give 0, as any failed query does.
    fnd::sqlite::addLocalDateFunction(*db);
    stats.lifetimeRewrites = scalarQuery(*db, kLifetimeRewrites);
    stats.rewritesThisMonth = scalarQuery(*db, kRewritesThisMonth, {firstDayOfThisMonth()});
    stats.appsImproved = scalarQuery(*db, kAppsImproved);
    stats.charactersFixed = scalarQuery(*db, kCharactersFixed);
    stats.timeSavedSeconds = stats.rewritesThisMonth * kSecondsSavedPerRewrite;
    const Streaks streaks = computeStreaks(*db);
    stats.currentStreakDays = streaks.current;
    stats.longestStreakDays = streaks.longest;
    return stats;
}

Streaks computeStreaks(const Connection& db) {
    auto stmt = db.prepare(kActiveDays);
    if (!stmt) return {};
    std::vector<std::string> days;
    while (stmt->step() == SQLITE_ROW) {
        if (auto day = stmt->columnText(0)) days.push_back(std::move(*day));
    }
    return streaksOfActiveDays(days, fnd::now());
}

Streaks streaksOfActiveDays(const std::vector<std::string>& dayTexts, fnd::Date now) {
    // A day text names a calendar day, also one whose midnight a clock
    // change skipped: the calendar gives such a day its first moment.
    std::vector<fnd::Date> active;
    for (const std::string& text : dayTexts) {
        const auto day = fnd::dayFromText(text);
        if (!day) continue;
        if (const auto start = fnd::calendar::date(day->year, day->month, day->day)) active.push_back(*start);
    }
    if (active.empty()) return {};

    const fnd::Date today = fnd::calendar::startOfDay(now);
    std::int64_t current = 0;
    const auto sinceNewest = fnd::calendar::daysBetween(active.front(), today);
    if (sinceNewest && *sinceNewest <= 1) {
        current = 1;
        for (std::size_t i = 1; i < active.size(); ++i) {
            if (fnd::calendar::daysBetween(active[i], active[i - 1]) != 1) break;
            ++current;
        }
    }
    std::int64_t run = 1;
    std::int64_t longest = 1;
    for (std::size_t i = 1; i < active.size(); ++i) {
        if (fnd::calendar::daysBetween(active[i], active[i - 1]) == 1) {
            longest = std::max(longest, ++run);
        } else {
            run = 1;
        }
    }
    return {current, std::max(longest, current)};
}

fnd::Date nextMonthlyResetDate() {
    const fnd::Date now = fnd::now();
    const fnd::Date first = fnd::calendar::startOfMonth(now).value_or(now);
    // A month whose midnight was skipped starts at 01:00; the next month
    // starts at its own first moment, not at the same wall time.
    const auto next = fnd::calendar::addingMonth(first);
    return next ? fnd::calendar::startOfDay(*next) : now;
}

}  // namespace quor::context
