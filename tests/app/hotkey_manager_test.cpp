/*
 * Drives the hot-key manager's double-tap detector through simulated event posting, a manual clock
 * and a switchable accessibility trust flag. Each case is built as a list of Steps, joined with +,
 * and play replays them in order. Modifier flag changes and key downs go out as posted events,
 * waits move the clock, and the other kinds pause, resume, disable or restart the tap directly.
 * After every posted event and at the end of play, the clock is advanced by zero so queued handler
 * work and the queued fire callbacks run before counts are checked. Further tests cover single
 * registration, re-enabling a switched-off tap, starting without trust, a callback outliving its
 * manager, and the fixed terminal and editor bundle set.
 */
#include "app/hotkey_manager.hpp"

#include "platform/ax/accessibility.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor::app {
namespace {

namespace ev = platform::events;
namespace fnd = platform::foundation;
namespace key = ev::keycode;

// Short names for the flag bits the steps combine, for example kShift | kCmd for Shift and Command
// both down.
constexpr ev::EventFlags kCmd = ev::kEventFlagMaskCommand;
constexpr ev::EventFlags kCtrl = ev::kEventFlagMaskControl;
constexpr ev::EventFlags kShift = ev::kEventFlagMaskShift;
constexpr ev::EventFlags kOpt = ev::kEventFlagMaskAlternate;

// One thing that happens to the detector, in order.
struct Step {
    // play reads only the fields a kind uses: key and flags for flags and keyDown, seconds for
    // wait, and none for the rest.
    enum class Kind { flags, keyDown, wait, pause, resume, disableByTimeout, restart } kind;
    std::uint16_t key = 0;
    ev::EventFlags flags = 0;
    double seconds = 0;
};

using Steps = std::vector<Step>;

// Each builder returns a one-step list so that steps chain with operator+; aggregate
// initialisation fills kind, key and flags in order and leaves unnamed fields at zero.
Steps flags(std::uint16_t k, ev::EventFlags f) { return {{Step::Kind::flags, k, f}}; }
Steps keyDown(std::uint16_t k, ev::EventFlags f) { return {{Step::Kind::keyDown, k, f}}; }
Steps wait(double s) { return {{Step::Kind::wait, 0, 0, s}}; }
Steps pause() { return {{Step::Kind::pause}}; }
Steps resume() { return {{Step::Kind::resume}}; }
Steps disableByTimeout() { return {{Step::Kind::disableByTimeout}}; }
Steps restart() { return {{Step::Kind::restart}}; }

// Takes the left list by value and appends the right one, so tap(L) + wait(0.1) + tap(L) yields
// the steps in written order without changing either operand.
Steps operator+(Steps a, const Steps& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Any key other than the two Command keys gets the Control bit, so tap suits Command and Control
// keys only; tap(key::control) posts Control down with kCtrl, then up with no flags.
ev::EventFlags bitOf(std::uint16_t k) {
    return (k == key::command || k == key::rightCommand) ? kCmd : kCtrl;
}
// A press and release of one modifier with nothing else held.
Steps tap(std::uint16_t k) { return flags(k, bitOf(k)) + flags(k, 0); }

class HotkeyManagerTest : public testing::QuorTest {
protected:
    // Resets the simulated event system and the trust flag before anything starts, and points both
    // double-tap callbacks at counters the tests read.
    HotkeyManagerTest() {
        ev::resetForTesting();
        platform::ax::resetTrustForTesting();
        manager.onDoubleTapCommand = [this] { ++commandFires; };
        manager.onDoubleTapControl = [this] { ++controlFires; };
    }
    // Stops the monitor first so no tap stays registered when the event simulation and trust flag
    // are reset for the next test.
    ~HotkeyManagerTest() override {
        manager.stopHotkeyMonitor();
        ev::resetForTesting();
        platform::ax::resetTrustForTesting();
    }

    // The zero advance runs due work at once, so each event is handled before the next step is
    // played.
    void post(const ev::EventRef& event) {
        ev::eventPost(ev::EventTapLocation::hid, event);
        env.advance(fnd::Duration::zero());
    }

    void play(const Steps& steps) {
        for (const auto& s : steps) {
            switch (s.kind) {
                case Step::Kind::flags: post(ev::eventCreateFlagsChanged(nullptr, s.key, s.flags)); break;
                case Step::Kind::keyDown: {
                    // The keyboard event factory takes no flags, so the held modifiers are written
                    // onto the event after it is made, such as kCmd for Command-C.
                    auto e = ev::eventCreateKeyboardEvent(nullptr, s.key, true);
                    e->flags = s.flags;
                    post(e);
                    break;
                }
                case Step::Kind::wait: env.advance(fnd::seconds(s.seconds)); break;
                // Pausing only sets the manager's flag; events still pass through the tap, and the
                // cases show no pair is counted while it is set.
                case Step::Kind::pause: manager.isPaused = true; break;
                case Step::Kind::resume: manager.isPaused = false; break;
                case Step::Kind::disableByTimeout:
                    // The timeout disable goes straight to the manager's tap port, and the zero
                    // advance lets the manager's handler run for it before the next step.
                    ev::injectTapDisabled(manager.eventTapPort(), ev::EventType::tapDisabledByTimeout);
                    env.advance(fnd::Duration::zero());
                    break;
                case Step::Kind::restart:
                    // A fatal assertion here returns only from play, not from the calling test,
                    // whose later checks still run.
                    manager.stopHotkeyMonitor();
                    ASSERT_TRUE(manager.startHotkeyMonitor());
                    break;
            }
        }
        env.advance(fnd::Duration::zero());  // the callbacks are queued after the event
    }

    // Each test gets its own manager; commandFires and controlFires count the callback runs the
    // expectations compare.
    HotkeyManager manager;
    int commandFires = 0;
    int controlFires = 0;
};

TEST_F(HotkeyManagerTest, DetectsSoloDoubleTapsOfOneKeyWithinTheWindow) {
    struct Case {
        const char* name;
        Steps steps;
        int command;
        int control;
        bool trusted = true;  // without accessibility access the tap is refused
    };
    // Short names so the case table reads as key sequences: L and R are the two Command keys, C
    // the Control key.
    const auto L = key::command, R = key::rightCommand, C = key::control;
    // A fire consumes both taps, so three quick taps give one fire and four give two. Gaps of 0.25
    // s and exactly 0.3 s fire while 0.35 s does not, so the window includes its 0.3 s bound. Left
    // then right Command, and Command then Control, give nothing, so both taps of a pair must be
    // of the same key.
    const std::vector<Case> cases = {
        {"left Command 0.25 s apart", tap(L) + wait(0.25) + tap(L), 1, 0},
        {"left Command exactly 0.3 s apart", tap(L) + wait(0.3) + tap(L), 1, 0},
        {"left Command 0.35 s apart", tap(L) + wait(0.35) + tap(L), 0, 0},
        {"right Command", tap(R) + wait(0.1) + tap(R), 1, 0},
        {"left then right Command", tap(L) + wait(0.1) + tap(R), 0, 0},
        {"left Control", tap(C) + wait(0.2) + tap(C), 0, 1},
        {"Command then Control", tap(L) + wait(0.1) + tap(C), 0, 0},
        // A spoiled tap ends the pair; the next solo tap starts a new one, so
        // only the last two taps make a double tap.
        {"Command pressed while Shift is held",
         tap(L) + wait(0.1) + flags(key::shift, kShift) + flags(L, kShift | kCmd) + flags(L, kShift) +
             flags(key::shift, 0) + wait(0.1) + tap(L) + wait(0.1) + tap(L),
         1, 0},
        {"Command-C between the taps",
         tap(L) + wait(0.1) + flags(L, kCmd) + keyDown(key::c, kCmd) + flags(L, 0) + wait(0.1) + tap(L) +
             wait(0.1) + tap(L),
         1, 0},
        {"Option pressed and still held at the release",
         tap(L) + wait(0.1) + flags(L, kCmd) + flags(key::option, kCmd | kOpt) + flags(L, kOpt) +
             flags(key::option, 0) + wait(0.1) + tap(L),
         0, 0},
        // Option went down unseen (while paused): only the release's flags show it.
        {"Option in the release's flags alone",
         tap(L) + wait(0.1) + flags(L, kCmd) + pause() + flags(key::option, kCmd | kOpt) + resume() +
             flags(L, kOpt) + flags(key::option, 0) + wait(0.1) + tap(L),
         0, 0},
        {"Control held while Command is tapped", flags(C, kCtrl) + tap(L) + flags(C, 0), 0, 0},
        {"three quick taps", tap(L) + wait(0.1) + tap(L) + wait(0.1) + tap(L), 1, 0},
        {"four quick taps", tap(L) + wait(0.1) + tap(L) + wait(0.1) + tap(L) + wait(0.1) + tap(L), 2, 0},
        {"paused", pause() + tap(L) + wait(0.1) + tap(L) + tap(C) + wait(0.1) + tap(C), 0, 0},
        {"tap disabled by timeout while paused",
         pause() + disableByTimeout() + resume() + tap(L) + wait(0.1) + tap(L), 1, 0},
        {"stop and start between the taps", tap(L) + restart() + wait(0.1) + tap(L), 0, 0},
        {"no accessibility access", tap(L) + wait(0.1) + tap(L) + tap(C) + wait(0.1) + tap(C), 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counters and the paused flag are reset per case, since the paused case ends with
        // isPaused still set.
        commandFires = controlFires = 0;
        manager.isPaused = false;
        // Trust is set before the start because the start result follows it: true with access,
        // false without, which the no-access case relies on.
        platform::ax::setProcessTrusted(c.trusted);
        ASSERT_EQ(manager.startHotkeyMonitor(), c.trusted);
        play(c.steps);
        EXPECT_EQ(commandFires, c.command);
        EXPECT_EQ(controlFires, c.control);
        manager.stopHotkeyMonitor();  // also forgets any half-seen pair before the next case
        // Moves the clock a full second, well past the 0.3 s window, and runs anything still
        // queued before the next case begins.
        env.advance(fnd::seconds(1));
    }
}

TEST_F(HotkeyManagerTest, OnlyListensAndStartsOnce) {
    std::vector<ev::EventType> reached;
    // Only events that have passed the tap reach this target, so the list shows what the tap lets
    // through.
    ev::setDesktopEventTarget([&](const ev::EventRef& e) { reached.push_back(e->type); });
    ASSERT_TRUE(manager.startHotkeyMonitor());
    ASSERT_TRUE(manager.startHotkeyMonitor());  // a second start adds no second tap
    play(tap(key::command) + keyDown(key::a, 0));
    EXPECT_EQ(commandFires, 0) << "one tap seen twice would look like a double tap";
    // Exactly the three posted events arrive, in order, so the tap passes each one on once,
    // neither swallowing nor duplicating it.
    EXPECT_EQ(reached, (std::vector<ev::EventType>{ev::EventType::flagsChanged, ev::EventType::flagsChanged,
                                                   ev::EventType::keyDown}));
    const auto lines = env.logFileLines();
    // A single log line: the second start neither logs again nor fails.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[INFO] Hotkey monitor started"), std::string::npos) << lines[0];
}

TEST_F(HotkeyManagerTest, ReEnablesATapTheSystemSwitchedOffEvenWhilePaused) {
    // The re-enable lines are DEBUG lines, so the level is raised before the manager starts.
    fnd::UserDefaults::standard().setString("logLevel", "DEBUG");
    ASSERT_TRUE(manager.startHotkeyMonitor());
    // Pausing first shows that re-enabling does not depend on isPaused.
    manager.isPaused = true;
    ev::injectTapDisabled(manager.eventTapPort(), ev::EventType::tapDisabledByTimeout);
    // Right after the injection the tap is off; it is turned back on only once the loop runs the
    // manager's handler.
    EXPECT_FALSE(ev::eventTapIsEnabled(manager.eventTapPort()));
    env.advance(fnd::Duration::zero());
    EXPECT_TRUE(ev::eventTapIsEnabled(manager.eventTapPort()));
    // A disable caused by user input is handled the same way as a timeout.
    ev::injectTapDisabled(manager.eventTapPort(), ev::EventType::tapDisabledByUserInput);
    env.advance(fnd::Duration::zero());
    EXPECT_TRUE(ev::eventTapIsEnabled(manager.eventTapPort()));
    const auto lines = env.logFileLines();
    // Three lines: the start line, then one DEBUG line per re-enable in the order they were
    // injected.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("[DEBUG] Re-enabled event tap after timeout"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("[DEBUG] Re-enabled event tap after user input"), std::string::npos) << lines[2];
}

TEST_F(HotkeyManagerTest, WithoutTrustTheTapIsRefusedAndAStartAfterTheGrantWorks) {
    // With trust withheld the start fails, the manager is not monitoring, and played taps reach no
    // callback.
    platform::ax::setProcessTrusted(false);
    EXPECT_FALSE(manager.startHotkeyMonitor());
    EXPECT_FALSE(manager.isMonitoring());
    play(tap(key::command) + wait(0.1) + tap(key::command));
    EXPECT_EQ(commandFires, 0);
    auto lines = env.logFileLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[ERROR] CGEvent.tapCreate failed — Accessibility permission missing or revoked"),
              std::string::npos)
        << lines[0];

    // Granting trust later is enough: a new start succeeds without any reset, and the same two
    // taps now fire once.
    platform::ax::setProcessTrusted(true);
    ASSERT_TRUE(manager.startHotkeyMonitor());
    play(tap(key::command) + wait(0.1) + tap(key::command));
    EXPECT_EQ(commandFires, 1);
}

// Feeds four flag events straight to the handler, with no tap, so the second tap completes a pair
// and queues its callback, then destroys the manager before the loop runs.
TEST_F(HotkeyManagerTest, ACallbackQueuedBeforeTheDetectorWentAwayDoesNothing) {
    int fires = 0;
    {
        HotkeyManager shortLived;
        shortLived.onDoubleTapCommand = [&] { ++fires; };
        // The handler queues the callback for the main loop, which has not run yet.
        for (const auto& s : tap(key::command) + tap(key::command)) {
            shortLived.handleTapEvent(ev::EventType::flagsChanged,
                                      ev::eventCreateFlagsChanged(nullptr, s.key, s.flags));
        }
    }
    // Running the queued callback after its manager is gone must not reach onDoubleTapCommand, so
    // fires stays zero.
    env.advance(fnd::Duration::zero());
    EXPECT_EQ(fires, 0);
}

// Size and a per-id count together prove the set holds these seven ids and nothing else.
TEST(TerminalEditorBundles, HoldsExactlyTheSevenTerminalsAndEditors) {
    const auto& bundles = terminalEditorBundles();
    EXPECT_EQ(bundles.size(), 7u);
    for (const char* id : {"com.apple.Terminal", "com.googlecode.iterm2", "dev.warp.Warp-Stable",
                           "com.microsoft.VSCode", "com.todesktop.230313mzl4w4u92", "com.apple.dt.Xcode",
                           "com.sublimetext.4"}) {
        EXPECT_EQ(bundles.count(id), 1u) << id;
    }
    EXPECT_EQ(bundles.count("com.apple.terminal"), 0u);  // exact equality, no case folding
}

}  // namespace
}  // namespace quor::app
