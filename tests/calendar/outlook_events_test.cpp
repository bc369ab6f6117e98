// Microsoft Graph's calendar view: the request's items, wall-clock times in
// named zones, and the events that count as busy.

#include "calendar/outlook_events.hpp"

#include "platform/foundation/url_query.hpp"
#include "support/clock_change_zones.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace quor::calendar {
namespace {

using platform::foundation::Date;
using platform::foundation::DateFormatter;

// Parses a "yyyy-MM-dd HH:mm:ss" text as an instant in UTC and dereferences the parse result
// without a check, so each call must pass text of exactly that shape, as every literal in this
// file does.
Date utc(const char* text) { return *DateFormatter("yyyy-MM-dd HH:mm:ss", platform::foundation::TimeZone::utc()).date(text); }

TEST(OutlookEvents, TheRequestAsksForOnePageOfTheWindowInOrder) {
    const std::string url = OutlookCalendarOAuth::calendarViewURL(utc("2025-03-04 09:00:00"), utc("2025-03-05 09:00:00"));
    // rfind with a start position of 0 looks for the prefix only at the very start, so a result of
    // 0 means the URL begins with the calendarView endpoint, and anything else, npos included,
    // fails.
    EXPECT_EQ(url.rfind("https://graph.microsoft.com/v1.0/me/calendarView?", 0), 0u);
    // The items must come in this order: both ends of the one-day window written in UTC with a
    // trailing Z, the four fields asked for, and a page size of 250.
    EXPECT_EQ(platform::foundation::queryItems(url),
              (std::vector<platform::foundation::QueryItem>{{"startDateTime", "2025-03-04T09:00:00Z"},
                                                            {"endDateTime", "2025-03-05T09:00:00Z"},
                                                            {"$select", "start,end,showAs,isCancelled"},
                                                            {"$top", "250"}}));
    // Colons, commas and the dollar sign are allowed in a query and stay as they are.
    EXPECT_EQ(url.substr(url.find('?') + 1),
              "startDateTime=2025-03-04T09:00:00Z&endDateTime=2025-03-05T09:00:00Z"
              "&$select=start,end,showAs,isCancelled&$top=250");
}

TEST(OutlookEvents, GraphTimesAreWallClockInTheirZoneAndUnknownZonesAreUTC) {
    struct Case {
        const char* dateTime;
        const char* zone;
        std::optional<Date> expected;
    };
    // Berlin is at UTC+1 in early March, so 10:00 there is 09:00 UTC. The Windows-style name and
    // "Not/AZone" are not recognised and are read as UTC, so 09:00 stays 09:00. The seven-digit
    // fraction is optional, while a bare date or non-date text yields no instant.
    const Case cases[] = {
        {"2025-03-04T09:00:00.0000000", "UTC", utc("2025-03-04 09:00:00")},
        {"2025-03-04T10:00:00.0000000", "Europe/Berlin", utc("2025-03-04 09:00:00")},
        {"2025-03-04T09:00:00.0000000", "W. Europe Standard Time", utc("2025-03-04 09:00:00")},
        {"2025-03-04T09:00:00", "Not/AZone", utc("2025-03-04 09:00:00")},
        {"2025-03-04", "UTC", std::nullopt},
        {"soon", "UTC", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dateTime) + " " + c.zone);
        EXPECT_EQ(CalendarOAuthConstants::parseGraphDateTime(c.dateTime, c.zone), c.expected);
    }
}

TEST(OutlookEvents, AnEmptyZoneNameIsUTCWhateverTheMachinesZone) {
    for (const quor::testing::ZoneDay& z : quor::testing::kSkippedMidnightDays) {
        SCOPED_TRACE(z.zone);
        // The entry's zone is the process zone for this iteration, so a parse that fell back to
        // the local zone would shift noon by that zone's offset and fail.
        platform::foundation::ScopedTimeZone machine(z.zone);
        char wall[32];
        // The same day is written twice: in Graph's "T" form for the parser, and in the
        // space-separated form the utc helper reads. 32 bytes hold either form with its
        // terminating null.
        std::snprintf(wall, sizeof wall, "%04d-%02d-%02dT12:00:00", z.year, z.month, z.day);
        char utcWall[32];
        std::snprintf(utcWall, sizeof utcWall, "%04d-%02d-%02d 12:00:00", z.year, z.month, z.day);
        EXPECT_EQ(CalendarOAuthConstants::parseGraphDateTime(wall, ""), utc(utcWall));
    }
}

