// Where the pill goes: the origin each anchor gives against screens with a
// menu bar and a Dock (with the exact geometry lines), the panel around the
// pill, and the glide when the pill changes shape.

#include "pill_controller_fixture.hpp"

#include <limits>

namespace quor::pill::testing {
namespace {

using fnd::Point;
using fnd::Rect;

// Every placement case asks for a 200 by 38 pill, and the expected origins below are worked out
// from these two sizes.
constexpr double kW = 200;
constexpr double kH = 38;

// With the main screen's visible frame of y 70 to 875: a caret at (600,640) gives x 600+8 and y
// 640-38-4 = 598; one at x 1430 is held to 1440-4-200 = 1236; a caret at y 90 would give 48, so it
// is lifted to 70+4 = 74; a mouse at x 1350 would reach 1568, so it flips left to 1350-18-200 =
// 1132.
TEST_F(PillControllerTest, EachAnchorPlacesThePillInsideTheVisibleFrameOfItsScreen) {
    // The main screen: a 25 pt menu bar and a 70 pt Dock (visible 0...1440 × 70...875);
    // a second screen left of it and one below it, neither with bars.
    const auto main = display::Screen::withBars({0, 0, 1440, 900}, 25, 70);
    // The left screen's visible frame ends at x 0, so a caret at x -20 is held to 0-4-200 = -204
    // rather than crossing onto the main screen.
    const auto left = display::Screen::withBars({-1280, 0, 1280, 1024}, 0, 0);
    // Its visible top is y 0; a field reaching into it is first clamped to 0-4-38 = -42 there, and
    // then lifted to the floor of 22.
    const auto below = display::Screen::withBars({0, -900, 1440, 900}, 0, 0);
    // The stashed reply keeps its point as given, only lowered by the pill height: 2000-38 = 1962.
    // The inside-top field takes x from the clamped point (4) but y from the raw one (862 =
    // 900-38).
    struct Case {
        std::string name;
        // With no screens the rule falls back to a 1440 by 900 frame with no bars, so a caret at y
        // 20 gives -22 and is lifted to 0+4 = 4.
        std::vector<display::Screen> screens;  // empty: no screen at all
        PillAnchor anchor;
        Point origin;
        std::string source;
        // Field lines write whole numbers, so a height of 560.5 appears as 560 and the final y of
        // 22.5 appears as 22. For the wide window, x 300 is the centre of the left two thirds
        // (100+300) less half the pill; the narrow window's raw x is 108, its minX plus 8.
        std::string line;  // the geometry line, when the rule writes one
    };
    const std::vector<Case> cases = {
        {"caret", {main}, PillAnchor::caret({600, 640}), {608, 598}, "ax_caret", ""},
        {"caret 10 pt from the right edge", {main}, PillAnchor::caret({1430, 640}), {1236, 598}, "ax_caret", ""},
        {"caret near the bottom", {main}, PillAnchor::caret({600, 90}), {608, 74}, "ax_caret", ""},
        {"centred caret", {main}, PillAnchor::caretCentered({600, 640}), {608, 631}, "ax_caret_centered", ""},
        {"click origin", {main}, PillAnchor::clickOrigin({600, 640}), {608, 598}, "click_origin", ""},
        {"stashed reply, used unchanged", {main}, PillAnchor::stashedReply({1500, 2000}), {1500, 1962},
         "stashed_reply", ""},
        {"mouse", {main}, PillAnchor::mouse({600, 500}), {618, 450}, "mouse", ""},
        {"mouse near the right edge flips left", {main}, PillAnchor::mouse({1350, 500}), {1132, 450}, "mouse", ""},
        {"field with room above", {main}, PillAnchor::fieldFrame({300, 400, 500, 160}), {308, 564}, "ax_field_frame",
         "field_geom: field_appkit=300,400,500×160 visual_top_y=560 visual_bottom_y=400 above_fits=true "
         "preferred_y=564 raw_point={308,564} screen_clamped={308,564} floor_lifted=false floor_y=522 "
         "final_point={308,564} visible_maxY=875 anchor_edge=visual_top"},
        {"field near the top", {main}, PillAnchor::fieldFrame({300, 700, 500, 160}), {308, 822}, "ax_field_frame",
         "field_geom: field_appkit=300,700,500×160 visual_top_y=860 visual_bottom_y=700 above_fits=false "
         "preferred_y=822 raw_point={308,822} screen_clamped={308,822} floor_lifted=false floor_y=822 "
         "final_point={308,822} visible_maxY=875 anchor_edge=visual_top"},
        {"field partly below the screen", {main, below}, PillAnchor::fieldFrame({300, -500, 500, 560.5}),
         {308, 22.5}, "ax_field_frame",
         "field_geom: field_appkit=300,-500,500×560 visual_top_y=60 visual_bottom_y=-500 above_fits=false "
         "preferred_y=22 raw_point={308,22} screen_clamped={308,-42} floor_lifted=true floor_y=22 "
         "final_point={308,22} visible_maxY=0 anchor_edge=visual_top"},
        {"field inside top", {main}, PillAnchor::fieldFrameInsideTop({-50, 600, 500, 300}), {4, 862},
         "ax_field_inside_top",
         "field_geom: field_appkit=-50,600,500×300 visual_top_y=900 visual_bottom_y=600 inside_top_y=862 "
         "raw_point={-42,862} screen_clamped={4,833} final_point={4,862} anchor_edge=inside_top "
         "mode=field_inside_top"},
        {"wide window", {main}, PillAnchor::windowRegion({100, 200, 900, 500}), {300, 280}, "window_region",
         "window_geom: window_appkit={100,200,900×500} intended=lower-center-of-left-2/3,Y=minY+80 "
         "raw_point={300,280} clamped_point={300,280} window_minY=200 window_maxY=700 window_height=500"},
        {"narrow window", {main}, PillAnchor::windowRegion({100, 200, 250, 400}), {108, 280}, "window_region",
         "window_geom: window_appkit={100,200,250×400} intended=lower-center-of-left-2/3,Y=minY+80 "
         "raw_point={108,280} clamped_point={108,280} window_minY=200 window_maxY=600 window_height=400"},
        {"a point on a second screen left of the main one", {main, left}, PillAnchor::caret({-20, 500}),
         {-204, 458}, "ax_caret", ""},
        {"a point on no screen uses the main one", {main, left}, PillAnchor::caret({3000, 500}), {1236, 458},
         "ax_caret", ""},
        {"no screens: 1440 by 900 at the origin", {}, PillAnchor::caret({600, 20}), {608, 4}, "ax_caret", ""},
        {"a visible frame smaller than the pill: the upper bounds win", {display::Screen::withBars({0, 0, 150, 30}, 0, 0)},
         PillAnchor::caret({10, 10}), {-54, -12}, "ax_caret", ""},
    };
    // Each case installs its own screens first, so no case depends on the screens a previous case
    // left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.screens.empty()) {
            display::Screen::removeAllScreens();
        } else {
            display::Screen::setScreens(c.screens);
        }
        // Log lines pile up over the whole test, so the count taken before each case lets the
        // check see only the lines that this case added.
        const std::size_t before = lines("_geom:").size();
        const auto [origin, source] = controller->resolvePillOrigin(c.anchor, kW, kH);
        EXPECT_DOUBLE_EQ(origin.x, c.origin.x);
        EXPECT_DOUBLE_EQ(origin.y, c.origin.y);
        EXPECT_EQ(source, c.source);
        const auto geometry = lines("_geom:");
        // Caret, mouse and stashed-reply placements must write no geometry line at all; field and
        // window rules must write exactly one, matching the expected text.
        if (c.line.empty()) {
            EXPECT_EQ(geometry.size(), before);
        } else {
            ASSERT_EQ(geometry.size(), before + 1);
            EXPECT_EQ(geometry.back(), c.line);
        }
    }
}

