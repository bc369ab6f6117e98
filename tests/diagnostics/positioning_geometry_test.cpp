// The positioning test's geometry: points and rectangles kept on a screen's
// visible part, and the compact rectangle text.

#include "diagnostics/positioning_geometry.hpp"

#include "platform/display/screen.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quor::diagnostics {
namespace {
namespace display = platform::display;

// The main screen's visible frame ends at 875 of its 900 height, so y grows upward and the strip
// above is the menu bar. The second screen sits to its right and is wholly visible. The destructor
// clears the screens so later tests start without them.
class PositioningGeometryTest : public ::testing::Test {
protected:
    PositioningGeometryTest() {
        display::Screen main;
        main.frame = Rect(0, 0, 1440, 900);
        main.visibleFrame = Rect(0, 0, 1440, 875);
        display::Screen side;
        side.frame = Rect(1440, 0, 1920, 1080);
        side.visibleFrame = Rect(1440, 0, 1920, 1080);
        display::Screen::setScreens({main, side});
    }
    ~PositioningGeometryTest() override { display::Screen::setScreens({}); }
};

// Points are kept 4 inside the visible frame. The top limit is 875 - 4 = 871, so 873 and 890 both
// become 871. On the second screen the left limit is 1440 + 4 = 1444. A point on no screen is
// moved into the main screen at (4,4).
TEST_F(PositioningGeometryTest, PointsStayFourPointsInsideTheirScreensVisibleFrame) {
    const struct {
        const char* name;
        Point in;
        Point out;
    } cases[] = {
        {"inside: unchanged", {108, 520}, {108, 520}},
        {"two points under the top of the visible frame", {108, 873}, {108, 871}},
        {"in the menu bar", {300, 890}, {300, 871}},
        {"on the second screen's left edge", {1441, 500}, {1444, 500}},
        {"on no screen: into the main screen", {-300, -50}, {4, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = clampPointToVisibleScreen(c.in);
        EXPECT_EQ(p.x, c.out.x);
        EXPECT_EQ(p.y, c.out.y);
    }
}

TEST_F(PositioningGeometryTest, RectanglesAreCutToTheVisibleFrameUnlessNothingIsVisible) {
    // The rectangle's top at 800 + 200 = 1000 is cut to 875, leaving height 75.
    const auto cut = clampRectToVisibleScreen(Rect(100, 800, 200, 200));
    EXPECT_EQ(compactRectText(cut), "{100,800,200×75}");
    // A rectangle with nothing on any screen comes back unchanged.
    const Rect outside(-900, -900, 100, 100);
    EXPECT_EQ(compactRectText(clampRectToVisibleScreen(outside)), "{-900,-900,100×100}");
}

TEST_F(PositioningGeometryTest, ThePreviewGoesAboveTheCaretOrAtTheTopLeftOfTheField) {
    using Anchor = accessibility::AccessibilityManager::PillAnchor;
    const Rect compose(200, 300, 600, 200);
    const struct {
        const char* name;
        Anchor resolved;
        Point preview;
    } cases[] = {
        {"a caret: 20 above it, 8 to the right", Anchor::caret({100, 500}), {108, 520}},
        {"a centred caret", Anchor::caretCentered({100, 500}), {108, 520}},
        {"a caret 2 under the top of the visible frame", Anchor::caret({100, 873}), {108, 871}},
        {"a field frame: its top left", Anchor::fieldFrame(Rect(50, 100, 300, 80)), {58, 180}},
        {"a field frame reaching into the menu bar: cut first", Anchor::fieldFrameInsideTop(Rect(50, 800, 300, 90)),
         {58, 871}},
        {"the mouse: the compose body's top left", Anchor::mouse({5, 5}), {208, 500}},
        {"a window region", Anchor::windowRegion(Rect(0, 0, 10, 10)), {208, 500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = previewReplyPoint(c.resolved, compose);
        EXPECT_EQ(p.x, c.preview.x);
        EXPECT_EQ(p.y, c.preview.y);
    }
}

TEST(CompactRectText, DropsFractionsAndWritesNanForNonFiniteValues) {
    // Fractions are dropped, NaN is written as "nan", and "×" separates width from height.
    EXPECT_EQ(compactRectText(Rect(10.9, 20.2, 300.7, 40.5)), "{10,20,300×40}");
    EXPECT_EQ(compactRectText(Rect(std::numeric_limits<double>::quiet_NaN(), 0, 1, 1)), "{nan,0,1×1}");
}

}  // namespace
}  // namespace quor::diagnostics
