/*
 * Exercises the event layer end to end: posting keyboard and mouse events from event sources,
 * passing them through event taps in placement order, then through local monitors, the program's
 * own key window or global monitors, and finally the desktop target. Each test builds taps with
 * the fixture's `tap` helper, posts with `eventPost`, then advances the test environment by zero
 * so the main loop delivers what is queued. The fixture resets the event state, process trust and
 * screens before each test and again after it. Every event that survives all stages is appended to
 * `reached`, so its size shows whether a post was swallowed.
 */
#include "platform/events/events.hpp"

#include "platform/ax/accessibility.hpp"
#include "platform/display/screen.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

namespace quor::platform::events {
namespace {
using foundation::Duration;

constexpr std::int64_t kTag = 0x5155'4F52;  // any marker a program writes into its sources

class EventsTest : public testing::QuorTest {
protected:
    // Resetting before installing the desktop target keeps taps, monitors and trust from an
    // earlier test out of this one.
    EventsTest() {
        resetForTesting();
        ax::resetTrustForTesting();
        display::Screen::setScreens({});
        // The desktop target is the last stop, so `reached` holds only events that no tap or
        // monitor swallowed.
        setDesktopEventTarget([this](const EventRef& e) { reached.push_back(e); });
    }
    ~EventsTest() override { resetForTesting(); }

    // A tap on the main run loop (common modes) that records what it sees.
    MachPortRef tap(EventTapOptions options, std::vector<std::string>& log, std::string name,
                    std::function<EventRef(const EventRef&)> filter = nullptr,
                    EventTapPlacement placement = EventTapPlacement::headInsert,
                    EventTapLocation location = EventTapLocation::session) {
        // The callback logs "name:type:keyCode" and returns the filter's result, so a filter
        // returning nullptr swallows the event at a filtering tap. `log` is captured by reference
        // and must outlive the tap.
        auto port = eventTapCreate(
            location, placement, options, eventMaskBit(EventType::keyDown) | eventMaskBit(EventType::keyUp),
            [&log, name, filter](EventTapProxy, EventType type, const EventRef& e, void*) -> EventRef {
                log.push_back(name + ":" + std::to_string(static_cast<std::uint32_t>(type)) + ":" +
                              std::to_string(e->keyCode()));
                return filter ? filter(e) : e;
            },
            nullptr);
        // Creation returns null without trust, so the source is only added for a real port; a tap
        // whose source is not on the run loop sees nothing.
        if (port) ax::runLoopAddSource(machPortCreateRunLoopSource(port), foundation::kCommonModes);
        return port;
    }

    // The user data set on the source travels with every event created from it, which the
    // user-data test checks at both the tap and the desktop.
    EventRef key(std::uint16_t code, bool down = true, std::int64_t userData = 0) {
        auto src = eventSourceCreate(EventSourceStateID::combinedSessionState);
        eventSourceSetUserData(src, userData);
        return eventCreateKeyboardEvent(src, code, down);
    }

