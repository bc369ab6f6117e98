// Free time as text: merging busy intervals, gaps in a window, the slot
// fragment and the day-by-day availability text across zones and clock
// changes.

#include "calendar/calendar_availability.hpp"
#include "support/clock_change_zones.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace quor::calendar {
namespace {

using platform::foundation::Date;
using platform::foundation::DateFormatter;
using platform::foundation::TimeZone;

// A wall time "yyyy-MM-dd HH:mm" in the zone.
Date at(const std::string& wall, const std::string& zone = "Europe/Berlin") {
    // Parses the wall time in the named zone. Berlin is the default, so every span and range below
    // is Berlin wall time unless a zone is passed.
    return *DateFormatter("yyyy-MM-dd HH:mm", TimeZone::named(zone)).date(wall);
}
// Builds a busy interval from two wall times in one zone, start then end; nothing orders them, so
// the backwards spans below can be built on purpose.
BusyInterval span(const std::string& from, const std::string& to, const std::string& zone = "Europe/Berlin") {
    return {at(from, zone), at(to, zone)};
}

TEST(MergeBusyIntervals, MergesOverlappingAndTouchingAndDropsEmptyOnes) {
    struct Case {
        const char* name;
        std::vector<BusyInterval> input;
        std::vector<BusyInterval> expected;
    };
    // Touching spans (10:00–11:00 and 11:00–12:00) become one 10:00–12:00 span, and a span inside
    // another disappears into it. Unsorted input comes back sorted by start. A zero-length span
    // and one ending before it starts are both dropped.
    const Case cases[] = {
        {"touching", {span("2026-06-15 10:00", "2026-06-15 11:00"), span("2026-06-15 11:00", "2026-06-15 12:00")},
         {span("2026-06-15 10:00", "2026-06-15 12:00")}},
        {"contained", {span("2026-06-15 10:00", "2026-06-15 12:00"), span("2026-06-15 11:00", "2026-06-15 11:30")},
         {span("2026-06-15 10:00", "2026-06-15 12:00")}},
        {"unsorted and apart",
         {span("2026-06-15 13:00", "2026-06-15 14:00"), span("2026-06-15 09:00", "2026-06-15 10:00")},
         {span("2026-06-15 09:00", "2026-06-15 10:00"), span("2026-06-15 13:00", "2026-06-15 14:00")}},
        {"empty and backwards dropped",
         {span("2026-06-15 10:00", "2026-06-15 10:00"), span("2026-06-15 12:00", "2026-06-15 11:00")},
         {}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CalendarAvailability::mergeBusyIntervals(c.input), c.expected);
    }
}

TEST(FreeSlotsInWindow, BusyTimeCutsTheWindowAndOutsideTimeIsIgnored) {
    const Date w0 = at("2026-06-15 09:00");
    const Date w1 = at("2026-06-15 17:00");
    struct Case {
        const char* name;
        std::vector<BusyInterval> busy;
        std::vector<BusyInterval> expected;
    };
    // The window is 09:00–17:00. A span from 07:00 to 10:00 only moves the first free start to
    // 10:00. Spans ending at the window's start or starting at its end leave it whole, and one
    // covering the whole window leaves no slot.
    const Case cases[] = {
        {"two meetings",
         {span("2026-06-15 10:00", "2026-06-15 11:00"), span("2026-06-15 13:00", "2026-06-15 14:00")},
         {span("2026-06-15 09:00", "2026-06-15 10:00"), span("2026-06-15 11:00", "2026-06-15 13:00"),
          span("2026-06-15 14:00", "2026-06-15 17:00")}},
        {"starts before the window", {span("2026-06-15 07:00", "2026-06-15 10:00")},
         {span("2026-06-15 10:00", "2026-06-15 17:00")}},
        {"entirely outside", {span("2026-06-15 17:00", "2026-06-15 18:00"), span("2026-06-15 06:00", "2026-06-15 09:00")},
         {span("2026-06-15 09:00", "2026-06-15 17:00")}},
        {"covers it", {span("2026-06-15 08:00", "2026-06-15 18:00")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CalendarAvailability::freeSlotsInWindow(w0, w1, c.busy), c.expected);
    }
    // No minimum length: a one-second gap is a slot.
    const std::vector<BusyInterval> tight{{w0, w1 - std::chrono::seconds(1)}};
    // The busy span ends one second before the window does, so the only slot is that last second.
    EXPECT_EQ(CalendarAvailability::freeSlotsInWindow(w0, w1, tight).size(), 1u);
}

TEST(ComputeAvailabilityText, WritesOneLinePerDayWithFreeTime) {
    struct Case {
        const char* name;
        std::vector<BusyInterval> busy;
        const char* from;
        const char* to;
        const char* zone;
        std::string expected;
    };
    // Business hours are 9 to 17 here. A day with free time gets one line, and free time that runs
    // to 17:00 is written as "after". A whole free window is written as "free all day", and a day
    // busy through its business hours gets no line. When no day has free time, a single line gives
    // the number of days scanned, here 1. A range starting at 11:20 clips the window, giving
    // "after 11:20".
    const Case cases[] = {
        {"meetings split the day",
         {span("2026-06-15 10:00", "2026-06-15 11:00"), span("2026-06-15 13:00", "2026-06-15 14:00")},
         "2026-06-15 00:00", "2026-06-15 23:59", "Europe/Berlin",
         "Availability (Europe/Berlin):\nMon 15: free 09:00\u201310:00, 11:00\u201313:00, after 14:00"},
        {"free day", {}, "2026-06-15 00:00", "2026-06-16 23:59", "Europe/Berlin",
         "Availability (Europe/Berlin):\nMon 15: free all day\nTue 16: free all day"},
        {"range starts inside business hours", {}, "2026-06-15 11:20", "2026-06-15 23:00", "Europe/Berlin",
         "Availability (Europe/Berlin):\nMon 15: free after 11:20"},
        {"busy beyond business hours leaves no line", {span("2026-06-15 08:00", "2026-06-15 18:00")},
         "2026-06-15 00:00", "2026-06-16 23:00", "Europe/Berlin",
         "Availability (Europe/Berlin):\nTue 16: free all day"},
        {"one day fully busy says days", {span("2026-06-15 08:00", "2026-06-15 18:00")}, "2026-06-15 00:00",
         "2026-06-15 23:00", "Europe/Berlin",
         "Availability (Europe/Berlin):\nno open slots in business hours over the next 1 days."},
        // The business hours of the skipped night still start at 9:00 and
        // end at 17:00 local time.
        {"spring forward", {span("2026-03-29 12:00", "2026-03-29 13:00")}, "2026-03-29 00:00", "2026-03-29 23:00",
         "Europe/Berlin", "Availability (Europe/Berlin):\nSun 29: free 09:00\u201312:00, after 13:00"},
        {"fall back", {span("2026-10-25 08:00", "2026-10-25 10:00")}, "2026-10-25 00:00", "2026-10-25 23:00",
         "Europe/Berlin", "Availability (Europe/Berlin):\nSun 25: free after 10:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DateRange range{at(c.from, c.zone), at(c.to, c.zone)};
        // The range is parsed in the case's zone and the same zone name is passed, so both the
        // header and the printed times follow that zone.
        EXPECT_EQ(CalendarAvailability::computeAvailabilityText(c.busy, range, 9, 17, c.zone), c.expected);
    }
}

TEST(ComputeAvailabilityText, BusinessHoursInsideTheSkippedHourMoveForward) {
    // Business from 2:00 on the night 2:00 becomes 3:00: the window opens at 3:00.
    const DateRange range{at("2026-03-29 00:00"), at("2026-03-29 23:00")};
    // With business hours 2 to 6 and a meeting from 4:00 to 5:00, the window runs 03:00–06:00
    // because 2:00 does not exist that night. That leaves two slots, 03:00–04:00 and 05:00–06:00,
    // which countFreeSlots also reports.
    const std::vector<BusyInterval> busy{span("2026-03-29 04:00", "2026-03-29 05:00")};
    EXPECT_EQ(CalendarAvailability::computeAvailabilityText(busy, range, 2, 6, "Europe/Berlin"),
              "Availability (Europe/Berlin):\nSun 29: free 03:00\u201304:00, after 05:00");
    EXPECT_EQ(CalendarAvailability::countFreeSlots(busy, range, 2, 6, "Europe/Berlin"), 2);
}

TEST(ComputeAvailabilityText, EveryDayIsScannedAfterADayWhoseMidnightWasSkipped) {
    // Each entry names a zone and a day whose midnight the zone skips. The day before, the day
    // itself and the day after are scanned with no busy time, and three whole-day lines and three
    // slots are expected.
    for (const quor::testing::ZoneDay& z : quor::testing::kSkippedMidnightDays) {
        SCOPED_TRACE(z.zone);
        const platform::foundation::ZonedCalendar cal(TimeZone::named(z.zone));
        const DateFormatter dayLabel("EEE d", TimeZone::named(z.zone));
        // Noon is built instead of midnight because that day's midnight does not exist; 32 bytes
        // hold the formatted "yyyy-MM-dd 12:00" text with room to spare.
        char noon[32];
        std::snprintf(noon, sizeof noon, "%04d-%02d-%02d 12:00", z.year, z.month, z.day);
        const Date day = at(noon, z.zone);
        // The day before, that day and the day after, all free.
        const Date dayBefore = *cal.addingDays(-1, day);
        const Date dayAfter = *cal.addingDays(1, day);
        // The range runs from the start of the day before to 23:00 on the day after, so all three
        // 9-to-17 windows lie inside it.
        const DateRange range{cal.startOfDay(dayBefore), *cal.settingHour(23, dayAfter)};
        std::string expected = std::string("Availability (") + z.zone + "):";
        // Each expected line uses the same "EEE d" label the output uses, for example "Mon 15".
        for (Date d : {dayBefore, day, dayAfter}) expected += "\n" + dayLabel.string(d) + ": free all day";
        EXPECT_EQ(CalendarAvailability::computeAvailabilityText({}, range, 9, 17, z.zone), expected);
        EXPECT_EQ(CalendarAvailability::countFreeSlots({}, range, 9, 17, z.zone), 3);
    }
}

TEST(ComputeAvailabilityText, TheZoneMovesTheWindowsAndThePrintedTimes) {
    // The same busy instants, read in New York: 10:00-11:00 Berlin is 04:00-05:00 there.
    const std::vector<BusyInterval> busy{span("2026-06-15 10:00", "2026-06-15 11:00"),
                                         span("2026-06-15 16:00", "2026-06-15 17:00")};
    // The range is New York's Monday. Berlin's 16:00–17:00 is 10:00–11:00 there, while the
    // 04:00–05:00 meeting lies before business hours, so the day shows 09:00–10:00 and after
    // 11:00.
    const DateRange range{at("2026-06-15 00:00", "America/New_York"), at("2026-06-15 23:00", "America/New_York")};
    EXPECT_EQ(CalendarAvailability::computeAvailabilityText(busy, range, 9, 17, "America/New_York"),
              "Availability (America/New_York):\nMon 15: free 09:00\u201310:00, after 11:00");
}

TEST(ComputeAvailabilityText, AWeekWithEveryBusinessHourBusyCountsItsDays) {
    std::vector<BusyInterval> busy;
    // Every day from the 15th to the 22nd is busy from 09:00 to 17:00.
    for (int d = 15; d <= 22; ++d) {
        const std::string day = "2026-06-" + std::to_string(d);
        busy.push_back(span(day + " 09:00", day + " 17:00"));
    }
    // The range runs from 10:00 on the 15th to 10:00 on the 22nd and touches eight days. With all
    // of them busy, the text reports 8 days and the count is 0.
    const DateRange range{at("2026-06-15 10:00"), at("2026-06-22 10:00")};
    EXPECT_EQ(CalendarAvailability::computeAvailabilityText(busy, range, 9, 17, "Europe/Berlin"),
              "Availability (Europe/Berlin):\nno open slots in business hours over the next 8 days.");
    EXPECT_EQ(CalendarAvailability::countFreeSlots(busy, range, 9, 17, "Europe/Berlin"), 0);
}

TEST(ComputeAvailabilityText, AnHourOutsideTheDayEndsTheScan) {
    const DateRange range{at("2026-06-15 00:00"), at("2026-06-17 23:00")};
    // An end hour of 24 lies outside the day. The scan gives no slots, and the text reports all 3
    // days of the range as empty.
    EXPECT_EQ(CalendarAvailability::computeAvailabilityText({}, range, 9, 24, "Europe/Berlin"),
              "Availability (Europe/Berlin):\nno open slots in business hours over the next 3 days.");
    EXPECT_EQ(CalendarAvailability::countFreeSlots({}, range, 9, 24, "Europe/Berlin"), 0);
    // With valid hours and one meeting on the 16th, the count is one slot on the 15th, two on the
    // 16th around the meeting and one on the 17th, so 4 in all.
    EXPECT_EQ(CalendarAvailability::countFreeSlots({span("2026-06-16 10:00", "2026-06-16 11:00")}, range, 9, 17,
                                                   "Europe/Berlin"),
              4);
}

}  // namespace
}  // namespace quor::calendar
