/*
 * Raw busy intervals become a per-day text of free times within business hours. The intervals are
 * first merged into a sorted, non-overlapping list. scanDays then walks each calendar day in the
 * named zone, clips the range to that day's business window and asks freeSlotsInWindow for the
 * gaps. computeAvailabilityText renders each day's gaps with formatSlots, and countFreeSlots runs
 * the same scan only to count them.
 */
#include "calendar/calendar_availability.hpp"

#include <algorithm>
#include <functional>

namespace quor::calendar {

using platform::foundation::Date;
using platform::foundation::DateFormatter;
using platform::foundation::TimeZone;
using platform::foundation::ZonedCalendar;

namespace {

// The piece between the two clock times of a gap: an en dash.
constexpr const char* kRangeDash = "\u2013";

// Walks the days of the range in the zone, calling `visit` with the day's
// start, its business hours and the free gaps of its window (only for days
// whose window is not empty). Stops early where the calendar cannot form an
// hour or the next day.
void scanDays(const std::vector<BusyInterval>& merged, const DateRange& range, int startHour, int endHour,
              const ZonedCalendar& cal,
              const std::function<void(Date day, Date b0, Date b1, const std::vector<BusyInterval>&)>& visit) {
    Date day = cal.startOfDay(range.start);
    const Date last = cal.startOfDay(range.end);
    // Days are compared by their starts, so a range ending mid-afternoon still visits its last
    // day.
    while (day <= last) {
        const auto b0 = cal.settingHour(startHour, day);
        const auto b1 = cal.settingHour(endHour, day);
        if (!b0 || !b1) return;
        const Date w0 = std::max(range.start, *b0);
        const Date w1 = std::min(range.end, *b1);
        // The window is business hours clipped to the range. A range starting at 10:30 with hours
        // 9 to 17 gives a first window of 10:30 to 17:00. A day whose clipped window is empty,
        // such as one where the range starts after 17:00, is skipped.
        if (w0 < w1) visit(day, *b0, *b1, CalendarAvailability::freeSlotsInWindow(w0, w1, merged));
        // Step by calendar date and take the next day's own start: a day
        // that began at 01:00 (its midnight skipped) must not carry 01:00
        // into every later day, or the last day would lie after `last`.
        const auto next = cal.addingDays(1, day);
        if (!next) return;
        day = cal.startOfDay(*next);
    }
}

}  // namespace

std::vector<BusyInterval> CalendarAvailability::mergeBusyIntervals(const std::vector<BusyInterval>& busy) {
    std::vector<BusyInterval> valid;
    valid.reserve(busy.size());
    std::copy_if(busy.begin(), busy.end(), std::back_inserter(valid),
                 [](const BusyInterval& i) { return i.end > i.start; });
    std::stable_sort(valid.begin(), valid.end(),
                     [](const BusyInterval& a, const BusyInterval& b) { return a.start < b.start; });
    std::vector<BusyInterval> result;
    for (const BusyInterval& next : valid) {
        // Touching spans merge as well as overlapping ones, so 9–10 and 10–11 become 9–11 with no
        // zero-length gap between them. Taking the max keeps an enclosing span whole: 9–12
        // followed by 10–11 stays 9–12.
        if (!result.empty() && next.start <= result.back().end) {
            result.back().end = std::max(result.back().end, next.end);
        } else {
            result.push_back(next);
        }
    }
    return result;
}

std::vector<BusyInterval> CalendarAvailability::freeSlotsInWindow(Date windowStart, Date windowEnd,
                                                                  const std::vector<BusyInterval>& mergedBusy) {
    std::vector<BusyInterval> gaps;
    Date cursor = windowStart;
    for (const BusyInterval& busy : mergedBusy) {
        // Only spans that overlap the window count, and s and e are clipped to stay inside it.
        if (!(busy.end > windowStart && busy.start < windowEnd)) continue;
        const Date s = std::max(windowStart, busy.start);
        const Date e = std::min(windowEnd, busy.end);
        // Because the input is sorted, the cursor only moves forward. A 9–17 window with busy
        // 10–11 and 13–14 yields the gaps 9–10, 11–13 and 14–17.
        if (s > cursor) gaps.push_back({cursor, s});
        if (e > cursor) cursor = e;
    }
    if (cursor < windowEnd) gaps.push_back({cursor, windowEnd});
    return gaps;
}

std::string CalendarAvailability::formatSlots(const std::vector<BusyInterval>& gaps, Date businessStart,
                                              Date businessEnd, const std::string& timeZone) {
    // "all day" is used only for a single gap covering the whole business day, not just the
    // clipped window. So a first day whose window starts at 10:30 prints "after 10:30" instead.
    if (gaps.size() == 1 && gaps.front().start <= businessStart && gaps.front().end >= businessEnd) {
        return "all day";
    }
    const DateFormatter time("HH:mm", TimeZone::named(timeZone));
    std::string out;
    for (const BusyInterval& gap : gaps) {
        if (!out.empty()) out += ", ";
        // A gap that reaches the end of business hours is shown open-ended: free time from 14:00
        // to 17:00 with hours ending at 17 prints "after 14:00". Other gaps print as
        // "10:00–11:00".
        if (gap.end >= businessEnd) {
            out += "after ";
            out += time.string(gap.start);
        } else {
            out += time.string(gap.start);
            out += kRangeDash;
            out += time.string(gap.end);
        }
    }
    return out;
}

std::string CalendarAvailability::computeAvailabilityText(const std::vector<BusyInterval>& busy,
                                                          const DateRange& range, int startHour, int endHour,
                                                          const std::string& timeZone) {
    const ZonedCalendar cal(TimeZone::named(timeZone));
    const std::vector<BusyInterval> merged = mergeBusyIntervals(busy);
    const DateFormatter dayLabel("EEE d", TimeZone::named(timeZone));
    std::string text = "Availability (";
    text += timeZone;
    text += "):";
    bool anyLine = false;
    scanDays(merged, range, startHour, endHour, cal,
             [&](Date day, Date b0, Date b1, const std::vector<BusyInterval>& gaps) {
                 // A fully booked day gets no line at all.
                 if (gaps.empty()) return;
                 text += "\n";
                 text += dayLabel.string(day);
                 text += ": free ";
                 text += formatSlots(gaps, b0, b1, timeZone);
                 anyLine = true;
             });
    if (!anyLine) {
        // The count of days is inclusive of both ends, with a minimum of 1: a range from Monday to
        // Wednesday says 3 days, and a failed count falls back to 1.
        const int days =
            std::max(1, cal.daysBetween(cal.startOfDay(range.start), cal.startOfDay(range.end)).value_or(0) + 1);
        text += "\nno open slots in business hours over the next ";
        text += std::to_string(days);
        text += " days.";
    }
    return text;
}

int CalendarAvailability::countFreeSlots(const std::vector<BusyInterval>& busy, const DateRange& range,
                                         int startHour, int endHour, const std::string& timeZone) {
    int count = 0;
    scanDays(mergeBusyIntervals(busy), range, startHour, endHour, ZonedCalendar(TimeZone::named(timeZone)),
             [&](Date, Date, Date, const std::vector<BusyInterval>& gaps) { count += static_cast<int>(gaps.size()); });
    return count;
}

}  // namespace quor::calendar
