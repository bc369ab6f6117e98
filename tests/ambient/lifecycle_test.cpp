// Starting and stopping the typing monitor.

#include "ambient_fixture.hpp"

namespace quor::ambient {
namespace {

namespace kc = events::keycode;

class Lifecycle : public AmbientTest {};

TEST_F(Lifecycle, ASecondStartDoesNothing) {
    mail();
    auto& c = startMonitor();
    const auto tap = c.eventTapPort();
    EXPECT_TRUE(c.start());
    EXPECT_EQ(c.eventTapPort(), tap);
    EXPECT_EQ(linesWith("ambient_trigger:").size(), 1u);
    type("Hi");
    EXPECT_EQ(c.buffer(), "Hi") << "each key is seen once";
}

TEST_F(Lifecycle, WithoutAccessibilityAccessNothingIsInstalled) {
    mail();
    desktop->setTrusted(false);
    auto& c = makeMonitor();
    EXPECT_FALSE(c.start());
    EXPECT_EQ(lastLineWith("tapCreate"), "Ambient: CGEvent.tapCreate failed");
    EXPECT_FALSE(c.isRunning());
    EXPECT_FALSE(c.hasFocusObserver());
    EXPECT_TRUE(linesWith("ambient_trigger:").empty());
    desktop->setTrusted(true);
    desktop->click({300, 300});
    settle();
    EXPECT_FALSE(c.lastMouseDownLocation()) << "no click monitor either";
    EXPECT_TRUE(c.start()) << "the owner may start it later";
}

TEST_F(Lifecycle, ATapTheSystemSwitchedOffIsSwitchedOnAgain) {
    mail();
    auto& c = startMonitor();
    for (const auto reason : {events::EventType::tapDisabledByTimeout, events::EventType::tapDisabledByUserInput}) {
        events::injectTapDisabled(c.eventTapPort(), reason);
        EXPECT_FALSE(events::eventTapIsEnabled(c.eventTapPort()));
        settle();
        EXPECT_TRUE(events::eventTapIsEnabled(c.eventTapPort()));
    }
    type("Hi");
    EXPECT_EQ(c.buffer(), "Hi");
}

TEST_F(Lifecycle, StopEndsTheBurstButKeepsSelectAllAndTheAcceptedText) {
    mail();
    auto& c = startMonitor();
    c.recordAcceptedOutput("Thanks so much.");
    type("Hello there");
    press(kc::a, events::kEventFlagMaskCommand, u"a");
    const int resets = burstResets;
    const auto logged = lines().size();
    c.stop();
    EXPECT_EQ(burstResets, resets + 1);
    EXPECT_EQ(lines().size(), logged) << "stop logs nothing";
    EXPECT_FALSE(c.isRunning());
    EXPECT_FALSE(c.hasFocusObserver());
    EXPECT_EQ(c.buffer(), "");
    EXPECT_EQ(c.charsSinceLastFire(), 0);
    EXPECT_TRUE(c.sawSelectAll());
    EXPECT_EQ(c.lastAcceptedOutput(), "Thanks so much.");
    advanceMs(1000);
    EXPECT_TRUE(linesWith("gwt_probe:").empty()) << "the pause went with it";
    type("more");
    EXPECT_EQ(c.buffer(), "") << "no tap";

    c.stop();
    EXPECT_EQ(burstResets, resets + 2) << "a stopped monitor still reports the reset";
    c.clearBuffer("quor_paused");
    EXPECT_EQ(burstResets, resets + 3);
    EXPECT_TRUE(linesWith("buffer_reset:").empty()) << "nothing to clear, nothing logged";
}

}  // namespace
}  // namespace quor::ambient
