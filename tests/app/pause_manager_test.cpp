/*
 * Tests PauseManager, the shared object that stores a pause mode and its end time in UserDefaults
 * under modeKey and untilKey. It arms a timer for the end and calls onChange only when the paused
 * state actually flips. Stored end times are seconds from a fixed reference that lies 978 307 200
 * seconds after the Unix epoch, and the test clock's wall time starts at 1 780 000 000 seconds
 * since 1970. A relaunch is simulated by dropping the manager's timer and callback, rereading the
 * defaults from disk, and calling refreshPauseOnLaunch, which decides from the stored values alone
 * whether a pause is still running.
 */
#include "app/pause_manager.hpp"

#include "platform/foundation/user_defaults.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quor::app {
namespace {

namespace fnd = platform::foundation;
using fnd::UserDefaults;

// The manager is a process-wide singleton, so each test reinstalls its callback and resets the
// manager on teardown.
class PauseManagerTest : public testing::QuorTest {
protected:
    PauseManagerTest() { launch(); }
    ~PauseManagerTest() override { pause.resetForTesting(); }

    // A new process: the timer and the callback are gone, the settings are read again from disk.
    void relaunch() {
        pause.resetForTesting();
        UserDefaults::resetStandardForTesting();
        launch();
        // refreshPauseOnLaunch runs only after launch has installed the recording callback, so any
        // state it reports at startup is captured.
        pause.refreshPauseOnLaunch();
    }
    void launch() {
        // Clearing the recorded changes means each relaunch's assertions see only what that launch
        // reported.
        changes.clear();
        pause.onChange = [this](bool paused) { changes.push_back(paused); };
    }
    double storedUntil() const { return UserDefaults::standard().doubleForKey(pause.untilKey); }
    std::int64_t storedMode() const { return UserDefaults::standard().integerForKey(pause.modeKey); }

