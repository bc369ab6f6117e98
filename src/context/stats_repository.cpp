#include "context/stats_repository.hpp"

#include "engines/model_catalog.hpp"
#include "platform/foundation/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace quor::context {

namespace fnd = platform::foundation;
using fnd::sqlite::Connection;

namespace {

constexpr const char* kLifetimeRewrites = "SELECT COUNT(*) FROM rewrite_events WHERE accepted = 1;";
constexpr const char* kRewritesThisMonth =
    "SELECT COUNT(*) FROM rewrite_events WHERE accepted = 1 "
    "AND date(timestamp, 'localtime') >= date('now', 'localtime', 'start of month');";
constexpr const char* kAppsImproved =
    "SELECT COUNT(DISTINCT COALESCE(source_app_bundle_id, source_app)) FROM rewrite_events "
    "WHERE accepted = 1 AND COALESCE(source_app_bundle_id, source_app) IS NOT NULL;";
constexpr const char* kCharactersFixed =
    "SELECT COALESCE(SUM(ABS(COALESCE(output_len, input_len) - input_len)), 0) FROM rewrite_events "
    "WHERE accepted = 1;";
constexpr const char* kActiveDays =
    "SELECT DISTINCT date(timestamp, 'localtime') AS d FROM rewrite_events WHERE accepted = 1 ORDER BY d DESC;";

std::int64_t scalarQuery(const Connection& db, const char* sql) {
    auto stmt = db.prepare(sql);
    if (!stmt || stmt->step() != SQLITE_ROW) return 0;
    return stmt->columnInt64(0);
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
    stats.lifetimeRewrites = scalarQuery(*db, kLifetimeRewrites);
    stats.rewritesThisMonth = scalarQuery(*db, kRewritesThisMonth);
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
    const fnd::DateFormatter dayFormat("yyyy-MM-dd");
    std::vector<fnd::Date> active;
    for (const std::string& text : dayTexts) {
        if (const auto day = dayFormat.date(text)) active.push_back(fnd::calendar::startOfDay(*day));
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
    return fnd::calendar::addingMonth(first).value_or(now);
}

}  // namespace quor::context
