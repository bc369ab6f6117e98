// The badge's panel, dot and tooltip: the panel's configuration, the circular
// hit area, the click feedback starting from what the dot shows, the
// tooltip's size and side; and close-up pictures of the badge on the
// simulated screen in each of its looks.

#include "platform/sim/screen_picture.hpp"
#include "platform/ui/controls.hpp"
#include "platform/ui/render.hpp"
#include "pointer_badge_fixture.hpp"

#include <cmath>

namespace quor::tonepanel::testing {
namespace {

TEST_F(BadgeTest, ThePanelFloatsNeverTakesTheKeysAndLetsTheCornersThrough) {
    auto& window = controller->ensureWindow();
    EXPECT_EQ(&controller->ensureWindow(), &window) << "made once";
    EXPECT_FALSE(window.canBecomeKeyWindow());
    EXPECT_FALSE(window.canBecomeMainWindow());
    EXPECT_TRUE(window.isNonactivatingPanel());
    EXPECT_EQ(window.level, ui::kStatusWindowLevel);
    EXPECT_EQ(window.collectionBehavior, 337u);
    EXPECT_FALSE(window.hidesOnDeactivate);
    EXPECT_FALSE(window.hasShadow);
    EXPECT_EQ(window.frame(), (fnd::Rect{0, 0, 14, 14}));
    auto* view = controller->view();
    struct Case {
        fnd::Point point;
        bool hits;
    };
    for (const Case& c : {Case{{7, 7}, true}, Case{{7, 0.2}, true}, Case{{0.5, 0.5}, false}, Case{{13.6, 13.6}, false},
                          Case{{12, 12}, false}, Case{{11.9, 7}, true}}) {
        SCOPED_TRACE(std::to_string(c.point.x) + "," + std::to_string(c.point.y));
        EXPECT_EQ(view->hitTest(c.point) != nullptr, c.hits);
    }
}

TEST_F(BadgeTest, TheClickFeedbackBrightensFromWhatTheDotShows) {
    auto view = std::make_shared<CursorGlyphView>(fnd::Rect{0, 0, 14, 14});
    advance(1.25);  // the pulse at its low point
    const auto& dot = *view->gradientLayer();
    EXPECT_NEAR(dot.presentation()->opacity, 0.6, 1e-6);
    view->playClickAnimation();
    const auto* bright = dot.animationForKey(kGlyphClickBrightKey);
    ASSERT_NE(bright, nullptr);
    EXPECT_NEAR(std::get<double>(*bright->fromValue), 0.6, 1e-6);
    EXPECT_EQ(std::get<double>(*bright->toValue), 1.0);
    advance(0.08);
    EXPECT_NEAR(dot.presentation()->transform.scaleX, 1.25, 1e-6) << "the swell's peak";
    advance(0.08);
    EXPECT_NEAR(dot.presentation()->transform.scaleX, 1.0, 1e-6);
}

TEST_F(BadgeTest, TheTooltipIsSizedToItsTextAndFlipsLeftNearTheRightEdge) {
    auto panel = makeTooltipPanel(kGlyphTooltipText);
    auto label = ui::TextField::labelWithString(kGlyphTooltipText);
    label->setFont(ui::Font::systemFont(11, ui::FontWeight::Medium));
    const double width = std::ceil(label->intrinsicContentSize().width) + 16;
    EXPECT_EQ(panel->frame().size, (fnd::Size{width, 22}));
    EXPECT_TRUE(panel->ignoresMouseEvents);
    EXPECT_EQ(panel->level, ui::kShieldingWindowLevel);

    const fnd::Rect visible = display::Screen::main().visibleFrame;
    const fnd::Size size{width, 22};
    const fnd::Rect middle{600, 400, 14, 14};
    EXPECT_EQ(tooltipFrameBesideBadge(middle, size), (fnd::Rect{620, 396, width, 22}));
    // The last place that still fits on the right, and one point further.
    const double fits = visible.maxX() - 4 - width - 6 - 14;
    EXPECT_EQ(tooltipFrameBesideBadge({fits, 400, 14, 14}, size).minX(), fits + 20);
    EXPECT_EQ(tooltipFrameBesideBadge({fits + 1, 400, 14, 14}, size).minX(), fits + 1 - width - 6);
}

// ---- Pictures.

class BadgePictures : public BadgeTest {
protected:
    // A close-up of the screen around the badge, four times enlarged.
    void shoot(const std::string& name, fnd::Rect region) {
        const ui::Bitmap screen = sim::renderScreen(*desktop, {4, nullptr});
        const ui::Bitmap closeUp = screen.cropped(region);
        ASSERT_TRUE(closeUp.writePNG(badgePicturesFolder() / (name + ".png")));
        last = closeUp;
    }
    fnd::Rect around(fnd::Point p, double left, double right) const { return {p.x - left, p.y - 40, left + right, 70}; }
    ui::Bitmap last;
};

TEST_F(BadgePictures, EveryLookOfTheBadge) {
    startShown();
    const fnd::Point pointer{500, 570};  // over Mail's compose body
    pointTo(pointer);
    advance(0.05);
    const fnd::Rect frame = badgeFrame();
    const auto* dot = controller->view()->gradientLayer().get();
    const auto pulseAt = [&] { return dot->presentation()->opacity; };

    // At rest: the pulse at full opacity.
    while (pulseAt() < 0.999) advance(0.01);
    shoot("badge-at-rest", around(pointer, 20, 60));
    const ui::Color rest = last.colorAt({frame.midX(), frame.midY()});
    EXPECT_GT(rest.alpha, 0.9);
    EXPECT_GT(rest.blue, rest.red) << "the violet-blue dot";

    // The pulse's low point.
    while (pulseAt() > 0.601) advance(0.01);
    shoot("badge-pulse-low", around(pointer, 20, 60));

    // Click feedback at its peak.
    controller->view()->playClickAnimation();
    advance(0.08);
    shoot("badge-click-peak", around(pointer, 20, 60));

    // Hovered, with the tooltip.
    advance(0.2);
    controller->view()->mouseEntered({});
    advance(0.6);
    ASSERT_NE(controller->tooltipPanel(), nullptr);
    shoot("badge-hover-tooltip", around(pointer, 20, 200));
    const fnd::Rect tip = controller->tooltipPanel()->frame();
    const ui::Color inside = last.colorAt({tip.minX() + 3, tip.midY()});
    EXPECT_GT(inside.alpha, 0.5) << "the tooltip is drawn";
    controller->view()->mouseExited({});

    // Near the right edge the tooltip goes to the left of the badge.
    const fnd::Rect visible = display::Screen::main().visibleFrame;
    const fnd::Point edge{visible.maxX() - 40, 570};
    pointTo(edge);
    advance(0.05);
    controller->view()->mouseEntered({});
    advance(0.6);
    EXPECT_LT(controller->tooltipPanel()->frame().maxX(), badgeFrame().minX());
    shoot("badge-tooltip-flipped", {visible.maxX() - 220, 530, 220, 70});
}

}  // namespace
}  // namespace quor::tonepanel::testing