// The panel is the pill's frame grown by 32 on every side: a pill at (608, 640-h-4) gives a window
// at (576, ...) that is 64 wider and 64 taller than the pill.
TEST_F(PillControllerTest, ThePanelSurroundsThePillAndGlidesOnlyWhenThePillChangesShape) {
    addMail();
    beginThinking();
    ASSERT_NE(controller->window, nullptr);
    const Rect capsule = controller->window->frame();
    const auto& view = *controller->pillView;
    EXPECT_EQ(view.currentLayoutMode(), StackPillView::LayoutMode::capsule);
    EXPECT_EQ(capsule, Rect(608 - 32, 640 - view.cachedPillHeight() - 4 - 32, view.cachedPillWidth() + 64,
                            view.cachedPillHeight() + 64));
    auto position = lines("StackPill: position ");
    ASSERT_FALSE(position.empty());
    EXPECT_NE(position.back().find("source=ax_caret pill={608,598} win={576,566} actual_win={576,566,"),
              std::string::npos)
        << position.back();
    EXPECT_NE(position.back().find("anchor=caret{600,640}"), std::string::npos);
    EXPECT_NE(position.back().find("app=com.apple.mail"), std::string::npos);
    // The caret probe is logged only on the first placement; the count is checked again after the
    // later move to show that repositioning adds none.
    EXPECT_EQ(lines("pill_caret_probe: bundle=").size(), 1u) << "one probe after the first placement";

    // The text arrives long enough for a card: the panel glides there over 0.12 s.
    const std::string longText =
        "I think we should move the meeting to Thursday afternoon, since most of the team is travelling on "
        "Wednesday and would rather join in person than call in from the airport lounge.";
    // Text this long switches the layout to card, which changes the pill's size and so starts the
    // animated panel move.
    controller->resolveThinking({{ToneChoice::friendly, longText}});
    ASSERT_EQ(view.currentLayoutMode(), StackPillView::LayoutMode::card);
    const Rect card{608 - 32, 640 - view.cachedPillHeight() - 4 - 32, view.cachedPillWidth() + 64,
                    view.cachedPillHeight() + 64};
    // During the glide frame() still reports the starting capsule frame, and the position line
    // written at this point shows the same starting origin.
    EXPECT_EQ(controller->window->frame(), capsule) << "reads where it starts while it glides";
    position = lines("StackPill: position ");
    EXPECT_NE(position.back().find("actual_win={576,566,"), std::string::npos) << position.back();
    // Two steps of 0.06 s make up the 0.12 s glide: halfway through, the drawn frame is not yet
    // the card, and at the end frame() equals it.
    advance(0.06);
    EXPECT_NE(controller->window->presentedFrame(), card);
    advance(0.06);
    EXPECT_EQ(controller->window->frame(), card);

    // A later placement in the same shape moves at once.
    StackPillControllerTestSeam::moveAnchor(*controller, PillAnchor::caret({700, 640}));
    controller->positionPill();
    // 708-32 = 676; with the shape unchanged, the presented frame equals the target at once, so no
    // glide took place.
    EXPECT_EQ(controller->window->frame().origin.x, 708 - 32);
    EXPECT_EQ(controller->window->presentedFrame(), controller->window->frame());
    EXPECT_EQ(lines("pill_caret_probe: bundle=").size(), 1u);
}

