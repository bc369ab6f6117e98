// The calendar store stand-in: only full access reads anything, the access
// request answers as scripted on a thread of its own, and a query returns
// the events of the asked calendars that overlap the range.

#include "platform/foundation/event_store.hpp"

#include "platform/foundation/background_work.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <tuple>

namespace quor::platform::foundation {
namespace {

class EventStoreTest : public quor::testing::QuorTest {
protected:
    // Hours are offsets from a fixed instant of 1,800,000,000 seconds, so at(-1) is 3,600 seconds
    // before it and at(10) is 36,000 seconds after.
    static Date at(double hours) { return dateFromSeconds(1'800'000'000 + hours * 3600); }
    static CalendarEvent event(std::string calendar, std::string title, std::optional<double> start,
                               std::optional<double> end) {
        CalendarEvent e;
        e.calendarIdentifier = std::move(calendar);
        e.title = std::move(title);
        if (start) e.startDate = at(*start);
        if (end) e.endDate = at(*end);
        return e;
    }
    // The events are placed around the range at(0) to at(10) that the tests query, with one event
    // at each edge case.
    void fill() {
        auto& db = CalendarDatabase::shared();
        db.addCalendar({"work", "Work"});
        db.addCalendar({"home", "Home"});
        // "ends at the start" and "starts at the end" only touch the range, and neither is
        // expected in any result, so touching an edge does not count as overlapping.
        db.addEvent(event("work", "before", -3, -1));
        db.addEvent(event("work", "ends at the start", -1, 0));
        db.addEvent(event("work", "inside", 1, 2));
        db.addEvent(event("home", "other calendar", 1, 2));
        // "undated" has no start but ends inside the range, and the tests expect it in the
        // results.
        db.addEvent(event("work", "undated", std::nullopt, 2));
        db.addEvent(event("work", "starts at the end", 10, 11));
    }
    static std::vector<std::string> titles(const std::vector<CalendarEvent>& events) {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.title);
        return out;
    }
};

TEST_F(EventStoreTest, OnlyFullAccessReadsCalendarsAndEvents) {
    fill();
    EventStore store;
    // Every status except fullAccess, writeOnly included, must leave both calendars and events
    // empty.
    const CalendarAuthorizationStatus closed[] = {
        CalendarAuthorizationStatus::notDetermined, CalendarAuthorizationStatus::restricted,
        CalendarAuthorizationStatus::denied, CalendarAuthorizationStatus::writeOnly};
    const std::vector<EventCalendar> work{{"work", "Work"}};
    for (auto status : closed) {
        SCOPED_TRACE(static_cast<int>(status));
        CalendarDatabase::shared().setAuthorizationStatus(status);
        // The same store is reused while the status changes, so the test expects the status to be
        // checked on each call and not fixed when the store was built.
        EXPECT_TRUE(store.calendarsForEvents().empty());
        EXPECT_TRUE(store.eventsMatching(at(0), at(10), work).empty());
    }
    CalendarDatabase::shared().setAuthorizationStatus(CalendarAuthorizationStatus::fullAccess);
    EXPECT_EQ(store.calendarsForEvents().size(), 2u);
    // The vectors are compared in order, and the expected order is the order in which fill added
    // the events; "other calendar" is left out because only work was asked for.
    EXPECT_EQ(titles(store.eventsMatching(at(0), at(10), work)),
              (std::vector<std::string>{"inside", "undated"}));
    EXPECT_EQ(titles(store.eventsMatching(at(0), at(10), store.calendarsForEvents())),
              (std::vector<std::string>{"inside", "other calendar", "undated"}));
}

TEST_F(EventStoreTest, TheAccessRequestAnswersAsScriptedOffTheCallingThread) {
    // The scripted answer grants access and still carries an error text, so the test can see that
    // both values reach the callback unchanged.
    CalendarDatabase::shared().setAccessAnswer({true, "The operation couldn't be completed.",
                                               CalendarAuthorizationStatus::fullAccess});
    EventStore store;
    // The promise carries the callback's arguments and thread id back to the test thread, which
    // blocks on get() until the callback runs.
    std::promise<std::tuple<bool, std::optional<std::string>, std::thread::id>> answered;
    store.requestFullAccessToEvents([&](bool granted, std::optional<std::string> error) {
        answered.set_value({granted, error, std::this_thread::get_id()});
    });
    const auto [granted, error, thread] = answered.get_future().get();
    EXPECT_TRUE(granted);
    EXPECT_EQ(error, "The operation couldn't be completed.");
    // A thread id other than the test's own shows that the callback ran off the calling thread.
    EXPECT_NE(thread, std::this_thread::get_id());
    // The status afterwards follows the scripted answer, and the database counts exactly one
    // request.
    EXPECT_EQ(EventStore::authorizationStatusForEvents(), CalendarAuthorizationStatus::fullAccess);
    EXPECT_EQ(CalendarDatabase::shared().accessRequestCount(), 1);
    // Lets background work left by the request settle on the test's loop, waiting at most ten
    // seconds, before the fixture is torn down.
    settleBackgroundWork(env.loop(), std::chrono::seconds(10));
}

}  // namespace
}  // namespace quor::platform::foundation
