/*
 * Reads busy time from the computer's calendar store. Access is derived from the store's
 * authorization status alone, and only full access lets a query run. The fetch then runs as
 * background work on a copy of the store, keeps the events that countsAsBusy accepts, and hands
 * the list back on the main loop. Every completion is posted to the main loop, including the empty
 * answer when access is missing, so callers never see a completion run before busyIntervals
 * returns.
 */
#include "calendar/eventkit_calendar_provider.hpp"

#include "core/logger.hpp"
#include "platform/foundation/background_work.hpp"
#include "platform/foundation/main_loop.hpp"

namespace quor::calendar {
namespace fnd = platform::foundation;
using fnd::CalendarAuthorizationStatus;

namespace {

// The fetch runs where the framework's user-initiated global queue would run it.
constexpr const char* kFetchWorkLabel = "calendar.eventkit-fetch";

}  // namespace

// Write-only access counts as denied because events cannot be read with it; a value outside the
// switch also yields denied.
CalendarAccessState accessStateFor(CalendarAuthorizationStatus status) {
    switch (status) {
        case CalendarAuthorizationStatus::notDetermined: return CalendarAccessState::notDetermined;
        case CalendarAuthorizationStatus::fullAccess: return CalendarAccessState::granted;
        case CalendarAuthorizationStatus::restricted:
        case CalendarAuthorizationStatus::denied:
        case CalendarAuthorizationStatus::writeOnly: return CalendarAccessState::denied;
    }
    return CalendarAccessState::denied;
}

// All-day events, events marked free, canceled events, events missing either date, and zero- or
// negative-length events never block time; an event from 10:00 to 10:00 is dropped.
bool countsAsBusy(const fnd::CalendarEvent& event) {
    if (event.isAllDay) return false;
    if (event.availability == fnd::CalendarEventAvailability::free) return false;
    if (event.status == fnd::CalendarEventStatus::canceled) return false;
    if (!event.startDate || !event.endDate) return false;
    return *event.endDate > *event.startDate;
}

void requestCalendarStoreAccess(fnd::EventStore& store, std::function<void(bool granted)> completion) {
    // The completion is always posted to the main loop, whatever thread the store answers on; an
    // error is only logged, and the granted flag is passed on unchanged.
    store.requestFullAccessToEvents([completion = std::move(completion)](bool granted, std::optional<std::string> error) {
        if (error) core::appLog("ERROR", "calendar_access: request_error=" + *error);
        fnd::mainLoop().async([completion, granted] {
            if (completion) completion(granted);
        });
    });
}

// Needs both full access and at least one event calendar: full access over zero calendars counts
// as unavailable.
bool calendarStoreContributes(const fnd::EventStore& store) {
    return fnd::EventStore::authorizationStatusForEvents() == CalendarAuthorizationStatus::fullAccess &&
           !store.calendarsForEvents().empty();
}

bool EventKitCalendarProvider::isAvailable() { return calendarStoreContributes(store_); }

CalendarAccessState EventKitCalendarProvider::accessState() {
    return accessStateFor(fnd::EventStore::authorizationStatusForEvents());
}

void EventKitCalendarProvider::requestAccess(std::function<void(bool granted)> completion) {
    requestCalendarStoreAccess(store_, std::move(completion));
}

void EventKitCalendarProvider::busyIntervals(fnd::Date from, fnd::Date to, BusyIntervalsCompletion completion) {
    if (fnd::EventStore::authorizationStatusForEvents() != CalendarAuthorizationStatus::fullAccess) {
        // Posted rather than called directly, so even the no-access answer arrives after this
        // returns, as CalendarProvider requires.
        fnd::mainLoop().async([completion = std::move(completion)] { completion({}); });
        return;
    }
    // The store is a value handle on the user's data: the fetch takes its own copy.
    fnd::BackgroundWork::shared().async(kFetchWorkLabel, [store = store_, from, to,
                                                          completion = std::move(completion)] {
        std::vector<BusyInterval> busy;
        const auto calendars = store.calendarsForEvents();
        // With no calendars the query is skipped and an empty list is still delivered.
        if (!calendars.empty()) {
            for (const auto& event : store.eventsMatching(from, to, calendars)) {
                if (countsAsBusy(event)) busy.push_back({*event.startDate, *event.endDate});
            }
        }
        fnd::mainLoop().async([completion, busy = std::move(busy)] { completion(busy); });
    });
}

}  // namespace quor::calendar