TEST(OutlookEvents, AnEventThatStartsInASkippedHourStaysBusy) {
    for (const quor::testing::ZoneDay& z : quor::testing::kSkippedMidnightDays) {
        SCOPED_TRACE(z.zone);
        char day[16];
        std::snprintf(day, sizeof day, "%04d-%02d-%02d", z.year, z.month, z.day);
        // One event from 00:30 to 12:00 wall clock in the entry's zone on that day, with no showAs
        // or isCancelled, which the next test shows still counts as busy.
        const std::string body = std::string(R"({"value":[{"start":{"dateTime":")") + day +
                                 R"(T00:30:00.0000000","timeZone":")" + z.zone + R"("},"end":{"dateTime":")" + day +
                                 R"(T12:00:00.0000000","timeZone":")" + z.zone + R"("}}]})";
        // Noon comes from the same parser the body goes through, so the expected end carries
        // whatever offset the zone has that day.
        const auto noon = CalendarOAuthConstants::parseGraphDateTime(std::string(day) + "T12:00:00", z.zone);
        ASSERT_TRUE(noon);
        // Each zone of the table skips one hour at midnight: 00:30 moves
        // forward by it to half an hour after the day's first moment.
        const Date start =
            platform::foundation::ZonedCalendar(platform::foundation::TimeZone::named(z.zone)).startOfDay(*noon) +
            std::chrono::minutes(30);
        const auto busy = OutlookCalendarOAuth::busyIntervals(body);
        ASSERT_TRUE(std::holds_alternative<std::vector<BusyInterval>>(busy));
        // Exactly one interval comes back. For a zone whose day begins at 01:00 local, the start
        // is 01:30 local and the end is noon.
        EXPECT_EQ(std::get<std::vector<BusyInterval>>(busy), (std::vector<BusyInterval>{{start, *noon}}));
    }
}

TEST(OutlookEvents, CancelledAndFreeEventsAreNotBusyAndAWrongTypeFailsTheBody) {
    // The start names UTC and the end has no timeZone at all, yet the end still reads as 10:00
    // UTC.
    const std::string times =
        R"("start":{"dateTime":"2025-03-04T09:00:00.0000000","timeZone":"UTC"},"end":{"dateTime":"2025-03-04T10:00:00.0000000"})";
    const BusyInterval nineToTen{utc("2025-03-04 09:00:00"), utc("2025-03-04 10:00:00")};
    struct Case {
        std::string event;
        std::vector<BusyInterval> expected;
    };
    // A showAs of "oof", or no showAs at all, counts as busy. "free", a cancelled event, an event
    // that ends where it starts, and one whose times do not parse are all dropped without failing
    // the body.
    const Case cases[] = {
        {"{" + times + R"(,"showAs":"busy","isCancelled":false})", {nineToTen}},
        {"{" + times + R"(,"showAs":"oof"})", {nineToTen}},
        {"{" + times + "}", {nineToTen}},
        {"{" + times + R"(,"showAs":"free"})", {}},
        {"{" + times + R"(,"isCancelled":true})", {}},
        {R"({"start":{"dateTime":"2025-03-04T09:00:00"},"end":{"dateTime":"2025-03-04T09:00:00"}})", {}},
        {R"({"start":{"dateTime":"2025-03-04"},"end":{"dateTime":"2025-03-05"}})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        const auto result = OutlookCalendarOAuth::busyIntervals(R"({"value":[)" + c.event + "]}");
        ASSERT_TRUE(std::holds_alternative<std::vector<BusyInterval>>(result));
        EXPECT_EQ(std::get<std::vector<BusyInterval>>(result), c.expected);
    }
    // A wrongly typed value, cancellation flag or showAs, or a body that is not JSON, fails the
    // whole body with EventsDecodingError instead of dropping one event.
    for (const char* body : {R"({"value":"x"})", R"({"value":[{"isCancelled":"yes"}]})", "[", R"({"value":[{"showAs":1}]})"}) {
        SCOPED_TRACE(body);
        EXPECT_TRUE(std::holds_alternative<EventsDecodingError>(OutlookCalendarOAuth::busyIntervals(body)));
    }
    // A body with no "value" key decodes to an empty list, not an error.
    const auto empty = OutlookCalendarOAuth::busyIntervals("{}");
    ASSERT_TRUE(std::holds_alternative<std::vector<BusyInterval>>(empty));
    EXPECT_TRUE(std::get<std::vector<BusyInterval>>(empty).empty());
}

}  // namespace
}  // namespace quor::calendar
