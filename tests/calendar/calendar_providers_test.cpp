// The calendar store as a busy-time source: which permissions count, which
// events are busy, and that every answer arrives on the main loop, also
// after an access request that reported an error.

#include "calendar/calendar_context.hpp"
#include "calendar/eventkit_calendar_provider.hpp"

#include "platform/foundation/background_work.hpp"
#include "platform/foundation/event_store.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

namespace quor::calendar {
namespace {

namespace fnd = platform::foundation;
using fnd::CalendarAuthorizationStatus;
using fnd::CalendarDatabase;
using fnd::CalendarEvent;
using fnd::CalendarEventAvailability;
using fnd::CalendarEventStatus;

// Builds an instant as hours after a fixed base in seconds, so fractions like 1.5 give half hours.
fnd::Date at(double hours) { return fnd::dateFromSeconds(1'800'000'000 + hours * 3600); }

class CalendarProvidersTest : public testing::QuorTest {
protected:
    // Fails the test unless settleBackgroundWork returns an empty result within ten seconds.
    void settle() { ASSERT_TRUE(fnd::settleBackgroundWork(env.loop(), std::chrono::seconds(10)).empty()); }

    // Runs one query to its end; the completion must come on the main loop.
    std::vector<BusyInterval> query(CalendarProvider& provider, fnd::Date from, fnd::Date to) {
        std::optional<std::vector<BusyInterval>> answer;
        provider.busyIntervals(from, to, [&](std::vector<BusyInterval> busy) {
            EXPECT_TRUE(env.loop().isMainThread());
            EXPECT_FALSE(answer) << "one completion per query";
            answer = std::move(busy);
        });
        EXPECT_FALSE(answer) << "the completion never runs before busyIntervals returns";
        settle();
        EXPECT_TRUE(answer);
        // A missing answer has already been reported, so an empty list is returned and the
        // caller's checks still run.
        return answer.value_or(std::vector<BusyInterval>{});
    }

    // An event in the "work" calendar with only its times set. Every other field keeps its
    // default, which the cases below expect to count as busy.
    static CalendarEvent meeting(double start, double end) {
        CalendarEvent e;
        e.calendarIdentifier = "work";
        e.startDate = at(start);
        e.endDate = at(end);
        return e;
    }
};

TEST_F(CalendarProvidersTest, OnlyFullAccessIsGrantedAndAvailableNeedsACalendar) {
    struct Case {
        CalendarAuthorizationStatus status;
        CalendarAccessState state;
    };
    // Only fullAccess maps to granted. Restricted, denied and writeOnly all map to denied, and
    // notDetermined stays notDetermined.
    const Case cases[] = {
        {CalendarAuthorizationStatus::notDetermined, CalendarAccessState::notDetermined},
        {CalendarAuthorizationStatus::restricted, CalendarAccessState::denied},
        {CalendarAuthorizationStatus::denied, CalendarAccessState::denied},
        {CalendarAuthorizationStatus::writeOnly, CalendarAccessState::denied},
        {CalendarAuthorizationStatus::fullAccess, CalendarAccessState::granted},
    };
    auto& db = CalendarDatabase::shared();
    // The event is added before any calendar exists, so whether the provider is available depends
    // on there being a calendar, not on events.
    db.addEvent(meeting(1, 2));
    EventKitCalendarProvider provider;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        db.setAuthorizationStatus(c.status);
        EXPECT_EQ(provider.accessState(), c.state);
        EXPECT_FALSE(provider.isAvailable()) << "no calendar yet";
    }
    db.addCalendar({"work", "Work"});
    EXPECT_TRUE(provider.isAvailable());
    // Going back to write-only makes the provider unavailable again, and a query then returns
    // nothing although an event is stored.
    db.setAuthorizationStatus(CalendarAuthorizationStatus::writeOnly);
    EXPECT_FALSE(provider.isAvailable());
    EXPECT_TRUE(query(provider, at(0), at(10)).empty()) << "write-only access reads nothing";
}

TEST_F(CalendarProvidersTest, OnlyTimedEventsThatBlockTimeAreBusyAndComeBackUnmerged) {
    struct Case {
        const char* name;
        CalendarEvent event;
        bool busy;
    };
    // Copies the base meeting and lets a lambda change one field, so each case differs from a
    // plain busy meeting in a single way.
    auto with = [&](double start, double end, auto change) {
        CalendarEvent e = meeting(start, end);
        change(e);
        return e;
    };
    // Tentative status, tentative or unavailable availability, and unsupported availability still
    // block time. All-day, free, cancelled, missing dates, and zero-length or backwards spans do
    // not.
    const Case cases[] = {
        {"confirmed", meeting(1, 2), true},
        {"overlapping the first", meeting(1.5, 3), true},
        {"tentative status", with(3, 4, [](auto& e) { e.status = CalendarEventStatus::tentative; }), true},
        {"tentative availability", with(4, 5, [](auto& e) { e.availability = CalendarEventAvailability::tentative; }), true},
        {"unavailable", with(5, 6, [](auto& e) { e.availability = CalendarEventAvailability::unavailable; }), true},
        {"availability not supported", with(6, 7, [](auto& e) { e.availability = CalendarEventAvailability::notSupported; }), true},
        {"all-day holiday", with(0, 24, [](auto& e) { e.isAllDay = true; }), false},
        {"marked free", with(2, 3, [](auto& e) { e.availability = CalendarEventAvailability::free; }), false},
        {"cancelled", with(2, 3, [](auto& e) { e.status = CalendarEventStatus::canceled; }), false},
        {"no start", with(2, 3, [](auto& e) { e.startDate.reset(); }), false},
        {"no end", with(2, 3, [](auto& e) { e.endDate.reset(); }), false},
        {"ends when it starts", meeting(2, 2), false},
        {"ends before it starts", meeting(3, 2), false},
    };
    auto& db = CalendarDatabase::shared();
    db.setAuthorizationStatus(CalendarAuthorizationStatus::fullAccess);
    db.addCalendar({"work", "Work"});
    std::vector<BusyInterval> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(countsAsBusy(c.event), c.busy);
        db.addEvent(c.event);
        // Expected holds the busy events in insertion order. The first two overlap (1–2 and 1.5–3)
        // but are expected as two intervals, because this provider does not merge them.
        if (c.busy) expected.push_back({*c.event.startDate, *c.event.endDate});
    }
    EventKitCalendarProvider provider;
    EXPECT_EQ(query(provider, at(-1), at(30)), expected);
}

TEST_F(CalendarProvidersTest, WithoutAccessTheQueryAnswersEmptyWithoutReadingTheStore) {
    auto& db = CalendarDatabase::shared();
    db.addCalendar({"work", "Work"});
    db.addEvent(meeting(1, 2));
    db.setAuthorizationStatus(CalendarAuthorizationStatus::denied);
    EventKitCalendarProvider provider;
    std::optional<std::vector<BusyInterval>> answer;
    provider.busyIntervals(at(0), at(10), [&](std::vector<BusyInterval> busy) { answer = std::move(busy); });
    // This is checked right after the call, before the loop runs. With access denied no fetch was
    // queued, but the empty answer still only arrives once the loop runs.
    EXPECT_TRUE(fnd::BackgroundWork::shared().isIdle()) << "no fetch runs without access";
    env.loop().runUntilIdle();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->empty());
}

TEST_F(CalendarProvidersTest, AnAccessErrorIsLoggedAndTheGrantedFlagStillArrivesOnTheMainLoop) {
    struct Case {
        bool granted;
        const char* error;  // none: no error reported
        std::vector<std::string> lines;
    };
    // An error is logged as "calendar_access: request_error=" plus its description, whether or not
    // access was granted; no error logs nothing.
    const Case cases[] = {
        {false, "The user denied access.", {"calendar_access: request_error=The user denied access."}},
        {true, nullptr, {}},
        {true, "Partial failure.", {"calendar_access: request_error=Partial failure."}},
    };
    std::vector<std::string> expectedLines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error ? c.error : "no error");
        // The database is reset each round, so the previous answer and status do not carry over.
        CalendarDatabase::resetForTesting();
        fnd::CalendarAccessAnswer answer;
        answer.granted = c.granted;
        if (c.error) answer.errorDescription = c.error;
        answer.statusAfter = c.granted ? CalendarAuthorizationStatus::fullAccess : CalendarAuthorizationStatus::denied;
        CalendarDatabase::shared().setAccessAnswer(answer);
        EventKitCalendarProvider provider;
        std::optional<bool> granted;
        provider.requestAccess([&](bool g) {
            EXPECT_TRUE(env.loop().isMainThread());
            granted = g;
        });
        EXPECT_FALSE(granted);
        settle();
        EXPECT_EQ(granted, c.granted);
        // Log lines accumulate over the cases, so the expected list grows by each case's lines.
        expectedLines.insert(expectedLines.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(env.logFileMessages(), expectedLines);
        // After the request, the provider's access state follows the status the answer left
        // behind.
        EXPECT_EQ(provider.accessState(), c.granted ? CalendarAccessState::granted : CalendarAccessState::denied);
    }
}

TEST_F(CalendarProvidersTest, TheContextHoldsTheSourceItWasGiven) {
    auto provider = std::make_shared<EventKitCalendarProvider>();
    CalendarContext context(provider);
    // The context holds the same shared pointer it was given, compared by pointer equality.
    EXPECT_EQ(context.provider, provider);
}

}  // namespace
}  // namespace quor::calendar
