#pragma once
// Google Calendar's events list as the calendar reads it: the request for a
// window of the primary calendar (one page of at most 250 events) and the
// conversion of its answer into busy intervals. Cancelled, transparent and
// all-day events never count as busy.

#include "calendar/busy_interval.hpp"
#include "calendar/events_decoding_error.hpp"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quor::calendar::GoogleCalendarOAuth {

inline constexpr const char* eventsEndpoint = "https://www.googleapis.com/calendar/v3/calendars/primary/events";

std::string eventsURL(platform::foundation::Date from, platform::foundation::Date to);

// The busy intervals of an events-list body, in event order (neither sorted
// nor merged); a decoding error (with its reason) when the body is not JSON
// or a field has the wrong type.
using DecodingError = EventsDecodingError;
std::variant<std::vector<BusyInterval>, DecodingError> busyIntervals(std::string_view body);

}  // namespace quor::calendar::GoogleCalendarOAuth
