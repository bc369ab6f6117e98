#pragma once
// The holder of the calendar source the rest of the calendar feature uses.
// Nothing in the program creates one while the feature is switched off.

#include "calendar/calendar_provider.hpp"

#include <memory>

namespace quor::calendar {

class CalendarContext {
public:
    explicit CalendarContext(std::shared_ptr<CalendarProvider> provider) : provider(std::move(provider)) {}

    std::shared_ptr<CalendarProvider> provider;
};

}  // namespace quor::calendar
