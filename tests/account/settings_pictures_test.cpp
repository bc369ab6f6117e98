// Pictures of every page and state of the panel, on a screen with a camera
// notch and on one without, written next to the test program in
// pictures/settings/ for people to look at. The checks only make sure the
// panel's dark body is where it should be.

#include "settings_fixture.hpp"

#include "account/glass_controls.hpp"
#include "platform/ui/alert_picture.hpp"

namespace quor::account::testing {
namespace {

class SettingsPicturesTest : public SettingsTest, public ::testing::WithParamInterface<bool> {
protected:
    SettingsPicturesTest() {
        if (notched()) display::Screen::setScreens({notchedScreen()});
    }
    bool notched() const { return GetParam(); }
    void shoot(const std::string& name) {
        SCOPED_TRACE(name);
        const std::string file = name + (notched() ? "-notch" : "");
        picture(file);
        const ui::Bitmap bitmap = ui::renderWindow(panel->window(), {1, std::nullopt, std::nullopt});
        const ui::Rect frame = panel->window().frame();
        // The body is the dark glass; beside it, under the ears, nothing is drawn.
        const ui::Color body = bitmap.colorAt({frame.width() / 2, 4});
        EXPECT_LT(body.red + body.green + body.blue, 0.3);
        EXPECT_GT(body.alpha, 0.9);
        EXPECT_LT(bitmap.colorAt({4, 4}).alpha, 0.1);
    }
};

TEST_P(SettingsPicturesTest, SignedOutPage) {
    signOutLocally();
    open();
    shoot("signed-out");
    content().showPage(true);
    shoot("settings-signed-out");
}

TEST_P(SettingsPicturesTest, MainPageStates) {
    signIn();
    model = ModelState::downloading(testModelSpec(), 0.426);
    eta = "~3 minutes remaining";
    open();
    shoot("main-downloading-42");
    setModel(ModelState::failed(testModelSpec(), engines::ModelDownloadError::network(fnd::URLError(fnd::URLErrorCode::timedOut))));
    shoot("main-failed");
    setModel(ModelState::alreadyDownloaded(testModelSpec()));
    shoot("main-ready");
    platform::ax::setProcessTrusted(false);
    close();
    content().showPage(false);
    open();
    shoot("main-ready-grant-button");
}

TEST_P(SettingsPicturesTest, SettingsPageAndItsMenuAndAlert) {
    signIn();
    for (int daysAgo : {0, 1, 2}) {
        context::RewriteEvent event;
        event.timestamp = fnd::now() - std::chrono::hours(24 * daysAgo);
        event.inputText = "a text to rewrite";
        event.accepted = true;
        event.sourceAppBundleID = "com.apple.mail";
        context::EventLogStore::shared().insertRewriteEvent(event);
    }
    paused = true;
    open();
    content().showPage(true);
    shoot("settings-signed-in");

    ui::Menu::setChooser([&](ui::Menu& menu) {
        shoot("settings-pause-menu-open");
        menu.cancelTracking();
    });
    auto* pill = content().pausePill();
    pill->mouseDown(clickAt(*pill, {0.75, 0.5}));

    ui::Alert::setChooser([&](ui::Alert& alert) {
        const ui::Bitmap bitmap = ui::renderAlert(alert, {2, std::nullopt, std::nullopt});
        ASSERT_TRUE(bitmap.writePNG(settingsPicturesFolder() / "uninstall-alert.png"));
        alert.respond(ui::kAlertFirstButtonReturn);
    });
    content().uninstallTapped();
}

INSTANTIATE_TEST_SUITE_P(Screens, SettingsPicturesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "notch" : "plain"; });

}  // namespace
}  // namespace quor::account::testing
