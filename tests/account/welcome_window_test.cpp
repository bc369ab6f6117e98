// The accessibility permission window on the manual clock: the banner over the
// System Settings window while it is in front (or a drag is under way), the
// trust poll, the dismissal when System Settings quits, and the banner's hand,
// hit testing, drag and cursors; with a picture of the banner.

#include "account/welcome_window_controller.hpp"
#include "account_pictures.hpp"

#include "platform/display/screen.hpp"
#include "platform/ui/application.hpp"
#include "platform/ui/render.hpp"
#include "platform/ui/testing.hpp"
#include "platform/workspace/bundle_locations.hpp"
#include "support/sim_desktop.hpp"

#include <gtest/gtest.h>

namespace quor::account {
namespace {

namespace fnd = platform::foundation;
namespace sim = platform::sim;
namespace display = platform::display;

// Each test starts from a fresh user interface with accessibility not yet granted, and counts how
// often the controller reports trust and dismissal.
class WelcomeWindowTest : public quor::testing::DesktopTest {
protected:
    WelcomeWindowTest() {
        ui::resetUserInterfaceForTesting();
        // Untrusted, so polling has to keep going and cannot report trust straight away.
        desktop->setTrusted(false);
        controller = WelcomeWindowController::make();
        controller->onTrusted = [this] { ++trusted; };
        controller->onDismiss = [this] { ++dismissed; };
    }
    ~WelcomeWindowTest() override {
        // The controller is released before the UI reset, so its window does not carry over into
        // the next test.
        controller.reset();
        ui::resetUserInterfaceForTesting();
    }

    // System Settings, running with windows at these frames (top-left coordinates), and in front.
    sim::ApplicationRef launchSettings(const std::vector<ui::Rect>& windows) {
        auto app = desktop->addApplication(
            {kSystemSettingsBundleID, 4242, std::string("System Settings"), std::nullopt});
        for (const auto& w : windows) app->addWindow("Accessibility", w);
        // Activated and settled, so System Settings is frontmost when the next poll runs.
        desktop->activate(app);
        settle();
        return app;
    }
    // The first screen's height is used to flip top-left coordinates into the panel's bottom-left
    // frame.
    static double screenHeight() { return display::Screen::screens().front().frame.height(); }
    // The panel's expected frame over a window at `w` (top-left coordinates) with the panel's width.
    static ui::Rect expectedFrame(const ui::Rect& w, double width) {
        // Centred on the window horizontally; vertically the panel's bottom sits 6 points below
        // the window's bottom edge and it rises 260. For a window at (200, 120, 500, 400) and
        // width 460 this gives x = 220 and y = screenHeight − 526.
        return ui::Rect(w.minX() + (w.width() - width) / 2, screenHeight() - w.minY() - w.height() - 6, width, 260);
    }
    void tick() { env.advance(kWelcomePollInterval); }
    ui::Window& panel() { return controller->window(); }