    std::vector<EventRef> reached;
};

// Trust is read when the tap is created, so switching it back on lets the second call succeed.
TEST_F(EventsTest, TapCreationIsRefusedWithoutTrust) {
    std::vector<std::string> log;
    ax::setProcessTrusted(false);
    EXPECT_EQ(tap(EventTapOptions::listenOnly, log, "t"), nullptr);
    ax::setProcessTrusted(true);
    EXPECT_NE(tap(EventTapOptions::listenOnly, log, "t"), nullptr);
}

// Bit 40 has no type name, so the report shows it as "type40"; the injected timeout marks only the
// filtering tap as disabled.
TEST_F(EventsTest, TheReportOfInstalledTapsAndMonitorsFollowsTheirLives) {
    std::vector<std::string> log;
    EXPECT_TRUE(installedTapsAndMonitors().empty());
    auto listening = tap(EventTapOptions::listenOnly, log, "l");
    auto filtering = tap(EventTapOptions::defaultTap, log, "f", nullptr, EventTapPlacement::tailAppend);
    auto global = addGlobalMonitorForEventsMatchingMask(eventMaskBit(EventType::leftMouseDown), [](const AppEvent&) {});
    auto local = addLocalMonitorForEventsMatchingMask(eventMaskBit(EventType::flagsChanged) | (std::uint64_t{1} << 40),
                                                      [](const AppEvent& e) { return std::optional<AppEvent>(e); });
    injectTapDisabled(filtering, EventType::tapDisabledByTimeout);
    EXPECT_EQ(installedTapsAndMonitors(),
              (std::vector<std::string>{"listen-only tap: keyDown,keyUp", "filtering tap: keyDown,keyUp (disabled)",
                                        "global monitor: leftMouseDown", "local monitor: flagsChanged,type40"}));

    // Invalidating a port and removing a monitor each drop their own line, and the remaining
    // entries keep their order.
    machPortInvalidate(listening);
    removeMonitor(global);
    EXPECT_EQ(installedTapsAndMonitors(), (std::vector<std::string>{"filtering tap: keyDown,keyUp (disabled)",
                                                                    "local monitor: flagsChanged,type40"}));
}

TEST_F(EventsTest, PostedKeyCarriesItsSourcesUserDataThroughTheTapsToTheDesktop) {
    std::vector<std::string> log;
    std::int64_t seenUserData = -1;
    auto port = eventTapCreate(
        EventTapLocation::session, EventTapPlacement::headInsert, EventTapOptions::listenOnly,
        eventMaskBit(EventType::keyDown),
        [&](EventTapProxy, EventType, const EventRef& e, void*) -> EventRef {
            seenUserData = eventGetIntegerValueField(e, EventField::eventSourceUserData);
            return e;
        },
        nullptr);
    ax::runLoopAddSource(machPortCreateRunLoopSource(port), foundation::kCommonModes);
    auto down = key(keycode::a, true, kTag);
    eventKeyboardSetUnicodeString(down, u"a");
    eventPost(EventTapLocation::hid, down);
    EXPECT_TRUE(reached.empty());  // posting is asynchronous
    // Advancing by zero delivers the queued post without moving the clock.
    env.advance(Duration::zero());
    EXPECT_EQ(seenUserData, kTag);
    ASSERT_EQ(reached.size(), 1u);
    EXPECT_EQ(reached[0]->field(EventField::eventSourceUserData), kTag);
    EXPECT_EQ(kEventSourceUserDataField, 42u);
}

// "first" and "head" both insert at the head, so "head" (made last) runs first, then "first", then
// "tail", which appends.
TEST_F(EventsTest, FilteringTapsRunHeadFirstAndMaySwallowOrChangeAnEvent) {
    std::vector<std::string> log;
    tap(EventTapOptions::defaultTap, log, "first");
    tap(EventTapOptions::defaultTap, log, "tail", nullptr, EventTapPlacement::tailAppend);
    // Created last at the head: it sees events first, swallows Tab and turns B into V.
    tap(EventTapOptions::defaultTap, log, "head", [](const EventRef& e) -> EventRef {
        if (e->keyCode() == keycode::tab) return nullptr;
        if (e->keyCode() == 11 /* b */) e->setField(EventField::keyboardEventKeycode, keycode::v);
        return e;
    });
    eventPost(EventTapLocation::hid, key(keycode::tab));
    eventPost(EventTapLocation::hid, key(11 /* b */));
    env.advance(Duration::zero());
    // Trace: Tab (48) is seen only by "head", which returns nullptr, so no later tap logs it; B
    // (11) is rewritten by "head", so "first" and "tail" log keycode 9. Type 10 is how the log
    // records keyDown.
    EXPECT_EQ(log, (std::vector<std::string>{"head:10:48", "head:10:11", "first:10:9", "tail:10:9"}));
    ASSERT_EQ(reached.size(), 1u);
    EXPECT_EQ(reached[0]->keyCode(), keycode::v);
}

// The annotatedSession post is not logged by the session tap, yet both posts reach the desktop,
// giving a size of 2.
TEST_F(EventsTest, AnnotatedSessionPostsPassNoSessionTap) {
    std::vector<std::string> log;
    tap(EventTapOptions::listenOnly, log, "session");
    eventPost(EventTapLocation::annotatedSession, key(keycode::a));
    eventPost(EventTapLocation::session, key(keycode::s));
    env.advance(Duration::zero());
    EXPECT_EQ(log, (std::vector<std::string>{"session:10:1"}));
    EXPECT_EQ(reached.size(), 2u);
}

// With a listen-only tap the desktop gets the key during the block's sleep while the callback
// waits for the main thread; with a filtering tap the desktop also waits, since the tap's verdict
// is needed first.
TEST_F(EventsTest, AFilteringTapHoldsEventsWhileTheMainThreadBlocksAListenOnlyTapDoesNot) {
    std::vector<std::string> log;
    auto listen = tap(EventTapOptions::listenOnly, log, "listen");
    env.loop().async([&] {
        eventPost(EventTapLocation::hid, key(keycode::a));
        env.loop().blockingSleep(foundation::seconds(0.03));
        EXPECT_EQ(reached.size(), 1u);  // the application typed it while the program slept
        EXPECT_TRUE(log.empty());       // the program's own callback waits for its thread
    });
    env.advance(Duration::zero());
    EXPECT_EQ(log.size(), 1u);

    reached.clear();
    log.clear();
    machPortInvalidate(listen);
    tap(EventTapOptions::defaultTap, log, "filter");
    env.loop().async([&] {
        eventPost(EventTapLocation::hid, key(keycode::a));
        env.loop().blockingSleep(foundation::seconds(0.03));
        EXPECT_TRUE(reached.empty());
    });
    env.advance(Duration::zero());
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(reached.size(), 1u);
}

TEST_F(EventsTest, DisabledTapGetsThePseudoEventAndNothingElseUntilReEnabled) {
    std::vector<std::string> log;
    auto port = tap(EventTapOptions::listenOnly, log, "t");
    // The log records tapDisabledByTimeout as 4294967294 and tapDisabledByUserInput as 4294967295,
    // each with keycode 0.
    injectTapDisabled(port, EventType::tapDisabledByTimeout);
    EXPECT_FALSE(eventTapIsEnabled(port));
    eventPost(EventTapLocation::hid, key(keycode::a));
    env.advance(Duration::zero());
    // The key posted while disabled is not logged; only the pseudo-event is.
    EXPECT_EQ(log, (std::vector<std::string>{"t:4294967294:0"}));
    eventTapEnable(port, false);  // the program's own switch
    eventPost(EventTapLocation::hid, key(keycode::d));
    env.advance(Duration::zero());
    EXPECT_EQ(log.size(), 1u);
    eventTapEnable(port, true);
    injectTapDisabled(port, EventType::tapDisabledByUserInput);
    // A disable injected after enabling needs another enable before keys are logged again, which
    // the final "t:10:1" for S shows.
    eventTapEnable(port, true);
    eventPost(EventTapLocation::hid, key(keycode::s));
    env.advance(Duration::zero());
    EXPECT_EQ(log, (std::vector<std::string>{"t:4294967294:0", "t:4294967295:0", "t:10:1"}));
}

TEST_F(EventsTest, ATapOffTheRunLoopSeesNothing) {
    std::vector<std::string> log;
    auto port = tap(EventTapOptions::defaultTap, log, "t", [](const EventRef&) -> EventRef { return nullptr; });
    // The filter would swallow everything, but with its source off the run loop it never runs and
    // the key reaches the desktop.
    ax::runLoopRemoveSource(machPortCreateRunLoopSource(port), foundation::kCommonModes);
    eventPost(EventTapLocation::hid, key(keycode::a));
    env.advance(Duration::zero());
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(reached.size(), 1u);
}

TEST_F(EventsTest, TheProgramsKeyWindowTakesKeysBeforeGlobalMonitorsAndTheDesktop) {
    bool ownWindowIsKey = true;
    std::vector<std::string> seen;
    setOwnWindowRouting({[&](const Event& e) { return ownWindowIsKey && e.isKey(); },
                         [&](const AppEvent& e) { seen.push_back("window:" + std::to_string(e.keyCode())); }});
    auto global = addGlobalMonitorForEventsMatchingMask(eventMaskBit(EventType::keyDown), [&](const AppEvent& e) {
        seen.push_back("global:" + std::to_string(e.keyCode()));
    });
    auto local = addLocalMonitorForEventsMatchingMask(
        eventMaskBit(EventType::keyDown), [&](const AppEvent& e) -> std::optional<AppEvent> {
            seen.push_back("local:" + std::to_string(e.keyCode()));
            if (e.keyCode() == keycode::escape) return std::nullopt;  // swallowed
            return e;
        });
    eventPost(EventTapLocation::hid, key(keycode::a));
    eventPost(EventTapLocation::hid, key(keycode::escape));
    env.advance(Duration::zero());
    // A (0) passes the local monitor and goes to the key window; Escape (53) is swallowed by the
    // local monitor, so the window never sees it. Neither reaches the global monitor or the
    // desktop.
    EXPECT_EQ(seen, (std::vector<std::string>{"local:0", "window:0", "local:53"}));
    EXPECT_TRUE(reached.empty());

    seen.clear();
    ownWindowIsKey = false;
    eventPost(EventTapLocation::hid, key(keycode::s));
    env.advance(Duration::zero());
    // With the window not key, S (1) goes to the global monitor and the desktop, and the local
    // monitor does not see it.
    EXPECT_EQ(seen, (std::vector<std::string>{"global:1"}));
    EXPECT_EQ(reached.size(), 1u);

    removeMonitor(global);
    removeMonitor(local);
    seen.clear();
    eventPost(EventTapLocation::hid, key(keycode::d));
    env.advance(Duration::zero());
    EXPECT_TRUE(seen.empty());
}

TEST_F(EventsTest, MouseEventsMoveThePointerInBothCoordinateSystems) {
    // A null source is accepted for mouse events. The position is given in the top-left
    // coordinates that `mouseLocationQuartz` reports.
    auto click = eventCreateMouseEvent(nullptr, EventType::leftMouseDown, {100, 50}, MouseButton::left);
    std::vector<Point> monitorSaw;
    auto m = addGlobalMonitorForEventsMatchingMask(eventMaskBit(EventType::leftMouseDown), [&](const AppEvent& e) {
        monitorSaw.push_back(eventGetLocation(e.cgEvent()));
        monitorSaw.push_back(AppEvent::mouseLocation());
        EXPECT_EQ(e.locationInScreen(), (Point{100, 850}));
        EXPECT_EQ(e.clickCount(), 1);
    });
    eventPost(EventTapLocation::hid, click);
    env.advance(Duration::zero());
    EXPECT_EQ(mouseLocationQuartz(), (Point{100, 50}));
    EXPECT_EQ(AppEvent::mouseLocation(), (Point{100, 850}));  // a 900-point main screen
    EXPECT_EQ(monitorSaw, (std::vector<Point>{{100, 50}, {100, 850}}));
    warpMouseCursorPosition({10, 10});
    // Warping to y 10 gives 900 − 10 = 890 in the flipped system, as the click at y 50 gave 850.
    EXPECT_EQ(AppEvent::mouseLocation(), (Point{10, 890}));
    EXPECT_EQ(eventGetLocation(key(keycode::a)), (Point{10, 10}));  // a key happens where the pointer is
}

TEST_F(EventsTest, CreationFailuresAndTheUnicodeBuffer) {
    // The failure count covers exactly one creation, so the next call succeeds.
    setEventSourceCreationFailures(1);
    EXPECT_EQ(eventSourceCreate(EventSourceStateID::combinedSessionState), nullptr);
    auto src = eventSourceCreate(EventSourceStateID::combinedSessionState);
    ASSERT_NE(src, nullptr);
    setEventCreationFailures(1);
    EXPECT_EQ(eventCreateKeyboardEvent(src, keycode::v, true), nullptr);
    auto e = eventCreateKeyboardEvent(src, keycode::v, true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(eventGetType(e), EventType::keyDown);

    eventKeyboardSetUnicodeString(e, u"hello, world");
    std::size_t n = 0;
    // Asking for at most 4 units truncates the copy and reports 4 as the length.
    EXPECT_EQ(eventKeyboardGetUnicodeString(e, 4, &n), u"hell");
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(e->unicode, u"hello, world");  // the event keeps the whole text
    eventSetFlags(e, kEventFlagMaskCommand | kEventFlagMaskShift);
    // The test expects Command combined with Shift to come out as 0x120000 in the
    // application-level flags.
    EXPECT_EQ(AppEvent(e).modifierFlags(), 0x120000u);
}

}  // namespace
}  // namespace quor::platform::events
