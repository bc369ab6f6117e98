// Usage statistics on a real file and the manual clock, in the time zones
// where local days and UTC dates part.

#include "event_log_fixture.hpp"

#include "platform/foundation/date.hpp"
#include "support/clock_change_zones.hpp"

#include <array>

namespace quor::context::testing {
namespace {

namespace cal = fnd::calendar;

// Each helper goes through the shared singletons: setNow moves the manual wall clock, logAccepted
// writes one rewrite stamped at a chosen moment, and load reads the figures back through the
// shared repository.
class StatsRepositoryTest : public EventLogTest {
protected:
    // A local time of day on a local date.
    static fnd::Date local(int y, int m, int d, int hour = 12, int minute = 0, int second = 0, int ms = 0) {
        // cal::date returns an optional that is dereferenced unchecked, so callers must name a
        // moment the calendar can build in the active zone.
        return *cal::date(y, m, d, hour, minute, second, ms);
    }
    void setNow(fnd::Date date) { env.clock().setWallTime(date.time_since_epoch()); }
    std::optional<std::int64_t> logAccepted(fnd::Date when, bool accepted = true) {
        RewriteEvent e = rewrite("a rewritten text", accepted);
        // The stored row's day comes from when, not from the clock.
        e.timestamp = when;
        return EventLogStore::shared().insertRewriteEvent(e);
    }
    // Starts again from no file at all.
    void freshFile() {
        EventLogStore::resetSharedForTesting();
        // Removing the whole directory also takes any file kept beside the database, such as the
        // write-ahead log.
        std::filesystem::remove_all(dbPath().parent_path());
    }
    static QuorStats load() { return StatsRepository::shared().loadStats(); }
};

TEST_F(StatsRepositoryTest, StreaksCountConsecutiveLocalDaysEndingTodayOrYesterday) {
    fnd::ScopedTimeZone zone("America/New_York");
    struct Case {
        const char* name;
        std::vector<int> daysAgo;
        std::int64_t current;
        std::int64_t longest;
    };
    // Streaks count distinct local days: {0, 1, 5} gives a run of two ending today, so current 2
    // and longest 2; {2, 3} ends the day before yesterday, so current drops to 0 while longest
    // stays 2; {1, 2, 3} ends yesterday and still counts as current.
    const Case cases[] = {
        {"no accepted rewrite", {}, 0, 0},
        {"today, yesterday and five days ago", {0, 1, 5}, 2, 2},
        {"only until the day before yesterday", {2, 3}, 0, 2},
        {"today alone", {0}, 1, 1},
        {"a run ending yesterday", {1, 2, 3}, 3, 3},
        {"an older run longer than today's", {0, 6, 7, 8, 9, 10}, 1, 5},
        {"several rewrites on one day", {0, 0, 1, 1}, 2, 2},
        {"across the month's end", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 16, 16},
    };
    // At 15:00, steps of whole 24 hours stay mid-afternoon even across an hour's clock change, so
    // each one lands on the intended local day.
    const fnd::Date today = local(2026, 3, 10, 15);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshFile();
        setNow(today);
        EventLogStore::shared();
        for (int ago : c.daysAgo) logAccepted(today - std::chrono::hours(24 * ago));
        // An unaccepted row must join no streak: in the first case both figures stay zero though
        // the file holds a row.
        logAccepted(today - std::chrono::hours(24 * 30), false);  // a dismissal far back
        const QuorStats stats = load();
        EXPECT_EQ(stats.currentStreakDays, c.current);
        EXPECT_EQ(stats.longestStreakDays, c.longest);
    }
}

TEST_F(StatsRepositoryTest, DaysAreLocalDaysWhereverTheUserIs) {
    struct Case {
        const char* zone;
        // Two rewrites around a local midnight, or on days around a clock change.
        std::vector<std::array<int, 6>> rewrites;  // month, day, hour, minute, second, ms
        std::array<int, 3> now;                    // month, day, hour
        std::int64_t current;
    };
    // Auckland and Kolkata put rewrites a millisecond before and exactly at local midnight, which
    // are two local days. In October, 02:30 on the middle Berlin day stays on that day whichever
    // instance of it is meant.
    const Case cases[] = {
        {"Pacific/Auckland", {{3, 9, 23, 59, 59, 999}, {3, 10, 0, 0, 0, 0}}, {3, 10, 9}, 2},
        {"Asia/Kolkata", {{3, 9, 23, 59, 59, 999}, {3, 10, 0, 0, 0, 0}}, {3, 10, 9}, 2},
        {"Europe/Berlin", {{3, 28, 23, 30, 0, 0}, {3, 29, 23, 30, 0, 0}, {3, 30, 0, 30, 0, 0}}, {3, 30, 15}, 3},
        {"Europe/Berlin", {{10, 24, 12, 0, 0, 0}, {10, 25, 2, 30, 0, 0}, {10, 26, 12, 0, 0, 0}}, {10, 26, 15}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        fnd::ScopedTimeZone zone(c.zone);
        freshFile();
        setNow(local(2026, c.now[0], c.now[1], c.now[2]));
        EventLogStore::shared();
        for (const auto& r : c.rewrites) logAccepted(local(2026, r[0], r[1], r[2], r[3], r[4], r[5]));
        EXPECT_EQ(load().currentStreakDays, c.current);
        // c.zone is a C string; wrapping it compares text, not pointers.
        if (std::string(c.zone) == "Pacific/Auckland") {
            // Both rows around Auckland's midnight fall on one UTC date.
            EXPECT_EQ(scalar("SELECT COUNT(DISTINCT substr(timestamp, 1, 10)) FROM rewrite_events;"), "1");
        }
    }
}

TEST_F(StatsRepositoryTest, ADayWhoseMidnightWasSkippedIsStillADay) {
    for (const quor::testing::ZoneDay& z : quor::testing::kSkippedMidnightDays) {
        SCOPED_TRACE(z.zone);
        fnd::ScopedTimeZone zone(z.zone);
        const fnd::Date day = local(z.year, z.month, z.day);
        // Noon is taken from each neighbour's own start of day, and the assertion checks that the
        // three moments lie on consecutive local days.
        const fnd::Date dayBefore = cal::startOfDay(day - std::chrono::hours(24)) + std::chrono::hours(12);
        const fnd::Date dayAfter = cal::startOfDay(day + std::chrono::hours(24)) + std::chrono::hours(12);
        ASSERT_EQ(cal::daysBetween(dayBefore, dayAfter), 2);

        // Rewrites on the day before, the day and the day after.
        freshFile();
        setNow(dayAfter + std::chrono::hours(3));
        for (fnd::Date when : {dayBefore, day, dayAfter}) logAccepted(when);
        QuorStats stats = load();
        EXPECT_EQ(stats.currentStreakDays, 3);
        EXPECT_EQ(stats.longestStreakDays, 3);

        // Rewrites on that day alone.
        freshFile();
        // Now the skipped-midnight day itself is today: one streak day and one rewrite this month.
        setNow(day + std::chrono::hours(3));
        logAccepted(day);
        stats = load();
        EXPECT_EQ(stats.currentStreakDays, 1);
        EXPECT_EQ(stats.longestStreakDays, 1);
        EXPECT_EQ(stats.rewritesThisMonth, 1);

        // The next month starts at its own first moment, whatever time this
        // month's first day started at.
        const int nextMonth = z.month % 12 + 1;
        const int nextYear = z.year + (z.month == 12 ? 1 : 0);
        EXPECT_EQ(stats.monthlyResetDate, *cal::date(nextYear, nextMonth, 1));
        // A millisecond before the reset must still be in z.month, so the reset is the next
        // month's very first moment.
        EXPECT_EQ(cal::components(stats.monthlyResetDate - std::chrono::milliseconds(1)).month, z.month);
    }
}

TEST_F(StatsRepositoryTest, ActiveDaysAreReadAsCalendarDaysAndUnreadableOnesSkipped) {
    fnd::ScopedTimeZone zone("America/Havana");
    const fnd::Date now = local(2024, 3, 11, 15);
    struct Case {
        const char* name;
        std::vector<std::string> days;  // newest first
        Streaks streaks;
    };
    // Texts must look like 2024-03-11 and name a real date. Unreadable ones are skipped, leaving
    // 11 and 10 March for a run of 2. With 30 February skipped, 29 February is not adjacent to 11
    // March, so both runs are 1.
    const Case cases[] = {
        {"three days around the skipped midnight", {"2024-03-11", "2024-03-10", "2024-03-09"}, {3, 3}},
        {"the skipped midnight's day as yesterday", {"2024-03-10"}, {1, 1}},
        {"unreadable texts between them", {"2024-03-11", "", "garbage", "2024-3-10", "2024-03-10"}, {2, 2}},
        {"a date no calendar has", {"2024-03-11", "2024-02-30", "2024-02-29"}, {1, 1}},
        {"nothing readable", {"20240311", "2024-03-11T00:00"}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(streaksOfActiveDays(c.days, now), c.streaks);
    }
}

TEST_F(StatsRepositoryTest, RowsAndTodayUseTheSameTimeZoneRules) {
    // Cairo kept summer time again from 2023; a rule set that knows it and
    // one that does not put 23:30 on different days. Whichever rules the
    // program uses, a row's day and today must come from the same ones.
    fnd::ScopedTimeZone zone("Africa/Cairo");
    setNow(local(2024, 7, 15, 15));
    logAccepted(local(2024, 6, 30, 23, 30));
    logAccepted(local(2024, 7, 14, 23, 30));
    logAccepted(local(2024, 7, 15, 12));
    const QuorStats stats = load();
    // The 30 June row falls outside July and outside the streak; 14 and 15 July make the run of 2.
    EXPECT_EQ(stats.rewritesThisMonth, 2);
    EXPECT_EQ(stats.currentStreakDays, 2);
    EXPECT_EQ(stats.longestStreakDays, 2);
}

TEST_F(StatsRepositoryTest, TheMonthStartsAtLocalMidnightOnTheFirst) {
    fnd::ScopedTimeZone zone("Asia/Kolkata");
    setNow(local(2026, 6, 15));
    // Exactly midnight on 1 June counts in June; a millisecond earlier counts only toward
    // lifetime.
    logAccepted(local(2026, 6, 1, 0, 0, 0, 0));
    logAccepted(local(2026, 5, 31, 23, 59, 59, 999));
    const QuorStats stats = load();
    EXPECT_EQ(stats.rewritesThisMonth, 1);
    EXPECT_EQ(stats.lifetimeRewrites, 2);
    EXPECT_EQ(stats.timeSavedSeconds, 6);
    EXPECT_EQ(stats.monthlyResetDate, local(2026, 7, 1, 0));
}

TEST_F(StatsRepositoryTest, OnlyAcceptedRewritesMakeTheFigures) {
    fnd::ScopedTimeZone zone("Europe/Berlin");
    setNow(local(2026, 5, 20));
    auto& store = EventLogStore::shared();
    RewriteEvent a = rewrite(std::string(40, 'x'));
    a.outputLen = 25;
    a.sourceAppBundleID = "com.tinyspeck.slackmacgap";
    RewriteEvent b = a;
    b.outputLen = std::nullopt;
    RewriteEvent byName = rewrite("short");
    byName.sourceAppBundleID = std::nullopt;
    byName.sourceApp = "Some Editor";
    byName.outputLen = 8;
    RewriteEvent dismissed = rewrite(std::string(100, 'y'), false);
    dismissed.outputLen = 1;
    dismissed.sourceAppBundleID = "com.other.app";
    RewriteEvent nowhere = rewrite("hi");
    nowhere.sourceApp = std::nullopt;
    nowhere.sourceAppBundleID = std::nullopt;
    nowhere.outputLen = 2;
    // ASSERT stops the test if any insert yields no value, since the figures below assume all five
    // rows are in the file.
    for (const RewriteEvent* e : {&a, &b, &byName, &dismissed, &nowhere}) ASSERT_TRUE(store.insertRewriteEvent(*e));
    // A reverted row still counts.
    store.markRewriteReverted(1);
    store.drain();

    const QuorStats stats = load();
    // There are four accepted rows: a, b, byName and nowhere. Apps count distinct sources: a and b
    // share one bundle ID, byName counts by its app name, and nowhere has neither, giving 2.
    // Characters fixed is the gap between input and output length in either direction: 40 to 25
    // gives 15, 5 to 8 gives 3, and 2 to 2 gives 0. b, without an output length, gives 0.
    EXPECT_EQ(stats.lifetimeRewrites, 4);
    EXPECT_EQ(stats.rewritesThisMonth, 4);
    EXPECT_EQ(stats.appsImproved, 2);
    EXPECT_EQ(stats.charactersFixed, 15 + 0 + 3 + 0);
    EXPECT_EQ(stats.timeSavedSeconds, 24);
    EXPECT_EQ(stats.currentStreakDays, 1);
    // Rows still in the write-ahead log count.
    EXPECT_GT(std::filesystem::file_size(dbPath().string() + "-wal"), 0u);
}

TEST_F(StatsRepositoryTest, WithoutAFileEveryFigureIsZeroAndNoFileIsMade) {
    fnd::ScopedTimeZone zone("UTC");
    // At the last millisecond of 2026 the reset date rolls into 2027, and loading must not create
    // the file.
    setNow(local(2026, 12, 31, 23, 59, 59, 999));
    const QuorStats stats = load();
    QuorStats zeros;
    zeros.monthlyResetDate = local(2027, 1, 1, 0);
    EXPECT_EQ(stats, zeros);
    EXPECT_FALSE(std::filesystem::exists(dbPath()));
}

TEST_F(StatsRepositoryTest, TheResetDateIsTheFirstOfTheNextMonth) {
    fnd::ScopedTimeZone zone("America/Los_Angeles");
    struct Case {
        std::array<int, 3> now;
        std::array<int, 3> reset;
    };
    const Case cases[] = {
        {{2026, 1, 31}, {2026, 2, 1}},
        {{2026, 12, 15}, {2027, 1, 1}},
        {{2026, 3, 1}, {2026, 4, 1}},
        {{2026, 10, 31}, {2026, 11, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.now[1]) + "/" + std::to_string(c.now[2]));
        // At 18:00 in Los Angeles the UTC date is already the next day, so taking months in UTC
        // would turn 31 January into a reset of 1 March.
        setNow(local(c.now[0], c.now[1], c.now[2], 18));
        EXPECT_EQ(nextMonthlyResetDate(), local(c.reset[0], c.reset[1], c.reset[2], 0));
    }
}

}  // namespace
}  // namespace quor::context::testing
