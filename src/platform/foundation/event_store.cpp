/*
 * Keeps an in-memory calendar store. CalendarDatabase holds the authorization status, a scripted
 * access answer, a request count, calendars and events, each read or written under one mutex.
 * EventStore reaches it through the shared instance. requestFullAccessToEvents reads the answer
 * before counting the request, because counting may change the status, and then hands the answer
 * to background work. Calendar and event queries return nothing unless the status is full access.
 */
#include "platform/foundation/event_store.hpp"

#include "platform/foundation/background_work.hpp"
#include "platform/foundation/shared_instance.hpp"

#include <algorithm>

namespace quor::platform::foundation {

namespace {

SharedInstance<CalendarDatabase>& databaseSlot() {
    static SharedInstance<CalendarDatabase> slot([] { return std::make_shared<CalendarDatabase>(); });
    return slot;
}

bool hasFullAccess() { return CalendarDatabase::shared().authorizationStatus() == CalendarAuthorizationStatus::fullAccess; }

}  // namespace

CalendarDatabase& CalendarDatabase::shared() { return databaseSlot().get(); }

void CalendarDatabase::resetForTesting() { databaseSlot().reset(); }

CalendarAuthorizationStatus CalendarDatabase::authorizationStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void CalendarDatabase::setAuthorizationStatus(CalendarAuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

void CalendarDatabase::setAccessAnswer(CalendarAccessAnswer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

CalendarAccessAnswer CalendarDatabase::accessAnswer() const {
    std::lock_guard lock(mutex_);
    return answer_;
}

int CalendarDatabase::accessRequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void CalendarDatabase::countAccessRequest() {
    std::lock_guard lock(mutex_);
    ++requests_;
    // A scripted statusAfter takes effect at request time, so the status has already changed
    // before the queued completion runs.
    if (answer_.statusAfter) status_ = *answer_.statusAfter;
}

void CalendarDatabase::addCalendar(EventCalendar calendar) {
    std::lock_guard lock(mutex_);
    calendars_.push_back(std::move(calendar));
}

void CalendarDatabase::addEvent(CalendarEvent event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

std::vector<EventCalendar> CalendarDatabase::calendars() const {
    std::lock_guard lock(mutex_);
    return calendars_;
}

std::vector<CalendarEvent> CalendarDatabase::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// ---------------------------------------------------------------------------

CalendarAuthorizationStatus EventStore::authorizationStatusForEvents() {
    return CalendarDatabase::shared().authorizationStatus();
}

void EventStore::requestFullAccessToEvents(
    std::function<void(bool granted, std::optional<std::string> error)> completion) {
    auto& database = CalendarDatabase::shared();
    // The answer is copied before countAccessRequest, so the completion reports the answer that
    // was set when the request was made.
    const CalendarAccessAnswer answer = database.accessAnswer();
    database.countAccessRequest();
    // The completion is moved into a queued background task instead of being called here, so
    // callers cannot rely on it having run when this returns.
    BackgroundWork::shared().async("eventkit.access-request", [answer, completion = std::move(completion)] {
        completion(answer.granted, answer.errorDescription);
    });
}

std::vector<EventCalendar> EventStore::calendarsForEvents() const {
    if (!hasFullAccess()) return {};
    return CalendarDatabase::shared().calendars();
}

std::vector<CalendarEvent> EventStore::eventsMatching(Date start, Date end,
                                                      const std::vector<EventCalendar>& calendars) const {
    if (!hasFullAccess()) return {};
    std::vector<CalendarEvent> found;
    for (const CalendarEvent& event : CalendarDatabase::shared().events()) {
        const bool inCalendar = std::any_of(calendars.begin(), calendars.end(), [&](const EventCalendar& c) {
            return c.identifier == event.calendarIdentifier;
        });
        if (!inCalendar) continue;
        // An event missing either bound counts as overlapping. Otherwise an event is kept when it
        // starts before end and finishes after start. For a range of 10 to 12, an event from 12 to
        // 13 is dropped because 12 < 12 is false, and so is an event from 9 to 10.
        const bool overlaps = !event.startDate || !event.endDate || (*event.startDate < end && *event.endDate > start);
        if (overlaps) found.push_back(event);
    }
    return found;
}

}  // namespace quor::platform::foundation