    std::shared_ptr<WelcomeWindowController> controller;
    int trusted = 0, dismissed = 0;
};

TEST_F(WelcomeWindowTest, ThePanelAppearsOverSystemSettingsWithinAPollOnceItIsInFront) {
    controller->startPolling();
    EXPECT_FALSE(panel().isVisible());
    tick();
    // A poll with no System Settings running leaves the panel hidden.
    EXPECT_FALSE(panel().isVisible());

    const ui::Rect window(200, 120, 500, 400);
    launchSettings({window});
    env.advance(kWelcomePollInterval - fnd::milliseconds(1));
    EXPECT_FALSE(panel().isVisible());
    // The panel appears at the first poll after System Settings comes to the front, and not a
    // millisecond sooner.
    env.advance(fnd::milliseconds(1));
    ASSERT_TRUE(panel().isVisible());
    // A 500-wide window gives a panel 40 narrower: 460.
    EXPECT_EQ(panel().frame(), expectedFrame(window, 460));
    EXPECT_TRUE(controller->everAttached);
    EXPECT_EQ(panel().level, ui::kFloatingWindowLevel);
    EXPECT_FALSE(panel().canBecomeMainWindow());
    EXPECT_TRUE(panel().canBecomeKeyWindow());
}

TEST_F(WelcomeWindowTest, ThePanelIsTheWindowsWidthLessFortyWithinItsLimitsCentredAndBelowIt) {
    // The panel width is the window width minus 40, kept between 360 and 560: 300 gives 360, 1000
    // gives 560, and 400 and 600 land exactly on the limits.
    const std::vector<std::pair<double, double>> widths = {{300, 360}, {500, 460}, {1000, 560}, {400, 360}, {600, 560}};
    for (const auto& [windowWidth, panelWidth] : widths) {
        SCOPED_TRACE(windowWidth);
        const ui::Rect window(100, 150, windowWidth, 420);
        auto app = launchSettings({window});
        controller->startPolling();
        // The frame is correct right after startPolling, with no tick in between, so starting the
        // poll attaches to a window that is already in front.
        EXPECT_EQ(panel().frame(), expectedFrame(window, panelWidth));
        desktop->removeApplication(app);
        controller->close();
        // Cleared by hand so that each round starts as though the panel had never been shown.
        controller->everAttached = false;
    }
}

TEST_F(WelcomeWindowTest, ThePanelGoesToTheLargerWindowAndOfEqualOnesToTheFirst) {
    const ui::Rect small(50, 50, 500, 300), large(600, 200, 700, 500), twin(700, 300, 500, 300);
    auto app = launchSettings({small, large});
    controller->startPolling();
    // The 700 × 500 window has the larger area, and its 660 is held to the 560 limit.
    EXPECT_EQ(panel().frame(), expectedFrame(large, 560));
    desktop->removeApplication(app);
    controller->close();

    launchSettings({small, twin});
    controller->everAttached = false;
    controller->startPolling();
    // The twin has the same size as the small window, so the first one listed wins.
    EXPECT_EQ(panel().frame(), expectedFrame(small, 460));
}

TEST_F(WelcomeWindowTest, SwitchingAwayHidesItAtTheNextTickUnlessADragIsUnderWay) {
    auto settings = launchSettings({ui::Rect(200, 120, 500, 400)});
    auto notes = desktop->addApplication({std::string("com.apple.Notes"), 4343, std::string("Notes"), std::nullopt});
    controller->startPolling();
    ASSERT_TRUE(panel().isVisible());

    desktop->activate(notes);
    settle();
    // Switching away does not hide the panel at once; the hide waits for the next poll.
    EXPECT_TRUE(panel().isVisible());
    tick();
    EXPECT_FALSE(panel().isVisible());
    desktop->activate(settings);
    tick();
    EXPECT_TRUE(panel().isVisible());

    // The user grabs the chip: Quor comes to the front, the panel stays.
    const ui::Rect content = panel().contentRectForFrameRect(panel().frame());
    ui::MouseEvent down;
    down.type = ui::MouseEvent::Type::Down;
    down.locationInWindow = {150, 40};
    // A press on the card starts a drag.
    panel().sendMouseEvent(down);
    EXPECT_TRUE(controller->banner().isDragging());
    // The drag brings Quor to the front and System Settings to the back, yet the panel stays
    // visible and key across two polls because a drag is under way.
    EXPECT_TRUE(ui::Application::shared().isActive());
    EXPECT_FALSE(settings->running()->isActive());
    tick();
    tick();
    EXPECT_TRUE(panel().isVisible());
    EXPECT_TRUE(panel().isKeyWindow());
    // The drop happens inside the panel's content area, as a copy.
    ui::DraggingSession::current()->end({content.minX() + 150, content.minY() + 300}, ui::DragOperation::Copy);
    EXPECT_FALSE(controller->banner().isDragging());
    desktop->activate(notes);
    tick();
    // With the drag over, switching away hides the panel at the next poll once again.
    EXPECT_FALSE(panel().isVisible());
}

TEST_F(WelcomeWindowTest, QuittingSystemSettingsDismissesOnlyAfterThePanelHadShown) {
    controller->startPolling();
    auto app = desktop->addApplication({kSystemSettingsBundleID, 4242, std::string("System Settings"), std::nullopt});
    settle();
    tick();  // running, but not in front and without a window: hidden
    desktop->removeApplication(app);
    tick();
    tick();
    // The panel never showed, so the quit neither dismisses nor stops polling.
    EXPECT_EQ(dismissed, 0);
    EXPECT_TRUE(controller->isPolling());
    EXPECT_FALSE(panel().isVisible());

    app = launchSettings({ui::Rect(200, 120, 500, 400)});
    tick();
    ASSERT_TRUE(panel().isVisible());
    desktop->removeApplication(app);
    tick();
    // Once the panel has shown, a quit dismisses exactly once and stops the polling; the later
    // ticks add nothing.
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(panel().isVisible());
    EXPECT_FALSE(controller->isPolling());
    tick();
    tick();
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(trusted, 0);
}

TEST_F(WelcomeWindowTest, GrantingAccessClosesThePanelAndReportsWithinAPoll) {
    launchSettings({ui::Rect(200, 120, 500, 400)});
    controller->startPolling();
    ASSERT_TRUE(panel().isVisible());
    desktop->setTrusted(true);
    env.advance(fnd::milliseconds(299));
    EXPECT_EQ(trusted, 0);
    // Trust is reported at the poll 300 ms after polling started, not one millisecond earlier.
    env.advance(fnd::milliseconds(1));
    EXPECT_EQ(trusted, 1);
    EXPECT_FALSE(panel().isVisible());
    EXPECT_FALSE(controller->isPolling());
    tick();
    EXPECT_EQ(trusted, 1);
    // Granting access closes the panel without calling onDismiss.
    EXPECT_EQ(dismissed, 0);
}

TEST_F(WelcomeWindowTest, TheHandRisesEasedAndFadesInThenFadesOutInPlace) {
    auto& banner = controller->banner();
    panel().layoutIfNeeded();
    const double handHeight = banner.hand().frame().height();
    // The hand rises from a floor of 47.2, and it stops 10 points below the top of the 260-high
    // panel.
    const double travel = 260 - 10 - handHeight - 47.2;
    EXPECT_DOUBLE_EQ(banner.handTravel(), travel);
    // The hand's left edge sits at 26% of 540, which is 140.4.
    EXPECT_DOUBLE_EQ(banner.handGrab().x, 0.26 * 540);
    struct Case {
        double phase;
        double rise;  // eased share of the travel
        double alpha;
    };
    // The rise values match 3t² − 2t³ with t = phase / 0.78. For example, 0.0468 gives t = 0.06
    // and a rise of 0.010368, while 0.39 gives t = 0.5 and a rise of 0.5. From 0.78 the hand stays
    // at the top and fades, reaching half alpha by 0.89.
    const std::vector<Case> cases = {
        {0, 0, 0}, {0.0468, 0.010368, 0.5}, {0.39, 0.5, 1}, {0.78, 1, 1}, {0.89, 1, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        banner.setPhase(c.phase);
        EXPECT_NEAR(banner.hand().frame().minX(), 0.26 * 540, 1e-9);
        EXPECT_NEAR(banner.hand().frame().minY(), 47.2 + c.rise * travel, 1e-9);
        EXPECT_NEAR(banner.hand().alphaValue(), c.alpha, 1e-9);
    }
}

TEST_F(WelcomeWindowTest, TheHandTicksSixtyTimesASecondUntilTheBannerLeavesItsWindow) {
    auto& banner = controller->banner();
    ASSERT_TRUE(banner.isAnimating());
    env.advance(fnd::seconds(0.8));
    // 0.8 s reaches about half a cycle, and 1.6 s brings the phase back near 0 or 1.
    EXPECT_NEAR(banner.phase(), 0.5, 0.02);
    env.advance(fnd::seconds(0.8));
    EXPECT_LT(std::min(banner.phase(), 1 - banner.phase()), 0.02) << "a cycle is 1.6 s";

    // A drag tracks the mouse in the event-tracking mode; the hand keeps moving.
    const double before = banner.phase();
    int turns = 0;
    // Seven turns of the run loop in event-tracking mode, so the hand's timer must also fire in
    // that mode.
    fnd::mainLoop().runModal(fnd::RunLoopMode::EventTracking, [&] { return ++turns > 6; });
    EXPECT_NE(banner.phase(), before);

    // This reference keeps the banner alive after it leaves its superview, so isAnimating can
    // still be asked.
    auto keep = std::static_pointer_cast<ui::View>(banner.shared_from_this());
    banner.removeFromSuperview();
    EXPECT_FALSE(banner.isAnimating());
}

TEST_F(WelcomeWindowTest, OnlyTheCardTakesTheMouseAndItDragsTheProgramAsAFileURL) {
    launchSettings({ui::Rect(200, 120, 500, 400)});
    controller->startPolling();
    ASSERT_TRUE(panel().isVisible());
    const ui::Rect content = panel().contentRectForFrameRect(panel().frame());
    EXPECT_EQ(ui::Window::windowTakingClickAt({content.midX(), content.minY() + 60}), &panel());
    // At 60 points up the content the click lands on the card; at 200 it lands above the card and
    // goes to whatever window lies behind.
    EXPECT_NE(ui::Window::windowTakingClickAt({content.midX(), content.minY() + 200}), &panel())
        << "above the card the click passes through";
    EXPECT_TRUE(controller->banner().acceptsFirstMouse());

    ui::Window::pointerMoved({content.midX(), content.minY() + 60});
    // Hovering over the card shows the open hand; a press switches it to the closed hand and
    // starts the drag.
    EXPECT_EQ(ui::Cursor::current(), ui::Cursor::openHand());
    ui::MouseEvent down;
    down.type = ui::MouseEvent::Type::Down;
    down.locationInWindow = {100, 50};
    panel().sendMouseEvent(down);
    EXPECT_EQ(ui::Cursor::current(), ui::Cursor::closedHand());
    auto session = ui::DraggingSession::current();
    ASSERT_TRUE(session);
    ASSERT_EQ(session->items().size(), 1u);
    const auto& item = session->items().front();
    EXPECT_EQ(item.type, "public.file-url");
    const std::string bundle = platform::workspace::mainBundlePath().string();
    EXPECT_EQ(item.value.substr(0, 7), "file://");
    // Only the bundle's last path component is looked for in the URL, not its full path.
    EXPECT_NE(item.value.find(bundle.substr(bundle.rfind('/') + 1)), std::string::npos) << item.value;
    // A 64 × 64 image centred on the press at (100, 50).
    EXPECT_EQ(item.draggingFrame, ui::Rect(100 - 32, 50 - 32, 64, 64));
    EXPECT_EQ(item.image, controller->banner().appIcon());
    EXPECT_EQ(AccessibilityDragBannerView::draggingSourceOperationMask(), ui::DragOperation::Copy);
    session->end({0, 0}, ui::DragOperation::None);
    // A drop that ends with no operation returns the cursor to the arrow.
    EXPECT_EQ(ui::Cursor::current(), ui::Cursor::arrow());
    ui::Window::pointerMoved({content.midX(), content.minY() + 60});
    ui::Window::pointerMoved({5000, 5000});
    // Leaving the card for a point off every window also leaves the arrow.
    EXPECT_EQ(ui::Cursor::current(), ui::Cursor::arrow());
}

TEST_F(WelcomeWindowTest, PictureOfTheBannerWithTheHandHalfWayUp) {
    launchSettings({ui::Rect(200, 120, 600, 460)});
    controller->startPolling();
    ASSERT_TRUE(panel().isVisible());
    panel().layoutIfNeeded();
    // Phase 0.39 puts the hand half way up at full alpha, matching the table above.
    controller->banner().setPhase(0.39);
    ui::RenderOptions options;
    options.background = ui::Color::rgb255(236, 236, 238);  // the System Settings list behind it
    ASSERT_TRUE(ui::renderWindowToPNG(panel(), testing::picturesFolder() / "accessibility-banner.png", options));
}

}  // namespace
}  // namespace quor::account
