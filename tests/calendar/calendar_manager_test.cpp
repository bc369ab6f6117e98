// The calendar manager: both sources asked at once, their busy time merged,
// the count of contributing sources logged, and the main loop free while
// both are pending.

#include "calendar/calendar_manager.hpp"

#include "fake_google.hpp"
#include "platform/foundation/background_work.hpp"
#include "platform/foundation/event_store.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

namespace quor::calendar {
namespace {

namespace fnd = platform::foundation;
using fnd::CalendarAuthorizationStatus;
using fnd::CalendarDatabase;

// Builds an instant by adding hours and minutes to a fixed base in seconds; every busy time in
// these tests comes from it, so only their differences matter.
fnd::Date utc(int hour, int minute = 0) { return fnd::dateFromSeconds(1741046400 + hour * 3600 + minute * 60); }

class CalendarManagerTest : public testing::QuorTest {
protected:
    // A Google OAuth client ID is stored in the standard user defaults before any manager is
    // built, so a Google provider created later finds one configured.
    CalendarManagerTest() {
        fnd::UserDefaults::standard().setString("GoogleOAuthClientID", "client-1.apps.googleusercontent.com");
    }

    // Pairs a fresh calendar-store provider with a Google provider whose URL session uses the
    // fake's configuration, so every Google request made here reaches the fake server.
    std::shared_ptr<CalendarManager> makeManager() {
        auto google = std::make_shared<GoogleCalendarProvider>(
            store, std::make_shared<fnd::URLSession>(fake.configuration()));
        return std::make_shared<CalendarManager>(std::make_shared<EventKitCalendarProvider>(), google);
    }

    // Writes refresh and access tokens into the token store and sets the expiry 600 seconds past
    // now, so the stored access token has not run out when queried.
    void connectGoogle() {
        store->write(kRefreshToken, kRefreshKey);
        store->write("A", kAccessKey);
        fnd::UserDefaults::standard().setDouble(kExpiryKey, fnd::secondsSince1970(fnd::now()) + 600);
    }

    // Grants full access and adds one "work" calendar with two events, 08:30–09:30 and 12:00–13:00
    // after the base time.
    void fillCalendarStore() {
        auto& db = CalendarDatabase::shared();
        db.setAuthorizationStatus(CalendarAuthorizationStatus::fullAccess);
        db.addCalendar({"work", "Work"});
        fnd::CalendarEvent standUp;
        standUp.calendarIdentifier = "work";
        standUp.startDate = utc(8, 30);
        standUp.endDate = utc(9, 30);
        db.addEvent(standUp);
        // Copying the stand-up keeps its calendar, so only the lunch's times need setting.
        fnd::CalendarEvent lunch = standUp;
        lunch.startDate = utc(12);
        lunch.endDate = utc(13);
        db.addEvent(lunch);
    }

    FakeGoogle fake;
    std::shared_ptr<KeychainTokenStore> store = std::make_shared<KeychainTokenStore>();
};

TEST_F(CalendarManagerTest, WithNeitherSourceTheAnswerIsEmptyAndNoSourceCounts) {
    struct Case {
        CalendarAuthorizationStatus status;
        CalendarAccessState state;
    };
    // Without full access and without Google tokens, the manager is unavailable and answers an
    // empty list. It logs a merged count of 0 for each query and sends nothing to the fake server.
    const Case cases[] = {
        {CalendarAuthorizationStatus::notDetermined, CalendarAccessState::notDetermined},
        {CalendarAuthorizationStatus::denied, CalendarAccessState::denied},
        {CalendarAuthorizationStatus::writeOnly, CalendarAccessState::denied},
    };
    std::vector<std::string> lines;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        CalendarDatabase::shared().setAuthorizationStatus(c.status);
        auto manager = makeManager();
        EXPECT_FALSE(manager->isAvailable());
        EXPECT_EQ(manager->accessState(), c.state);
        std::optional<std::vector<BusyInterval>> answer;
        manager->busyIntervals(utc(0), utc(24), [&](std::vector<BusyInterval> busy) { answer = std::move(busy); });
        ASSERT_TRUE(fnd::settleBackgroundWork(env.loop(), std::chrono::seconds(30)).empty());
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->empty());
        // Log lines accumulate over the cases, so each query adds one more count=0 line to the
        // expected list.
        lines.push_back("calendar_merged_providers count=0");
        EXPECT_EQ(env.logFileMessages(), lines);
    }
    EXPECT_TRUE(fake.server.requests().empty());
}

