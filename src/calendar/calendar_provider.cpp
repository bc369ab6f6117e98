/*
 * Gives each access state a fixed name; a value outside the enum falls through the switch and is
 * named "denied".
 */
#include "calendar/calendar_provider.hpp"

namespace quor::calendar {

std::string_view calendarAccessStateName(CalendarAccessState state) {
    switch (state) {
        case CalendarAccessState::notDetermined: return "notDetermined";
        case CalendarAccessState::denied: return "denied";
        case CalendarAccessState::granted: return "granted";
    }
    return "denied";
}

}  // namespace quor::calendar
