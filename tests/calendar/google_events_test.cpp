// Google's events list: the request's items and the events that count as busy.

#include "calendar/google_events.hpp"

#include "platform/foundation/url_query.hpp"

#include <gtest/gtest.h>

namespace quor::calendar::GoogleCalendarOAuth {
namespace {

using platform::foundation::Date;
using platform::foundation::DateFormatter;

// Parses text in the given pattern as UTC; the result is dereferenced, and every text passed here
// matches the pattern.
Date utc(const char* text) { return *DateFormatter("yyyy-MM-dd HH:mm:ss", platform::foundation::TimeZone::utc()).date(text); }

// eventsURL must start with the primary calendar's events path. The query items come in this exact
// order: single events ordered by start time, one page of at most 250, and only the fields the
// busy check reads.
TEST(GoogleEvents, TheRequestAsksForOnePageOfTheWindowInOrder) {
    const std::string url = eventsURL(utc("2025-03-04 09:00:00"), utc("2025-03-18 09:00:00"));
    // rfind with position 0 only matches at the start, so this checks a prefix.
    EXPECT_EQ(url.rfind("https://www.googleapis.com/calendar/v3/calendars/primary/events?", 0), 0u);
    EXPECT_EQ(platform::foundation::queryItems(url),
              (std::vector<platform::foundation::QueryItem>{{"timeMin", "2025-03-04T09:00:00Z"},
                                                            {"timeMax", "2025-03-18T09:00:00Z"},
                                                            {"singleEvents", "true"},
                                                            {"orderBy", "startTime"},
                                                            {"maxResults", "250"},
                                                            {"fields", "items(start,end,status,transparency)"}}));
    // Colons, commas and parentheses are allowed in a query and stay as they are.
    EXPECT_EQ(url.substr(url.find('?') + 1),
              "timeMin=2025-03-04T09:00:00Z&timeMax=2025-03-18T09:00:00Z&singleEvents=true&orderBy=startTime"
              "&maxResults=250&fields=items(start,end,status,transparency)");
}

// An event is busy only when both ends are dateTime values with Z or a colon offset, end is after
// start, status is not cancelled and transparency is not transparent. Null fields count as absent.
// Example: 01:00-08:00 and 11:00+01:00 are 09:00 and 10:00 UTC.
TEST(GoogleEvents, OnlyTimedEventsThatBlockTimeAreBusy) {
    struct Case {
        const char* name;
        const char* event;
        std::vector<BusyInterval> expected;
    };
    const BusyInterval nineToTen{utc("2025-03-04 09:00:00"), utc("2025-03-04 10:00:00")};
    const Case cases[] = {
        {"confirmed, fractional Z",
         R"({"start":{"dateTime":"2025-03-04T09:00:00.000Z"},"end":{"dateTime":"2025-03-04T10:00:00.000Z"},"status":"confirmed"})",
         {nineToTen}},
        {"offset decides the instant",
         R"({"start":{"dateTime":"2025-03-04T01:00:00-08:00"},"end":{"dateTime":"2025-03-04T11:00:00+01:00"},"transparency":"opaque"})",
         {nineToTen}},
        {"fractional digits with an offset",
         R"({"start":{"dateTime":"2025-03-04T10:00:00.000+01:00"},"end":{"dateTime":"2025-03-04T10:00:00.0000000Z"}})",
         {nineToTen}},
        {"offset without colon",
         R"({"start":{"dateTime":"2025-03-04T10:00:00+0100"},"end":{"dateTime":"2025-03-04T10:00:00Z"}})", {}},
        {"tentative with null transparency",
         R"({"start":{"dateTime":"2025-03-04T09:00:00Z"},"end":{"dateTime":"2025-03-04T10:00:00Z"},"status":"tentative","transparency":null})",
         {nineToTen}},
        {"cancelled",
         R"({"start":{"dateTime":"2025-03-04T09:00:00Z"},"end":{"dateTime":"2025-03-04T10:00:00Z"},"status":"cancelled"})",
         {}},
        {"transparent",
         R"({"start":{"dateTime":"2025-03-04T09:00:00Z"},"end":{"dateTime":"2025-03-04T10:00:00Z"},"transparency":"transparent"})",
         {}},
        {"all day", R"({"start":{"date":"2025-03-04"},"end":{"date":"2025-03-05"}})", {}},
        {"end equals start",
         R"({"start":{"dateTime":"2025-03-04T09:00:00Z"},"end":{"dateTime":"2025-03-04T09:00:00Z"}})", {}},
        {"end before start",
         R"({"start":{"dateTime":"2025-03-04T10:00:00Z"},"end":{"dateTime":"2025-03-04T09:00:00Z"}})", {}},
        {"unreadable end", R"({"start":{"dateTime":"2025-03-04T09:00:00Z"},"end":{"dateTime":"tomorrow"}})", {}},
        {"no end", R"({"start":{"dateTime":"2025-03-04T09:00:00Z"}})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each event is wrapped in a one-item list, so only that event decides the result.
        const auto result = busyIntervals(std::string(R"({"items":[)") + c.event + "]}");
        // An event that does not count is skipped, not reported: every case here decodes without
        // error.
        ASSERT_TRUE(std::holds_alternative<std::vector<BusyInterval>>(result));
        EXPECT_EQ(std::get<std::vector<BusyInterval>>(result), c.expected);
    }
}

// Intervals come out in body order, not sorted by start, and overlapping ones are not merged.
TEST(GoogleEvents, OrderIsKeptAndAWrongTypeAnywhereFailsTheWholeBody) {
    const auto both = busyIntervals(
        R"({"items":[{"start":{"dateTime":"2025-03-04T12:00:00Z"},"end":{"dateTime":"2025-03-04T13:00:00Z"}},)"
        R"({"start":{"dateTime":"2025-03-04T09:00:00Z"},"end":{"dateTime":"2025-03-04T14:00:00Z"}}]})");
    ASSERT_TRUE(std::holds_alternative<std::vector<BusyInterval>>(both));
    EXPECT_EQ(std::get<std::vector<BusyInterval>>(both),
              (std::vector<BusyInterval>{{utc("2025-03-04 12:00:00"), utc("2025-03-04 13:00:00")},
                                         {utc("2025-03-04 09:00:00"), utc("2025-03-04 14:00:00")}}));

    struct Case {
        const char* body;
        bool fails;
    };
    // A missing or null items list decodes to an empty list. A wrong type anywhere, even in an
    // item after a valid one, fails the whole body.
    const Case cases[] = {
        {"{}", false},
        {R"({"items":null})", false},
        {R"({"items":"x"})", true},
        {"not json", true},
        {R"({"items":[{"status":3}]})", true},
        {R"({"items":[{"start":{"dateTime":"2025-03-04T09:00:00Z"},"end":{"dateTime":"2025-03-04T10:00:00Z"}},{"start":{"date":5}}]})",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto result = busyIntervals(c.body);
        // Only the variant is checked for failures; for the rest the list must also be empty.
        EXPECT_EQ(std::holds_alternative<DecodingError>(result), c.fails);
        if (!c.fails) {
            EXPECT_TRUE(std::get<std::vector<BusyInterval>>(result).empty());
        }
    }
}

}  // namespace
}  // namespace quor::calendar::GoogleCalendarOAuth
