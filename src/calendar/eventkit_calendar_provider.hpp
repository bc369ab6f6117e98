#pragma once
// Busy time from the computer's own calendar store. Every call reads the
// permission afresh, so a change in the system's settings counts at the next
// call. Only full access counts: write-only access cannot read events.

#include "calendar/calendar_provider.hpp"
#include "platform/foundation/event_store.hpp"

#include <functional>

namespace quor::calendar {

class EventKitCalendarProvider : public CalendarProvider {
public:
    // Full access and at least one event calendar.
    bool isAvailable() override;
    CalendarAccessState accessState() override;
    // Asks the store for full access; an error is logged, and the completion
    // gets the store's granted flag on the main loop either way.
    void requestAccess(std::function<void(bool granted)> completion) override;
    // Without full access an empty list at once; otherwise the store is read
    // off the main thread. All-day, free, cancelled and undated events and
    // events that do not end after they start are left out; tentative ones
    // count as busy.
    void busyIntervals(platform::foundation::Date from, platform::foundation::Date to,
                       BusyIntervalsCompletion completion) override;

    platform::foundation::EventStore& store() { return store_; }

private:
    platform::foundation::EventStore store_;
};

// The state a calendar-store permission gives.
CalendarAccessState accessStateFor(platform::foundation::CalendarAuthorizationStatus status);
// Whether the event adds busy time.
bool countsAsBusy(const platform::foundation::CalendarEvent& event);
// The store's access request with its error line; the completion runs on the main loop.
void requestCalendarStoreAccess(platform::foundation::EventStore& store, std::function<void(bool granted)> completion);
// Full access and at least one event calendar.
bool calendarStoreContributes(const platform::foundation::EventStore& store);

}  // namespace quor::calendar
