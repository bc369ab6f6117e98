#pragma once
// Free time as text, for replies that propose meeting times: merging busy
// intervals, finding the free gaps inside a day's business hours, writing
// them as a short line per day, and telling whether a message asks for a
// time to meet. All of it is pure and synchronous; every setting (range,
// business hours, time zone) comes from the caller.

#include "calendar/busy_interval.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quor::calendar {

// A date range, both ends included in the scan of days.
struct DateRange {
    platform::foundation::Date start;
    platform::foundation::Date end;
};

class CalendarAvailability {
public:
    CalendarAvailability() = delete;

    // Sorted, disjoint, non-touching intervals; empty or backwards ones are
    // dropped and touching ones merge.
    static std::vector<BusyInterval> mergeBusyIntervals(const std::vector<BusyInterval>& busy);
    // The free gaps inside [windowStart, windowEnd) around a merged busy list.
    static std::vector<BusyInterval> freeSlotsInWindow(platform::foundation::Date windowStart,
                                                       platform::foundation::Date windowEnd,
                                                       const std::vector<BusyInterval>& mergedBusy);
    // One line fragment for a non-empty list of gaps ("09:00–10:30, after
    // 16:30" or "all day"), times in the given zone.
    static std::string formatSlots(const std::vector<BusyInterval>& gaps, platform::foundation::Date businessStart,
                                   platform::foundation::Date businessEnd, const std::string& timeZone);
    // The availability text over the days of the range, with business hours
    // from startHour:00 to endHour:00 local time in the zone.
    static std::string computeAvailabilityText(const std::vector<BusyInterval>& busy, const DateRange& range,
                                               int startHour, int endHour, const std::string& timeZone);
    // The number of free gaps the same scan finds.
    static int countFreeSlots(const std::vector<BusyInterval>& busy, const DateRange& range, int startHour,
                              int endHour, const std::string& timeZone);

    // Whether the text asks for a time to meet.
    static bool detectSchedulingIntent(std::string_view text);
};

}  // namespace quor::calendar