TEST_F(PillControllerTest, CoordinatesThatAreHugeOrNotNumbersAreWrittenAsTheyAre) {
    // The huge x is written out in full digits, not in exponent form; the raw point is 1e12+200,
    // like the wide window's 100+200 above, and the clamp brings it back to 1236.
    controller->resolvePillOrigin(PillAnchor::windowRegion({1e12, 200, 900, 500}), kW, kH);
    EXPECT_EQ(lines("window_geom:").back(),
              "window_geom: window_appkit={1000000000000,200,900×500} intended=lower-center-of-left-2/3,Y=minY+80 "
              "raw_point={1000000000200,280} clamped_point={1236,280} window_minY=200 window_maxY=700 "
              "window_height=500");

    addMail();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN x is carried unchanged into the pill, window and actual-window values and written as
    // nan, while y is still computed from 640 as 598.
    controller->beginCached(PillAnchor::caret({nan, 640}), host->running(), RewriteScope::full(kTyped),
                            {{ToneChoice::friendly, kProposal}}, nullptr, std::nullopt);
    const auto position = lines("StackPill: position ");
    ASSERT_FALSE(position.empty());
    EXPECT_NE(position.back().find("source=ax_caret pill={nan,598} win={nan,566} actual_win={nan,566,"),
              std::string::npos)
        << position.back();
}

}  // namespace
}  // namespace quor::pill::testing
