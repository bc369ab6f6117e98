#pragma once
// Microsoft Graph's calendar view as the calendar reads it: the request for a
// window (one page of at most 250 events) and the conversion of its answer
// into busy intervals. Graph gives wall-clock times with a zone name; a name
// that is not a known zone identifier is read as UTC.

#include "calendar/busy_interval.hpp"
#include "calendar/events_decoding_error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quor::calendar {

namespace CalendarOAuthConstants {
// The instant of a Graph dateTime (the first 19 characters,
// yyyy-MM-ddTHH:mm:ss) in the named zone; none when it does not parse.
std::optional<platform::foundation::Date> parseGraphDateTime(std::string_view dateTime, const std::string& zone);
}  // namespace CalendarOAuthConstants

namespace OutlookCalendarOAuth {

inline constexpr const char* calendarViewEndpoint = "https://graph.microsoft.com/v1.0/me/calendarView";

std::string calendarViewURL(platform::foundation::Date from, platform::foundation::Date to);

struct GraphTime {
    std::optional<std::string> dateTime;
    std::optional<std::string> timeZone;
};
struct Event {
    std::optional<GraphTime> start;
    std::optional<GraphTime> end;
    std::optional<std::string> showAs;
    std::optional<bool> isCancelled;
};

// The event's busy time; none when cancelled, shown as free, or its times
// are missing, unreadable or not in order.
std::optional<BusyInterval> busyInterval(const Event& event);
std::variant<std::vector<BusyInterval>, EventsDecodingError> busyIntervals(std::string_view body);

}  // namespace OutlookCalendarOAuth

}  // namespace quor::calendar