TEST_F(CalendarManagerTest, OverlappingBusyTimeFromBothSourcesMergesAndBothCount) {
    fillCalendarStore();
    connectGoogle();
    // Google's 09:00–10:00 overlaps the store's 08:30–09:30.
    fake.eventReplies = {{200, kEventsBody}};
    auto manager = makeManager();
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_EQ(manager->accessState(), CalendarAccessState::granted);

    std::optional<std::vector<BusyInterval>> answer;
    // The completion must run on the main thread, even though the two sources answer from
    // background work.
    manager->busyIntervals(utc(0), utc(24), [&](std::vector<BusyInterval> busy) {
        EXPECT_TRUE(env.loop().isMainThread());
        answer = std::move(busy);
    });
    ASSERT_TRUE(fnd::settleBackgroundWork(env.loop(), std::chrono::seconds(30)).empty());
    ASSERT_TRUE(answer);
    // The store's 08:30–09:30 and Google's 09:00–10:00 merge into 08:30–10:00, lunch stays
    // separate, and both sources are counted.
    EXPECT_EQ(*answer, (std::vector<BusyInterval>{{utc(8, 30), utc(10)}, {utc(12), utc(13)}}));
    EXPECT_EQ(env.logFileMessages(), (std::vector<std::string>{"calendar_merged_providers count=2"}));
}

TEST_F(CalendarManagerTest, TheMainLoopKeepsRunningWhileBothSourcesArePending) {
    fillCalendarStore();
    connectGoogle();
    fake.eventReplies = {{200, kEventsBody}};
    // Google's reply is held until released, so its request stays pending.
    fake.holdEvents();
    // The calendar store's fetch waits too, until the main thread lets it go.
    fnd::BackgroundWork::shared().setHoldsMainThreadWork(true);

    // The repeating 0.1 s timer must fire once for each 0.1 s step. Ten steps and ten ticks show
    // the main loop is not blocked while both fetches wait.
    int ticks = 0;
    auto timer = env.loop().scheduleTimer(fnd::seconds(0.1), true, [&](fnd::Timer&) { ++ticks; });
    auto manager = makeManager();
    std::optional<std::vector<BusyInterval>> answer;
    manager->busyIntervals(utc(0), utc(24), [&](std::vector<BusyInterval> busy) { answer = std::move(busy); });
    for (int i = 1; i <= 10; ++i) {
        env.advance(fnd::seconds(0.1));
        EXPECT_EQ(ticks, i);
    }
    // Google's request is out and waiting for its answer, the store's fetch is held.
    EXPECT_TRUE(testing::waitUntil([&] { return fake.server.requests().size() == 1; }, [&] { env.loop().runUntilIdle(); }));
    EXPECT_FALSE(answer);

    // Both holds are released before settling so the merged answer can arrive. The timer is
    // invalidated afterwards, so it stops touching the local counter.
    fnd::BackgroundWork::shared().setHoldsMainThreadWork(false);
    fake.releaseEvents();
    ASSERT_TRUE(fnd::settleBackgroundWork(env.loop(), std::chrono::seconds(30)).empty());
    timer->invalidate();
    ASSERT_TRUE(answer);
    // Two intervals: the merged morning span and lunch.
    EXPECT_EQ(answer->size(), 2u);
    EXPECT_EQ(env.logFileMessages(), (std::vector<std::string>{"calendar_merged_providers count=2"}));
}

TEST_F(CalendarManagerTest, AccessIsAskedOfTheCalendarStoreOnly) {
    // The store is set to grant full access. The request reaches it exactly once, and the fake
    // Google server sees no request even though Google tokens are present.
    CalendarDatabase::shared().setAccessAnswer({true, std::nullopt, CalendarAuthorizationStatus::fullAccess});
    connectGoogle();
    auto manager = makeManager();
    std::optional<bool> granted;
    manager->requestAccess([&](bool g) { granted = g; });
    ASSERT_TRUE(fnd::settleBackgroundWork(env.loop(), std::chrono::seconds(10)).empty());
    EXPECT_EQ(granted, true);
    EXPECT_EQ(CalendarDatabase::shared().accessRequestCount(), 1);
    EXPECT_TRUE(fake.server.requests().empty());
    EXPECT_FALSE(manager->outlookOAuthEnabled());
}

}  // namespace
}  // namespace quor::calendar
