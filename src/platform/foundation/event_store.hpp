#pragma once
// The computer's calendar store: the user's calendars and their events, and
// the permission to read them, as the desktop's calendar framework offers
// them (authorization status for events, a full-access request, the event
// calendars, a query by date range and calendars).
//
// The store's contents are the user's, not the program's: `CalendarDatabase`
// holds them (the permission, the answer the next access request gets, the
// calendars and events) and a test or host fills it. Nothing on this machine
// is read. `EventStore` is what the program holds and asks.

#include "platform/foundation/date.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quor::platform::foundation {

enum class CalendarAuthorizationStatus { notDetermined, restricted, denied, fullAccess, writeOnly };

enum class CalendarEventAvailability { notSupported, busy, free, tentative, unavailable };

enum class CalendarEventStatus { none, confirmed, tentative, canceled };

struct EventCalendar {
    std::string identifier;
    std::string title;
    friend bool operator==(const EventCalendar&, const EventCalendar&) = default;
};

struct CalendarEvent {
    std::string calendarIdentifier;
    std::string title;
    bool isAllDay = false;
    CalendarEventAvailability availability = CalendarEventAvailability::busy;
    CalendarEventStatus status = CalendarEventStatus::confirmed;
    // A synchronised event can lack either date.
    std::optional<Date> startDate;
    std::optional<Date> endDate;
};

// What the next access request is answered with.
struct CalendarAccessAnswer {
    bool granted = false;
    // The description of the error the framework reports with the answer.
    std::optional<std::string> errorDescription;
    // The authorization status from then on; none leaves it as it is.
    std::optional<CalendarAuthorizationStatus> statusAfter;
};

// The user's calendar data and permission. Any thread.
class CalendarDatabase {
public:
    static CalendarDatabase& shared();
    // Back to a fresh user: not determined, no calendars, no events, a request answered "not granted".
    static void resetForTesting();

    CalendarAuthorizationStatus authorizationStatus() const;
    void setAuthorizationStatus(CalendarAuthorizationStatus status);
    void setAccessAnswer(CalendarAccessAnswer answer);
    CalendarAccessAnswer accessAnswer() const;
    // How many access requests were made.
    int accessRequestCount() const;

    void addCalendar(EventCalendar calendar);
    void addEvent(CalendarEvent event);
    std::vector<EventCalendar> calendars() const;
    std::vector<CalendarEvent> events() const;

private:
    friend class EventStore;
    void countAccessRequest();

    mutable std::mutex mutex_;
    CalendarAuthorizationStatus status_ = CalendarAuthorizationStatus::notDetermined;
    CalendarAccessAnswer answer_;
    int requests_ = 0;
    std::vector<EventCalendar> calendars_;
    std::vector<CalendarEvent> events_;
};

// The program's handle on the calendar store. Safe on any thread.
class EventStore {
public:
    static CalendarAuthorizationStatus authorizationStatusForEvents();

    // Asks the user for full access to events. The completion runs once, on a
    // thread of the framework's (never the caller's), with the granted flag
    // and the error description, if any.
    void requestFullAccessToEvents(std::function<void(bool granted, std::optional<std::string> error)> completion);

    // The event calendars; none without full access.
    std::vector<EventCalendar> calendarsForEvents() const;
    // The events of those calendars that overlap [start, end), in the
    // store's order; none without full access. Events lacking a date are
    // returned as they are.
    std::vector<CalendarEvent> eventsMatching(Date start, Date end, const std::vector<EventCalendar>& calendars) const;
};

}  // namespace quor::platform::foundation
