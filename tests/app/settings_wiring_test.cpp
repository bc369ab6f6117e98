// The delegate's part of the settings panel: one panel per process, toggled
// by each click of the menu-bar item, whose pause menu reaches the pause
// manager and whose update check reaches the updater.

#include "app/app_delegate.hpp"

#include "account/glass_controls.hpp"
#include "app/pause_manager.hpp"
#include "app/update_controller.hpp"
#include "context/event_log_store.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/ui/menu.hpp"
#include "platform/ui/testing.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

namespace quor::app {
namespace {

namespace fnd = platform::foundation;
namespace ui = platform::ui;
using fnd::seconds;

// The delegate member is built before this constructor body runs, so it exists before the shared
// objects are reset and before a session is signed in.
class SettingsWiringTest : public testing::QuorTest {
protected:
    SettingsWiringTest() {
        ui::resetUserInterfaceForTesting();
        context::EventLogStore::resetSharedForTesting();
        PauseManager::shared().resetForTesting();
        UpdateController::resetSharedForTesting();
        account::AuthController::resetForTesting();
        account::AuthController::shared().applyAuthEvent(account::AuthEvent::signedIn,
                                                         account::AuthSession{"user-1", "ada@example.com"});
    }
    // The delegate is released first, so it is gone before the shared menu, pause, update, auth
    // and event-log state is reset.
    ~SettingsWiringTest() override {
        delegate.reset();
        ui::Menu::resetForTesting();
        PauseManager::shared().resetForTesting();
        UpdateController::resetSharedForTesting();
        account::AuthController::resetForTesting();
        context::EventLogStore::resetSharedForTesting();
        ui::resetUserInterfaceForTesting();
    }
    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
};

// The 0.3 s advance after each call lets any delayed show or hide finish. The second call returns
// the same panel and hides it rather than opening another.
TEST_F(SettingsWiringTest, EachClickTogglesTheOnePanel) {
    EXPECT_FALSE(delegate->settingsWindow());
    delegate->openSettingsWindow();
    env.advance(seconds(0.3));
    auto* panel = delegate->settingsWindow();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->window().isVisible());
    delegate->openSettingsWindow();
    env.advance(seconds(0.3));
    EXPECT_EQ(delegate->settingsWindow(), panel);
    EXPECT_FALSE(panel->window().isVisible());
}

// The pause menu offers only the three timed pauses. Picking five hours stores an end 18 000 s
// after the current wall time in reference seconds. The pause still holds at 17 999 s and is over
// 2 s later, at 18 001 s.
TEST_F(SettingsWiringTest, FiveHoursFromThePauseMenuPausesFor18000SecondsAndTheUpdateCheckReachesTheUpdater) {
    delegate->openSettingsWindow();
    env.advance(seconds(0.3));
    auto& content = delegate->settingsWindow()->content();
    content.showPage(true);
    std::vector<std::string> titles;
    ui::Menu::setChooser([&](ui::Menu& menu) {
        for (const auto& item : menu.items()) titles.push_back(item->title);
        menu.chooseItemWithTitle("Paused for 5 hours");
    });
    ui::MouseEvent event;
    content.showPauseMenu(event);
    EXPECT_EQ(titles, (std::vector<std::string>{"Paused for 1 hour", "Paused for 5 hours", "Paused for 24 hours"}));
    auto& pause = PauseManager::shared();
    EXPECT_TRUE(pause.isPauseActive());
    EXPECT_DOUBLE_EQ(fnd::UserDefaults::standard().doubleForKey(pause.untilKey),
                     fnd::wallSeconds() - kSecondsFrom1970To2001 + 18000.0);
    env.advance(seconds(17999));
    EXPECT_TRUE(pause.isPauseActive());
    env.advance(seconds(2));
    EXPECT_FALSE(pause.isPauseActive());

    // The settings page's update button reaches the shared updater, whose check counter becomes 1.
    content.checkForUpdatesTapped();
    EXPECT_EQ(UpdateController::shared().updaterController.checkForUpdatesCount(), 1);
}

}  // namespace
}  // namespace quor::app