    PauseManager& pause = PauseManager::shared();
    std::vector<bool> changes;
};

// Raw value 4 maps to fiveHours, not to any position between the others, so stored integers must
// go through pauseModeFromRawValue. Values outside 0 to 4 give no mode.
TEST(PauseModeTest, RawValuesDurationsAndLabels) {
    struct Case {
        std::int64_t raw;
        PauseMode mode;
        std::optional<double> duration;
        const char* label;
    };
    const std::vector<Case> cases = {
        {0, PauseMode::active, std::nullopt, "Active"},
        {1, PauseMode::oneHour, 3600, "Paused for 1 hour"},
        {2, PauseMode::twentyFourHours, 86400, "Paused for 24 hours"},
        {3, PauseMode::untilResumed, std::nullopt, "Paused until I resume"},
        {4, PauseMode::fiveHours, 18000, "Paused for 5 hours"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pauseModeFromRawValue(c.raw), c.mode) << c.raw;
        EXPECT_EQ(pauseModeDuration(c.mode), c.duration) << c.raw;
        EXPECT_EQ(pauseModeLabel(c.mode), c.label) << c.raw;
    }
    EXPECT_EQ(pauseModeFromRawValue(5), std::nullopt);
    EXPECT_EQ(pauseModeFromRawValue(-1), std::nullopt);
}

// The stored end is 801 692 800 + 3600 = 801 696 400. The timer must not fire one tick before 3600
// s and must fire exactly at it. At that point the mode returns to 0 and the end key is removed.
TEST_F(PauseManagerTest, AOneHourPauseEndsByItsTimerAtThreeThousandSixHundredSeconds) {
    pause.pauseFor(PauseMode::oneHour);
    EXPECT_EQ(changes, std::vector<bool>{true});
    EXPECT_TRUE(pause.isPauseActive());
    EXPECT_EQ(storedMode(), 1);
    // The end is stored in seconds since 2001-01-01: the test clock's wall time
    // (1 780 000 000 s since 1970) less 978 307 200, plus the hour.
    EXPECT_DOUBLE_EQ(storedUntil(), 1'780'000'000.0 - 978'307'200.0 + 3600.0);

    env.advance(fnd::seconds(3600) - fnd::Duration(1));
    EXPECT_EQ(changes, std::vector<bool>{true});
    env.advance(fnd::Duration(1));
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(pause.isPauseActive());
    EXPECT_EQ(storedMode(), 0);
    EXPECT_FALSE(UserDefaults::standard().objectForKey(pause.untilKey).has_value());
}

// Resuming while not paused reports nothing. Switching from one hour to five hours reports nothing
// either, moves the end to 801 692 800 + 18 000 = 801 710 800, and cancels the one-hour timer.
TEST_F(PauseManagerTest, ChangesThatKeepThePausedStateCallNothing) {
    pause.pauseFor(PauseMode::active);  // resuming while not paused
    EXPECT_TRUE(changes.empty());

    pause.pauseFor(PauseMode::oneHour);
    pause.pauseFor(PauseMode::fiveHours);  // moves the end, stays paused
    EXPECT_EQ(changes, std::vector<bool>{true});
    EXPECT_DOUBLE_EQ(storedUntil(), 1'780'000'000.0 - 978'307'200.0 + 18000.0);

    // The one-hour timer was replaced: nothing happens at the hour.
    env.advance(fnd::seconds(3600));
    EXPECT_EQ(changes, std::vector<bool>{true});
    // untilResumed removes the stored end and arms no timer, so a day later the pause is still on.
    pause.pauseFor(PauseMode::untilResumed);
    EXPECT_EQ(changes, std::vector<bool>{true});
    EXPECT_FALSE(UserDefaults::standard().objectForKey(pause.untilKey).has_value());
    env.advance(fnd::seconds(86400));
    EXPECT_TRUE(pause.isPauseActive()) << "no timer ends a pause until resumed";

    pause.pauseFor(PauseMode::active);
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

// The pause starts, the process quits with its timer, and 20 hours pass. The relaunch reports
// paused and arms a timer for the remaining 4 hours, which fires at 14 400 s and not one tick
// earlier.
TEST_F(PauseManagerTest, ARelaunchInsideA24HourPauseReArmsTheTimerForTheRemainder) {
    pause.pauseFor(PauseMode::twentyFourHours);
    pause.resetForTesting();  // the program quits; its timer goes with it
    env.advance(fnd::seconds(20 * 3600));

    relaunch();
    EXPECT_EQ(changes, std::vector<bool>{true});
    EXPECT_TRUE(pause.isPauseActive());
    env.advance(fnd::seconds(4 * 3600) - fnd::Duration(1));
    EXPECT_EQ(changes, std::vector<bool>{true});
    env.advance(fnd::Duration(1));
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_EQ(storedMode(), 0);
}

// An end already past at launch is reported as a change to not paused, and active is written back.
// A second relaunch from that active state reports nothing.
TEST_F(PauseManagerTest, ARelaunchAfterTheEndStoresActive) {
    pause.pauseFor(PauseMode::oneHour);
    pause.resetForTesting();
    env.advance(fnd::seconds(2 * 3600));

    relaunch();
    EXPECT_EQ(changes, std::vector<bool>{false});
    EXPECT_EQ(storedMode(), 0);
    EXPECT_FALSE(UserDefaults::standard().objectForKey(pause.untilKey).has_value());
    relaunch();
    EXPECT_TRUE(changes.empty()) << "an active state at launch calls nothing";
}

// An end 0.25 s away still gets a timer of at least one second. Nothing happens at 0.99 s, and the
// pause ends at 1.0 s.
TEST_F(PauseManagerTest, TheTimerWaitsAtLeastOneSecond) {
    // Stored by a pause that ends a quarter second from now.
    UserDefaults::standard().setInteger(pause.modeKey, 1);
    UserDefaults::standard().setDouble(pause.untilKey, 1'780'000'000.0 - 978'307'200.0 + 0.25);
    relaunch();
    EXPECT_EQ(changes, std::vector<bool>{true});
    env.advance(fnd::seconds(0.99));
    EXPECT_EQ(changes, std::vector<bool>{true});
    env.advance(fnd::seconds(0.01));
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

// Ends of 1e12 and 1e300 seconds overflow a nanosecond count (1e12 s is 1e21 ns). A year later the
// pause is still on, so such an end neither fires early nor wraps around.
TEST_F(PauseManagerTest, AnEndFarInTheFutureStaysPaused) {
    // Beyond what a duration in nanoseconds can hold.
    for (double until : {1e12, 1e300}) {
        SCOPED_TRACE(until);
        UserDefaults::standard().setInteger(pause.modeKey, 1);
        UserDefaults::standard().setDouble(pause.untilKey, until);
        relaunch();
        EXPECT_EQ(changes, std::vector<bool>{true});
        env.advance(fnd::seconds(86400.0 * 365));
        EXPECT_EQ(changes, std::vector<bool>{true});
        EXPECT_TRUE(pause.isPauseActive());
    }
}

// isPauseActive reads the stored values directly, with no relaunch. Unknown modes are never
// paused. Timed modes need an end later than now, where an end of 0 counts as absent. untilResumed
// needs no end, and active ignores a stored end.
TEST_F(PauseManagerTest, StoredStatesOutsideTheModesOrWithoutAnEndAreNotPaused) {
    struct Case {
        std::int64_t mode;
        std::optional<double> until;  // relative to now
        bool paused;
    };
    const double now = 1'780'000'000.0 - 978'307'200.0;
    const std::vector<Case> cases = {
        {7, 3600, false},   {-1, 3600, false},          {5, std::nullopt, false},
        {1, std::nullopt, false}, {2, -now, false},     // an end at the reference date itself is no end
        {4, -10, false},    {4, 10, true},              {3, std::nullopt, true},
        {0, 3600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
        auto& defaults = UserDefaults::standard();
        defaults.setInteger(pause.modeKey, c.mode);
        if (c.until) {
            defaults.setDouble(pause.untilKey, now + *c.until);
        } else {
            defaults.removeObjectForKey(pause.untilKey);
        }
        EXPECT_EQ(pause.isPauseActive(), c.paused);
    }

    // An unknown mode is left in place at launch and reports nothing.
    UserDefaults::standard().setInteger(pause.modeKey, 9);
    relaunch();
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(storedMode(), 9);
}

}  // namespace
}  // namespace quor::app
