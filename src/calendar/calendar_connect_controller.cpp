/*
 * Keeps the shared controller in one function-local slot that is built on the first call, along
 * with a flag recording whether `shared()` was ever called; the testing reset clears both the
 * instance and the flag.
 */
#include "calendar/calendar_connect_controller.hpp"

#include "platform/foundation/shared_instance.hpp"

namespace quor::calendar {

namespace {

struct Slot {
    platform::foundation::SharedInstance<CalendarConnectController> instance{
        [] { return std::make_shared<CalendarConnectController>(); }};
    bool created = false;
};

Slot& slot() {
    // A function-local static, so the slot is built on the first call rather than at program
    // start.
    static Slot s;
    return s;
}

}  // namespace

CalendarConnectController& CalendarConnectController::shared() {
    slot().created = true;
    return slot().instance.get();
}

bool CalendarConnectController::sharedExistsForTesting() { return slot().created; }

void CalendarConnectController::resetSharedForTesting() {
    slot().instance.reset();
    slot().created = false;
}

}  // namespace quor::calendar
