// The delegate's part of the stack pill: it owns one controller from its
// creation, and a pause, the quit and the hot key end a running pill session
// with their reasons, but leave an idle pill alone.

#include "app/app_delegate.hpp"

#include "accessibility/accessibility_manager.hpp"
#include "context/event_log_store.hpp"
#include "platform/ui/desktop_link.hpp"
#include "platform/ui/testing.hpp"
#include "support/sim_desktop.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quor::app {
namespace {

namespace ev = platform::events;
namespace ui = platform::ui;
using PillAnchor = accessibility::AccessibilityManager::PillAnchor;

// Fixture that gives each test a fresh delegate built on reset user interface, event log and
// accessibility state, and undoes all of it afterwards.
class StackPillWiringTest : public testing::DesktopTest {
protected:
    // The three resets come before connecting to the desktop and creating the delegate, so the
    // delegate and its pill controller start without state left by an earlier test.
    StackPillWiringTest() {
        ui::resetUserInterfaceForTesting();
        context::EventLogStore::resetSharedForTesting();
        accessibility::AccessibilityManager::resetSharedForTesting();
        ui::connectToDesktop();
        delegate = std::make_shared<AppDelegate>();
    }
    // The delegate is dropped first, so its pill controller is gone before the shared stores it
    // used are reset. The own-window routing is then cleared with an empty value, so the next test
    // starts without it.
    ~StackPillWiringTest() override {
        delegate.reset();
        context::EventLogStore::resetSharedForTesting();
        accessibility::AccessibilityManager::resetSharedForTesting();
        ui::resetUserInterfaceForTesting();
        ev::setOwnWindowRouting({});
    }
    // Starts a cached pill session at a caret anchor with one friendly tone choice, then settles
    // so that the pill's window is set before the caller checks it.
    void openPill() {
        delegate->stackPill().beginCached(PillAnchor::caret({600, 600}), nullptr, engines::RewriteScope::full("hi there"),
                                          {{engines::ToneChoice::friendly, "Hi there!"}}, nullptr, std::nullopt);
        settle();
    }
    // Returns every unified log message that carries the teardown line for this reason; the test
    // counts them to tell one teardown from none.
    std::vector<std::string> teardowns(const std::string& reason) {
        return env.logs().unifiedMessagesContaining("StackPill: teardown reason=" + reason);
    }

    std::shared_ptr<AppDelegate> delegate;
};

TEST_F(StackPillWiringTest, APauseOrTheQuitEndsARunningPillAndLeavesAnIdleOneAlone) {
    struct Case {
        std::string name;
        std::function<void(AppDelegate&)> act;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"pause", [](AppDelegate& d) { d.handlePauseChanged(true); }, "quor_paused"},
        {"quit", [](AppDelegate& d) { d.applicationWillTerminate(); }, "app_terminating"},
    };
    // Each case acts twice on the same delegate. The first time the pill is idle, so no teardown
    // with the case's reason may be logged. The second time the pill is open, so the window must
    // be cleared and exactly one teardown with that reason logged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act(*delegate);
        EXPECT_TRUE(teardowns(c.reason).empty()) << "nothing to end";
        openPill();
        ASSERT_NE(delegate->stackPill().window, nullptr);
        c.act(*delegate);
        EXPECT_EQ(delegate->stackPill().window, nullptr);
        EXPECT_EQ(teardowns(c.reason).size(), 1u);
    }
}

}  // namespace
}  // namespace quor::app
