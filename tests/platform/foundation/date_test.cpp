// The date kit: the process time zone, the user's calendar across clock
// changes, and strict fixed-pattern formatting.

#include "platform/foundation/date.hpp"
#include "support/clock_change_zones.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace quor::platform::foundation {
namespace {

TEST(ProcessTimeZone, AScopedZoneAppliesToBothLibrariesAndIsPutBack) {
    const std::string before = processTimeZoneName();
    {
        ScopedTimeZone zone("Asia/Kolkata");
        EXPECT_EQ(processTimeZoneName(), "Asia/Kolkata");
        EXPECT_STREQ(std::getenv("TZ"), "Asia/Kolkata");
        // The C library's local time (SQLite's 'localtime') is 5:30 ahead.
        std::time_t t = 0;
        std::tm tm{};
        localtime_r(&t, &tm);
        EXPECT_EQ(tm.tm_hour * 60 + tm.tm_min, 5 * 60 + 30);
        EXPECT_EQ(calendar::components(Date{}), (YearMonthDay{1970, 1, 1}));
    }
    EXPECT_EQ(processTimeZoneName(), before);
}

TEST(TimeZone, ANameNoZoneHasIsUTCAndTheProcessZoneIsAskedForByName) {
    ScopedTimeZone machine("Asia/Tokyo");
    EXPECT_EQ(TimeZone::process().identifier(), "Asia/Tokyo");
    EXPECT_EQ(TimeZone::named("Europe/Berlin").identifier(), "Europe/Berlin");
    // Names that are paths never reach the file system.
    for (const char* name : {"", "W. Europe Standard Time", "Not/AZone", "../../../etc/localtime", "/etc/localtime",
                             "Europe/../Europe/Berlin"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(TimeZone::named(name), TimeZone::utc());
        // The formatter and the calendar agree on it.
        EXPECT_EQ(DateFormatter("yyyy-MM-dd HH:mm", TimeZone::named(name)).string(Date{}), "1970-01-01 00:00");
        EXPECT_EQ(ZonedCalendar(TimeZone::named(name)).startOfDay(Date{} + std::chrono::hours(23)), Date{});
    }
}

// The C library reads the system's time-zone files, as SQLite's
// 'localtime' does; the date kit must give every moment the same local wall
// time, also in zones whose rules changed after ICU's own data was made
// (Cairo has kept summer time again since 2023).
TEST(TimeZoneRules, TheDateKitAndTheCLibraryAgreeOnEveryLocalTime) {
    std::vector<quor::testing::ZoneDay> days(std::begin(quor::testing::kSkippedMidnightDays),
                                             std::end(quor::testing::kSkippedMidnightDays));
    days.push_back({"Africa/Cairo", 2024, 4, 26});   // summer time from 00:00
    days.push_back({"Africa/Cairo", 2024, 10, 31});  // and back at 24:00
    days.push_back({"Africa/Cairo", 2024, 7, 15});
    days.push_back({"America/Asuncion", 2024, 10, 6});  // summer time for good since October 2024
    for (const quor::testing::ZoneDay& z : days) {
        SCOPED_TRACE(std::string(z.zone) + " " + std::to_string(z.month) + "/" + std::to_string(z.day));
        ScopedTimeZone zone(z.zone);
        const DateFormatter wall("yyyy-MM-dd HH:mm", TimeZone::process());
        const DateFormatter named("yyyy-MM-dd HH:mm", TimeZone::named(z.zone));
        const ZonedCalendar cal(TimeZone::named(z.zone));
        std::tm noonUTC{};
        noonUTC.tm_year = z.year - 1900;
        noonUTC.tm_mon = z.month - 1;
        noonUTC.tm_mday = z.day;
        noonUTC.tm_hour = 12;
        const std::time_t middle = timegm(&noonUTC);
        for (std::time_t t = middle - 2 * 86400; t <= middle + 2 * 86400; t += 15 * 60) {
            std::tm local{};
            localtime_r(&t, &local);
            char expected[32];
            std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M", &local);
            const Date date = dateFromSeconds(static_cast<double>(t));
            ASSERT_EQ(wall.string(date), expected) << t;
            ASSERT_EQ(named.string(date), expected) << t;
            const YearMonthDay day{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
            ASSERT_EQ(calendar::components(date), day) << t;
            ASSERT_EQ(cal.components(date), day) << t;
        }
    }
}

TEST(UserCalendar, DaysAndMonthsFollowTheLocalCalendarAcrossClockChanges) {
    ScopedTimeZone zone("Europe/Berlin");
    // 29 March 2026 has 23 hours, 25 October 25.
    const Date springDay = *calendar::date(2026, 3, 29);
    EXPECT_EQ(*calendar::date(2026, 3, 30) - springDay, std::chrono::hours(23));
    EXPECT_EQ(*calendar::date(2026, 10, 26) - *calendar::date(2026, 10, 25), std::chrono::hours(25));
    EXPECT_EQ(calendar::startOfDay(*calendar::date(2026, 3, 29, 23, 30)), springDay);
    EXPECT_EQ(calendar::daysBetween(*calendar::date(2026, 3, 28, 23, 59), *calendar::date(2026, 3, 30, 0, 1)), 2);
    EXPECT_EQ(calendar::daysBetween(*calendar::date(2026, 3, 30), *calendar::date(2026, 3, 28)), -2);
    // 02:30 did not exist that night: the calendar moves it past the gap.
    EXPECT_EQ(calendar::components(*calendar::date(2026, 3, 29, 2, 30)), (YearMonthDay{2026, 3, 29}));

    struct Case {
        YearMonthDay from;
        YearMonthDay monthLater;
    };
    const Case cases[] = {
        {{2026, 1, 31}, {2026, 2, 28}},
        {{2028, 1, 31}, {2028, 2, 29}},
        {{2026, 12, 1}, {2027, 1, 1}},
        {{2026, 3, 1}, {2026, 4, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from.month) + "/" + std::to_string(c.from.day));
        const Date from = *calendar::date(c.from.year, c.from.month, c.from.day);
        EXPECT_EQ(calendar::components(*calendar::addingMonth(from)), c.monthLater);
        EXPECT_EQ(*calendar::startOfMonth(from), *calendar::date(c.from.year, c.from.month, 1));
    }
    EXPECT_EQ(calendar::date(2026, 2, 30), std::nullopt);
    EXPECT_EQ(calendar::date(2026, 13, 1), std::nullopt);
}

TEST(DateFormatter, ParsesOnlyTheTextItWouldWrite) {
    const DateFormatter iso("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'", TimeZone::utc());
    const Date date = Date(std::chrono::seconds(1'780'000'000) + std::chrono::microseconds(123'999));
    EXPECT_EQ(iso.string(date), "2026-05-28T20:26:40.123Z");
    EXPECT_EQ(iso.date("2026-05-28T20:26:40.123Z"), Date(std::chrono::milliseconds(1'780'000'000'123)));
    for (const char* text : {"2026-05-28T20:26:40Z", "2026-05-28T20:26:40.12Z", "2026-5-28T20:26:40.123Z",
                             "2026-05-28T20:26:40.123Z ", "2026-02-30T00:00:00.000Z", "", "garbage",
                             // before and after what a date holds
                             "1600-01-01T00:00:00.000Z", "3000-01-01T00:00:00.000Z"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(iso.date(text), std::nullopt);
    }

    ScopedTimeZone zone("Pacific/Auckland");
    const DateFormatter day("yyyy-MM-dd", TimeZone::process());
    EXPECT_EQ(day.timeZone().identifier(), "Pacific/Auckland");
    EXPECT_EQ(day.date("2026-03-10"), calendar::date(2026, 3, 10));
    EXPECT_EQ(day.date("2026-3-10"), std::nullopt);
    EXPECT_EQ(day.string(*calendar::date(2026, 3, 10, 23, 59)), "2026-03-10");
    // Calendar arithmetic past what a date holds stays at its end, never wraps around.
    EXPECT_EQ(calendar::date(3000, 1, 1), Date(Duration::max()));
    EXPECT_EQ(calendar::date(1600, 1, 1), Date(Duration::min()));
}

TEST(DateFormatter, AWallTimeThatAClockChangeSkippedMovesForwardByTheGap) {
    for (const quor::testing::ZoneDay& z : quor::testing::kSkippedMidnightDays) {
        SCOPED_TRACE(z.zone);
        const TimeZone zone = TimeZone::named(z.zone);
        const DateFormatter wall("yyyy-MM-dd'T'HH:mm:ss", zone);
        char day[16];
        std::snprintf(day, sizeof day, "%04d-%02d-%02d", z.year, z.month, z.day);
        const std::string text = std::string(day) + "T00:30:00";
        // Every zone of the table skips one hour at midnight, so 00:30 is half
        // an hour after the day's first moment there as where nothing skips.
        const Date firstMoment = ZonedCalendar(zone).startOfDay(*wall.date(std::string(day) + "T12:00:00"));
        EXPECT_EQ(wall.date(text), firstMoment + std::chrono::minutes(30));
        for (const std::string& bad : {std::string(day) + "T24:30:00", std::string(day) + "T00:60:00",
                                       std::string(day) + "T0:30:00", std::string(day) + "T00:30:00 ",
                                       std::string(day) + "T00:30", std::string(day, 8) + "32T00:30:00"}) {
            SCOPED_TRACE(bad);
            EXPECT_EQ(wall.date(bad), std::nullopt);
        }
        // A text that names its own offset is read by it or not at all.
        const DateFormatter offset("yyyy-MM-dd'T'HH:mm:ssXXX", zone);
        EXPECT_EQ(offset.date(text + "Z"), std::nullopt);

        ScopedTimeZone process(z.zone);
        EXPECT_EQ(DateFormatter("yyyy-MM-dd'T'HH:mm:ss", TimeZone::process()).date(text),
                  firstMoment + std::chrono::minutes(30));
    }
}

}  // namespace
}  // namespace quor::platform::foundation

namespace quor::platform::foundation {
namespace {

TEST(ZonedCalendar, SetHourMovesPastASkippedHourAndTakesTheFirstOfARepeatedOne) {
    const ZonedCalendar berlin(TimeZone::named("Europe/Berlin"));
    const DateFormatter utc("yyyy-MM-dd HH:mm", TimeZone::utc());
    struct Case {
        const char* dayUTC;
        int hour;
        const char* expectedUTC;
    };
    const Case cases[] = {
        {"2026-06-15 10:00", 9, "2026-06-15 07:00"},
        // 29 March 2026: 02:00 to 03:00 local does not exist.
        {"2026-03-29 10:00", 2, "2026-03-29 01:00"},
        // 25 October 2026: 02:00 to 03:00 local comes twice; the first is
        // still summer time.
        {"2026-10-25 10:00", 2, "2026-10-25 00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dayUTC);
        const Date day = berlin.startOfDay(*utc.date(c.dayUTC));
        EXPECT_EQ(utc.string(*berlin.settingHour(c.hour, day)), c.expectedUTC);
    }
    EXPECT_EQ(berlin.settingHour(24, *utc.date("2026-06-15 10:00")), std::nullopt);
    EXPECT_EQ(berlin.settingHour(-1, *utc.date("2026-06-15 10:00")), std::nullopt);
}

TEST(ZonedCalendar, DaysFollowTheNamedZoneNotTheProcessOne) {
    ScopedTimeZone process("Asia/Tokyo");
    const ZonedCalendar berlin(TimeZone::named("Europe/Berlin"));
    const DateFormatter utc("yyyy-MM-dd HH:mm", TimeZone::utc());
    const Date lateEvening = *utc.date("2026-03-28 22:30");  // 23:30 in Berlin, next day in Tokyo
    EXPECT_EQ(berlin.components(lateEvening), (YearMonthDay{2026, 3, 28}));
    EXPECT_EQ(utc.string(berlin.startOfDay(lateEvening)), "2026-03-27 23:00");
    // The day after is 23 hours long.
    const Date next = *berlin.addingDays(1, berlin.startOfDay(lateEvening));
    EXPECT_EQ(utc.string(next), "2026-03-28 23:00");
    EXPECT_EQ(*berlin.addingDays(1, next) - next, std::chrono::hours(23));
    EXPECT_EQ(berlin.daysBetween(lateEvening, *utc.date("2026-03-30 21:59")), 2);
}

}  // namespace
}  // namespace quor::platform::foundation
