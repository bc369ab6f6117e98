/*
 * Implements the merging calendar source. Availability and access state combine the store and
 * Google, and access requests go to the store alone. A busy query asks both providers at once and
 * joins their answers in one shared PendingQuery. Each provider's completion stores its list in
 * its own slot and then runs a check that finishes only once both slots are filled, so the order
 * in which the answers arrive does not matter.
 */
#include "calendar/calendar_manager.hpp"

#include "calendar/calendar_availability.hpp"
#include "core/logger.hpp"
#include "platform/foundation/main_loop.hpp"

#include <optional>

namespace quor::calendar {
namespace fnd = platform::foundation;

namespace {

// The two answers of one query; whichever arrives second finishes it.
struct PendingQuery {
    // Optional rather than a bare vector because an empty list is a valid answer; nullopt means
    // that provider has not answered yet.
    std::optional<std::vector<BusyInterval>> eventKit;
    std::optional<std::vector<BusyInterval>> google;
    CalendarProvider::BusyIntervalsCompletion completion;
};

}  // namespace

CalendarManager::CalendarManager(std::shared_ptr<EventKitCalendarProvider> eventKit,
                                 std::shared_ptr<GoogleCalendarProvider> google, bool outlookOAuthEnabled)
    : eventKit_(std::move(eventKit)), google_(std::move(google)), outlookOAuthEnabled_(outlookOAuthEnabled) {}

bool CalendarManager::isAvailable() { return eventKit_->isAvailable() || google_->isAvailable(); }

CalendarAccessState CalendarManager::accessState() {
    // Granted is reported as soon as either source is available, before the store's permission is
    // looked at, so a connected Google source alone counts as granted.
    if (isAvailable()) return CalendarAccessState::granted;
    return fnd::EventStore::authorizationStatusForEvents() == fnd::CalendarAuthorizationStatus::notDetermined
               ? CalendarAccessState::notDetermined
               : CalendarAccessState::denied;
}

void CalendarManager::requestAccess(std::function<void(bool granted)> completion) {
    requestCalendarStoreAccess(eventKit_->store(), std::move(completion));
}

void CalendarManager::busyIntervals(fnd::Date from, fnd::Date to, BusyIntervalsCompletion completion) {
    // Both completions run on the main loop, so the shared state needs no lock.
    auto query = std::make_shared<PendingQuery>();
    query->completion = std::move(completion);
    auto finishWhenBoth = [eventKit = eventKit_, google = google_, query] {
        if (!query->eventKit || !query->google) return;
        // The logged count is how many sources could contribute, not how many intervals came back;
        // it does not affect the result.
        const int count = (calendarStoreContributes(eventKit->store()) ? 1 : 0) + (google->hasRefreshToken() ? 1 : 0);
        core::appLog("INFO", "calendar_merged_providers count=" + std::to_string(count));
        std::vector<BusyInterval> all = std::move(*query->eventKit);
        // Google's intervals are appended unsorted; mergeBusyIntervals then sorts and joins them,
        // so 9:00–10:00 from the store and 9:30–11:00 from Google become one 9:00–11:00 interval.
        all.insert(all.end(), query->google->begin(), query->google->end());
        query->completion(CalendarAvailability::mergeBusyIntervals(all));
    };
    eventKit_->busyIntervals(from, to, [query, finishWhenBoth](std::vector<BusyInterval> busy) {
        query->eventKit = std::move(busy);
        finishWhenBoth();
    });
    google_->busyIntervals(from, to, [query, finishWhenBoth](std::vector<BusyInterval> busy) {
        query->google = std::move(busy);
        finishWhenBoth();
    });
}

}  // namespace quor::calendar
