// The drop-down window on the manual clock: opening and closing on clicks,
// the resign-key dismissal, the fades, the top inset on several screens, the
// notch-shaped mask and the geometry line.

#include "settings_fixture.hpp"

#include <cmath>

namespace quor::account::testing {
namespace {

// Every test here starts signed in because the fixture signs in during construction; visible()
// reads only the window's visibility, which stays true during a fade-out until the fade ends.
class SettingsWindowTest : public SettingsTest {
protected:
    SettingsWindowTest() { signIn(); }
    bool visible() { return panel->window().isVisible(); }
};

// Checks the fixed attributes of the window that makePanel() builds; the level and
// collection-behaviour numbers are compared as raw values.
TEST_F(SettingsWindowTest, TheWindowIsABorderlessStatusLevelPanelThatIsKeyButNeverMain) {
    auto& window = makePanel().window();
    EXPECT_EQ(window.frame().size, (ui::Size{600, 720}));
    EXPECT_EQ(window.styleMask(), ui::kWindowStyleBorderless);
    EXPECT_EQ(window.level, 25);
    EXPECT_EQ(window.collectionBehavior, 257u);
    EXPECT_FALSE(window.isOpaque);
    EXPECT_FALSE(window.hasShadow);
    EXPECT_TRUE(window.canBecomeKeyWindow());
    EXPECT_FALSE(window.canBecomeMainWindow());
    // The top of this frame is 880 + 300 = 1180. That is well above the 900 that a shown panel's
    // top reaches later, yet constrainFrameRect returns the frame unchanged, so the window may sit
    // over the menu bar instead of being pushed below it.
    const ui::Rect overMenuBar{420, 880, 600, 300};
    EXPECT_EQ(window.constrainFrameRect(overMenuBar, &display::Screen::main()), overMenuBar);
}

// Imitates a click on the menu-bar item while the panel is open and key: losing key status
// dismisses the panel first, then the click's toggle arrives.
TEST_F(SettingsWindowTest, AClickOnTheItemWhileOpenAndKeyEndsClosed) {
    open();
    ASSERT_TRUE(visible());
    ASSERT_TRUE(panel->window().isKeyWindow());
    // The click on the menu-bar item takes key status first, then toggles.
    panel->window().resignKeyWindow();
    // This toggle comes right after the resign-key dismissal. It must count as part of the same
    // click and must not reopen the panel.
    panel->toggle();
    env.advance(seconds(0.2));
    EXPECT_FALSE(visible());
    // Nor does a late toggle of the same click reopen it.
    panel->toggle();
    env.advance(seconds(0.2));
    EXPECT_FALSE(visible());
}

// Each toggle comes 0.3 s after the last, longer than the quiet time after a dismissal, so the
// panel alternates open, closed, open, closed.
TEST_F(SettingsWindowTest, ClicksMoreThanAQuarterSecondApartOpenAndClose) {
    makePanel();
    for (const bool expectOpen : {true, false, true, false}) {
        panel->toggle();
        env.advance(seconds(0.3));
        EXPECT_EQ(visible(), expectOpen);
    }
}

// Timeline: the first toggle at 0 starts the fade-out. The second at 0.06 s dismisses again and
// restarts the quiet time. By 0.26 s the panel is hidden.
TEST_F(SettingsWindowTest, AToggleDuringTheFadeOutDismissesAgainAndRestartsTheQuietTime) {
    open();
    panel->toggle();
    env.advance(seconds(0.06));
    ASSERT_TRUE(visible());  // still fading
    panel->toggle();
    env.advance(seconds(0.2));
    EXPECT_FALSE(visible());
    // 0.2 s after the second dismissal (0.26 s after the first) a click is still ignored.
    panel->toggle();
    // This toggle at 0.26 s comes only 0.2 s after the second dismissal and is ignored. The toggle
    // at 0.37 s comes 0.31 s after it and opens the panel.
    env.advance(seconds(0.01));
    EXPECT_FALSE(visible());
    env.advance(seconds(0.1));
    panel->toggle();
    env.advance(seconds(0.01));
    EXPECT_TRUE(visible());
}

// While dismissal is suppressed, losing key status leaves the panel shown but not key. Clearing
// the suppression makes it key again, so the next resign-key dismisses it normally.
TEST_F(SettingsWindowTest, SuppressedDismissalKeepsItOpenAndClearingItMakesItKeyAgain) {
    open();
    panel->setDismissSuppressed(true);
    panel->window().resignKeyWindow();
    env.advance(seconds(0.3));
    EXPECT_TRUE(visible());
    EXPECT_FALSE(panel->window().isKeyWindow());
    panel->setDismissSuppressed(false);
    EXPECT_TRUE(panel->window().isKeyWindow());
    panel->window().resignKeyWindow();
    env.advance(seconds(0.3));
    EXPECT_FALSE(visible());
}

TEST_F(SettingsWindowTest, TheTopInsetClearsTheNotchOrTheMenuBar) {
    struct Case {
        const char* name;
        std::optional<display::Screen> screen;
        double inset;
    };
    // The insets are not one formula over the bar height: a 32 pt safe area gives 40, a 25 pt bar
    // gives 33, a hidden bar still gives 20, and no screen at all gives 36.
    const Case cases[] = {
        {"notch with a 32 pt safe area under a 25 pt bar",
         display::Screen::withBars({0, 0, 1512, 982}, 25, 0, {32, 0, 0, 0}), 40},
        {"25 pt menu bar, no notch", display::Screen::standard(), 33},
        {"hidden menu bar", display::Screen::withBars({0, 0, 1440, 900}, 0, 0), 20},
        {"no screen", std::nullopt, 36},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.screen) display::Screen::setScreens({*c.screen});
        else display::Screen::removeAllScreens();
        EXPECT_EQ(notchTopInset(), c.inset);
        // A fresh controller is built after the screens are set, so its topInset() must agree with
        // the free function for the same screens.
        EXPECT_EQ(SettingsWindowController::make()->topInset(), c.inset);
    }
}

// The mask is built for a 600 × 400 body with y growing upward. It starts at the top-left (0,
// 400), runs along the full top edge, curves into the right ear ending at x = 570, then runs
// straight down the body's side.
TEST_F(SettingsWindowTest, TheMaskIsTheNotchOutline) {
    const auto path = notchMaskPath(600, 400);
    ASSERT_TRUE(path);
    const auto& e = path->elements();
    ASSERT_GE(e.size(), 6u);
    EXPECT_EQ(e[0].op, ui::Path::Op::Move);
    EXPECT_EQ(e[0].p[0], (ui::Point{0, 400}));
    EXPECT_EQ(e[1].p[0], (ui::Point{600, 400}));
    EXPECT_EQ(e[2].op, ui::Path::Op::Curve);
    EXPECT_EQ(e[2].p[2], (ui::Point{570, 330}));  // the right ear ends 70 pt down, 30 pt in
    EXPECT_EQ(e[3].p[0], (ui::Point{570, 28}));
    EXPECT_EQ(e.back().op, ui::Path::Op::Close);
    const ui::Rect box = path->boundingBox();
    EXPECT_NEAR(box.minX(), 0, 1e-9);
    EXPECT_NEAR(box.minY(), 0, 1e-9);
    EXPECT_NEAR(box.maxX(), 600, 1e-9);
    EXPECT_NEAR(box.maxY(), 400, 1e-9);
    // Inside: the body and the full-width top edge; outside: beside the body and the rounded corners.
    EXPECT_TRUE(path->contains({300, 200}));
    // Just under the top edge, near the left corner, the ear still covers the point. Halfway down,
    // x = 10 lies outside the body, which begins 30 pt in.
    EXPECT_TRUE(path->contains({8, 399}));  // the ear flares out to the corner
    EXPECT_FALSE(path->contains({10, 200}));
    EXPECT_FALSE(path->contains({590, 100}));
    // At the bottom the rounded corner leaves (31, 1) outside, while (58, 1) lies inside.
    EXPECT_FALSE(path->contains({31, 1}));
    EXPECT_TRUE(path->contains({58, 1}));

    // A width or height of 1 gives no path, while 1.5 × 1.5 gives one, so the cut-off lies between
    // those sizes.
    EXPECT_FALSE(notchMaskPath(1, 400));
    EXPECT_FALSE(notchMaskPath(600, 1));
    EXPECT_TRUE(notchMaskPath(1.5, 1.5));
}

// Opening centres the 600-wide panel on x = 720 (its left edge at 720 − 300) and puts its top
// flush at the screen's top, y = 900. Its height comes from the glass's fitting size.
TEST_F(SettingsWindowTest, ShowingPlacesThePanelFlushWithTheTopAndMasksIt) {
    open();
    const ui::Rect frame = panel->window().frame();
    EXPECT_EQ(frame.minX(), 720 - 300);
    EXPECT_EQ(frame.maxY(), 900);
    EXPECT_EQ(frame.width(), 600);
    EXPECT_EQ(frame.height(), panel->glass().fittingSize().height);
    ASSERT_TRUE(panel->shapeMask()->path);
    // The mask is rebuilt for the actual height and framed to the glass bounds, and it is the same
    // object the glass layer uses as its mask.
    EXPECT_EQ(*panel->shapeMask()->path, *notchMaskPath(600, frame.height()));
    EXPECT_EQ(panel->shapeMask()->frame, panel->glass().bounds());
    EXPECT_EQ(panel->glass().layer().mask, panel->shapeMask());

    const auto lines = messagesContaining("notch_geo:");
    ASSERT_EQ(lines.size(), 1u);
    // One geometry line is logged per opening: the frame, the screen top 900, the visible top 875
    // and the 25 pt difference between them as the menu bar.
    EXPECT_EQ(lines[0], "notch_geo: win=" + ui::stringFromRect(frame) + " maxY=900 visMaxY=875 menubar=25");
}

// With every screen removed, a toggle shows nothing, and no geometry line is written either.
TEST_F(SettingsWindowTest, WithoutAScreenNothingOpens) {
    makePanel();
    display::Screen::removeAllScreens();
    panel->toggle();
    env.advance(seconds(0.3));
    EXPECT_FALSE(visible());
    EXPECT_TRUE(messagesContaining("notch_geo:").empty());
}

TEST_F(SettingsWindowTest, FadesInEaseOutAndOutWithTheDefaultTiming) {
    makePanel();
    panel->toggle();
    env.advance(seconds(0.08));
    // Halfway through the fade-in (0.08 s of 0.16 s) the presented alpha follows ease-out at 0.5,
    // while alphaValue already holds the target 1.
    EXPECT_NEAR(panel->window().presentedAlpha(), ui::TimingFunction::easeOut().evaluate(0.5), 1e-6);
    EXPECT_EQ(panel->window().alphaValue(), 1);
    env.advance(seconds(0.2));
    EXPECT_EQ(panel->window().presentedAlpha(), 1);

    panel->toggle();
    env.advance(seconds(0.06));
    // The fade-out is faster: at 0.06 s, half of 0.12 s, alpha is 1 minus the default timing at
    // 0.5. At 0.13 s the window is hidden.
    EXPECT_NEAR(panel->window().presentedAlpha(), 1 - ui::TimingFunction::defaultTiming().evaluate(0.5), 1e-6);
    EXPECT_TRUE(visible());
    env.advance(seconds(0.07));
    EXPECT_FALSE(visible());
}

}  // namespace
}  // namespace quor::account::testing
