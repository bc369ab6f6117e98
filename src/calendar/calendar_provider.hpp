#pragma once
// How the calendar feature reads busy time: the permission state a source
// reports and the interface every calendar source implements (the computer's
// calendar store, the online services, and the manager that merges them).

#include "calendar/busy_interval.hpp"

#include <functional>
#include <string_view>
#include <vector>

namespace quor::calendar {

enum class CalendarAccessState {
    notDetermined,  // the user has not been asked
    denied,         // no usable access
    granted,        // busy times can be read
};

std::string_view calendarAccessStateName(CalendarAccessState state);

class CalendarProvider {
public:
    using BusyIntervalsCompletion = std::function<void(std::vector<BusyInterval>)>;

    virtual ~CalendarProvider() = default;

    // The source can contribute busy times now.
    virtual bool isAvailable() = 0;
    virtual CalendarAccessState accessState() = 0;
    // Asks for access; the completion gets whether access was granted.
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
    // The busy times between the two dates, unmerged. Never fails: a source
    // without access or with a failure hands over an empty list. The
    // completion runs once, on the main loop, never before this returns.
    virtual void busyIntervals(platform::foundation::Date from, platform::foundation::Date to,
                               BusyIntervalsCompletion completion) = 0;
};

}  // namespace quor::calendar
