// Where an overlay goes: geometry and its log forms, the compose-field scan,
// and the cascade that ties them together.

#include "bridge_fixture.hpp"

#include "platform/events/events.hpp"

#include <cmath>
#include <limits>

namespace quor::accessibility {
namespace {

namespace ax = platform::ax;
namespace display = platform::display;
using Anchor = AccessibilityManager::PillAnchor;

// A quiet NaN feeds non-finite coordinates into the formatters, the plausibility checks and the
// bounds queries.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------- geometry

class Geometry : public BridgeTest {};

// wholeNumber truncates toward zero, so -0.5 becomes "0" rather than "-0". It prints 1e20 in full
// and writes NaN and infinities as "nan". The rect forms put × between width and height, and each
// anchor's log form starts with its kind.
TEST_F(Geometry, WholeNumbersTruncateAndNeverConvertNonFiniteValues) {
    EXPECT_EQ(wholeNumber(12.9), "12");
    EXPECT_EQ(wholeNumber(-12.9), "-12");
    EXPECT_EQ(wholeNumber(-0.5), "0");
    EXPECT_EQ(wholeNumber(1e20), "100000000000000000000");
    EXPECT_EQ(wholeNumber(kNaN), "nan");
    EXPECT_EQ(wholeNumber(-std::numeric_limits<double>::infinity()), "nan");
    EXPECT_EQ(formatRect(Rect(1.7, 2.2, 300.9, 20)), "{1,2,300\u00d720}");
    EXPECT_EQ(axRectText(Rect(-1.5, 2, 3, 4)), "ax{x=-1,y=2,w=3,h=4}");
    EXPECT_EQ(Anchor::fieldFrame(Rect(1, 2, 3, 4)).logDescription(), "field{1,2,3\u00d74}");
    EXPECT_EQ(Anchor::clickOrigin(Point{5.5, 6}).logDescription(), "click{5,6}");
    EXPECT_EQ(Anchor::fieldFrameInsideTop(Rect(1, 2, 3, 4)).logDescription(), "fieldInsideTop{1,2,3\u00d74}");
}

// Caret and frame checks differ on size: a zero-width caret is plausible but needs positive
// height, while a frame needs both sides positive. Against the 1440×900 screen, x is accepted from
// -4000 to 5440 and y from -4000 to 4900, each 4000 past the screen, with both ends inclusive, so
// (5440, 4900) passes. An x of -4000.5 fails, although the reason prints it as -4000. An infinite
// width prints as nan.
TEST_F(Geometry, PlausibilityAndItsReasons) {
    // The standard primary screen: 1440×900 at the origin.
    struct Case {
        Rect rect;
        std::string caretReason;  // "" when plausible
        std::string frameReason;
    };
    const Case cases[] = {
        {Rect(10, 10, 0, 17), "", "zero_or_negative_size(w=0,h=17)"},
        {Rect(10, 10, 0, 0), "non_positive_height(w=0,h=0)", "zero_or_negative_size(w=0,h=0)"},
        {Rect(10, 10, -2, 17), "negative_width(w=-2)", "zero_or_negative_size(w=-2,h=17)"},
        {Rect(-4000.5, 10, 5, 17), "x_off_screen(x=-4000,screen=[-4000,5440])",
         "x_off_screen(x=-4000,screen=[-4000,5440])"},
        {Rect(5440, 4900, 5, 17), "", ""},
        {Rect(10, 4901, 5, 17), "y_off_screen(y=4901,allowed=[-4000,4900])", "y_off_screen(y=4901,allowed=[-4000,4900])"},
        {Rect(kNaN, 10, 5, 17), "non_finite(x=nan,y=10,w=5,h=17)", "non_finite(x=nan,y=10,w=5,h=17)"},
        {Rect(10, 10, std::numeric_limits<double>::infinity(), 17), "non_finite(x=10,y=10,w=nan,h=17)",
         "non_finite(x=10,y=10,w=nan,h=17)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(axRectText(c.rect));
        EXPECT_EQ(isPlausibleCaretRect(c.rect), c.caretReason.empty());
        EXPECT_EQ(isPlausibleFrame(c.rect), c.frameReason.empty());
        if (!c.caretReason.empty()) {
            EXPECT_EQ(caretRectRejectReason(c.rect), c.caretReason);
        }
        if (!c.frameReason.empty()) {
            EXPECT_EQ(frameRejectReason(c.rect), c.frameReason);
        }
    }
    // With no screens the x range becomes [-4000, 8000], and a frame at y 7000 is accepted.
    display::Screen::removeAllScreens();
    EXPECT_EQ(caretRectRejectReason(Rect(8001, 0, 1, 17)), "x_off_screen(x=8001,screen=[-4000,8000])");
    EXPECT_TRUE(isPlausibleFrame(Rect(10, 7000, 1, 17)));
}

TEST_F(Geometry, ConversionOnAScreenAndWithout) {
    display::Screen::setScreens({display::Screen::withBars(Rect(0, 0, 1600, 1000), 25, 0)});
    // AppKit y is the flip height minus the AX y minus the height: 1000 − 50 − 20 = 930. The
    // visible frame's 975 is the 1000-point height less the 25-point bar.
    EXPECT_EQ(axRectToAppKit(Rect(100, 50, 200, 20)), Rect(100, 930, 200, 20));
    EXPECT_EQ(lineWith("axconv:"), "axconv: in=ax{x=100,y=50,w=200,h=20} screen_select=zero-origin "
                                   "screen_frame={0,0,1600\u00d71000} screen_visible={0,0,1600\u00d7975} "
                                   "flip_height=1000 out=appkit{100,930,200\u00d720}");
    EXPECT_EQ(lineWith("coord_convert:"), "coord_convert: input_ax_rect=ax{x=100,y=50,w=200,h=20} "
                                          "primary_screen_height=1000 output_appkit_rect={100,930,200\u00d720} "
                                          "containing_screen={0,0,1600\u00d71000} "
                                          "note=appKitY=primaryHeight-axOriginY-axHeight");

    display::Screen::removeAllScreens();
    // With no screen the flip height falls back to 900, giving 900 − 50 − 20 = 830.
    EXPECT_EQ(axRectToAppKit(Rect(100, 50, 200, 20)), Rect(100, 830, 200, 20));
    EXPECT_THAT(lineWith("axconv:"), ::testing::HasSubstr("screen_select=nil-fallback-900 screen_frame=nil "
                                                          "screen_visible=nil flip_height=900"));
    EXPECT_THAT(lineWith("coord_convert:"), ::testing::HasSubstr("containing_screen=none"));
}

TEST_F(Geometry, CaretXEstimateAndItsClamps) {
    const Rect field(100, 300, 600, 20);
    // The estimate moves the left edge right by chars × average width and keeps the right edge.
    // With the default 7.5 and 10 chars, x is 100 + 75 = 175 and the width is 700 − 175 = 525.
    EXPECT_EQ(manager.estimateCaretX(10, "b", field), Anchor::fieldFrame(Rect(175, 300, 525, 20)));
    EXPECT_EQ(lineWith("caret_x_estimate:"), "caret_x_estimate: app=b field_minX=100 field_w=600 chars=10 avg_w=7.5 "
                                             "est_x=175 clamped_x=175 y_unchanged=300");
    // 200 chars would reach x 1600, so x is clamped to 640, leaving a rect 60 points wide at the
    // field's right end.
    EXPECT_EQ(manager.estimateCaretX(200, "b", field), Anchor::fieldFrame(Rect(640, 300, 60, 20)));
    // Zero chars, and the field 399 wide, both return the field unchanged and write no estimate
    // line. That is why only two lines are counted.
    EXPECT_EQ(manager.estimateCaretX(0, "b", field), Anchor::fieldFrame(field));
    EXPECT_EQ(manager.estimateCaretX(10, "b", Rect(100, 300, 399, 20)), Anchor::fieldFrame(Rect(100, 300, 399, 20)));
    EXPECT_EQ(linesWith("caret_x_estimate:").size(), 2u);

    auto& defaults = platform::foundation::UserDefaults::standard();
    // A char width of 0.2 from defaults is raised to 1.0, so 10 chars give x 110. A width of 12.25
    // is used as given: 4 × 12.25 = 49, so x is 149.
    defaults.setDouble("ambientCaretEstCharWidth", 0.2);
    EXPECT_EQ(manager.estimateCaretX(10, "b", field), Anchor::fieldFrame(Rect(110, 300, 590, 20)));
    EXPECT_THAT(lineWith("caret_x_estimate:"), ::testing::HasSubstr("avg_w=1.0 "));
    defaults.setDouble("ambientCaretEstCharWidth", 12.25);
    EXPECT_EQ(manager.estimateCaretX(4, "b", field), Anchor::fieldFrame(Rect(149, 300, 551, 20)));
    EXPECT_THAT(lineWith("caret_x_estimate:"), ::testing::HasSubstr("avg_w=12.25 "));
}

// ---------------------------------------------------------------- anchor steps

class AnchorSteps : public BridgeTest {
protected:
    // Each app takes a fresh pid, so every frontApp call starts a distinct process.
    int nextPid = 501;
    UIElement element(const sim::ApplicationRef& app, const char* id) {
        return sim::findByIdentifier(app, id)->handle();
    }
};

TEST_F(AnchorSteps, CaretStepReasons) {
    auto app = frontApp(appSpec(
        "com.example.app", nextPid++,
        {focusedField("Hello"),
         {{"role", "AXGroup"}, {"identifier", "noRange"}},
         {{"role", "AXGroup"}, {"identifier", "textRange"}, {"attributes", {{"AXSelectedTextRange", "5"}}}},
         {{"kind", "textField"}, {"identifier", "noBounds"}, {"errors", {{"AXBoundsForRange", -25213}}}},
         {{"kind", "textField"}, {"identifier", "offScreen"}, {"text", "x"}, {"frame", {-9000, 10, 100, 20}}}}));
    // The caret sits at range 5,0, after "Hello". Its AX bounds have y 202 and height 17, so the
    // AppKit y is 900 − 202 − 17 = 681.
    EXPECT_EQ(manager.resolveCaretAnchor(element(app, "field"), "b"), (Point{144, 681}));
    EXPECT_EQ(lineWith("step=caret"), "anchor_resolve: step=caret app=b range_status=ok range=5,0 bounds_status=ok "
                                      "bounds_raw=ax{x=144,y=202,w=0,h=17} plausible=true appkit={144,681,0\u00d717}");

    // Each failure stops at its first bad stage. No range skips the bounds query, and a string
    // range has the wrong type. A failing bounds query leaves no rect, and bounds at x -8988 fall
    // outside the -4000 limit.
    const std::pair<const char*, const char*> failures[] = {
        {"noRange", " range_status=attributeUnsupported range=none bounds_status=skipped plausible=false "
                    "reject_reason=range_missing"},
        {"textRange", " range_status=ok range=invalid_type bounds_status=skipped plausible=false "
                      "reject_reason=range_not_axvalue"},
        {"noBounds", " range_status=ok range=0,0 bounds_status=parameterizedAttributeUnsupported bounds_raw=none "
                     "plausible=false reject_reason=bounds_query_failed"},
        {"offScreen", " range_status=ok range=1,0 bounds_status=ok bounds_raw=ax{x=-8988,y=12,w=0,h=17} "
                      "plausible=false reject_reason=x_off_screen(x=-8988,screen=[-4000,5440])"},
    };
    for (const auto& [id, tail] : failures) {
        SCOPED_TRACE(id);
        EXPECT_EQ(manager.resolveCaretAnchor(element(app, id), "b"), std::nullopt);
        EXPECT_EQ(lineWith("step=caret"), std::string("anchor_resolve: step=caret app=b") + tail);
    }
}

// The forwarding backend answers the bounds query with the given value, so each case hits a
// different rejection. A string is no AX value, a point is an AX value but no rect, and a rect
// holding NaN fails the finiteness check.
TEST_F(AnchorSteps, CaretStepRejectsBoundsOfTheWrongKindOrNotFinite) {
    auto app = frontApp(appSpec("com.example.app", nextPid++, {focusedField("Hello")}));
    const auto field = element(app, "field");
    const std::pair<std::optional<ax::Value>, const char*> cases[] = {
        {ax::Value("rect"), "bounds_raw=invalid_type plausible=false reject_reason=bounds_not_axvalue"},
        {ax::Value(Point{1, 2}), "bounds_raw=unreadable plausible=false reject_reason=bounds_not_cgrect"},
        {ax::Value(Rect(kNaN, 10, 0, 17)),
         "bounds_raw=ax{x=nan,y=10,w=0,h=17} plausible=false reject_reason=non_finite(x=nan,y=10,w=0,h=17)"},
    };
    for (const auto& [bounds, tail] : cases) {
        SCOPED_TRACE(tail);
        ax::installBackend(ForwardingBackend::withBounds(desktop, bounds));
        EXPECT_EQ(manager.resolveCaretAnchor(field, "b"), std::nullopt);
        EXPECT_THAT(lineWith("step=caret"), ::testing::EndsWith(std::string("bounds_status=ok ") + tail));
    }
    // Puts the simulated desktop back as the backend, so later queries are no longer forwarded.
    ax::installBackend(desktop);
}

TEST_F(AnchorSteps, FieldStepWidthAndHeightRules) {
    auto app = frontApp(appSpec(
        "com.example.app", nextPid++,
        {{{"role", "AXGroup"}, {"identifier", "wide"}, {"frame", {0, 100, 1200, 20}}},
         {{"role", "AXGroup"}, {"identifier", "wideWithRange"}, {"frame", {0, 100, 1200, 20}},
          {"attributes", {{"AXSelectedTextRange", {{"range", {0, 0}}}}}}},
         {{"role", "AXGroup"}, {"identifier", "h120"}, {"frame", {100, 100, 300, 120}},
          {"children", {{{"role", "AXGroup"}, {"frame", {100, 100, 200, 20}}}}}},
         {{"role", "AXGroup"}, {"identifier", "flat"}, {"frame", {100, 100, 300, 0}}},
         {{"role", "AXGroup"}, {"identifier", "noFrame"}, {"errors", {{"AXSize", -25212}}}}}));
    // A frame 1200 wide is rejected as too wide. The same frame on an element with a selected text
    // range is accepted, with y 900 − 100 − 20 = 780.
    EXPECT_EQ(manager.resolveFieldAnchor(element(app, "wide"), "b"), std::nullopt);
    EXPECT_EQ(lineWith("step=field"), "anchor_resolve: step=field app=b frame_status=ok "
                                      "frame_raw=ax{x=0,y=100,w=1200,h=20} width=1200 plausible=false "
                                      "reject_reason=too_wide");
    EXPECT_EQ(manager.resolveFieldAnchor(element(app, "wideWithRange"), "b"), Rect(0, 780, 1200, 20));

    // Height 120 is not too tall, so the element's own frame is used and its child is ignored: y
    // is 900 − 100 − 120 = 680 and the top is 800.
    EXPECT_EQ(manager.resolveFieldAnchor(element(app, "h120"), "b"), Rect(100, 680, 300, 120));
    EXPECT_EQ(lineWith("step=field"), "anchor_resolve: step=field app=b frame_status=ok "
                                      "frame_raw=ax{x=100,y=100,w=300,h=120} width=300 plausible=true "
                                      "appkit={100,680,300\u00d7120} visual_top_y=800 visual_bottom_y=680");

    // Zero height fails the frame check, and an unreadable size leaves the frame missing.
    EXPECT_EQ(manager.resolveFieldAnchor(element(app, "flat"), "b"), std::nullopt);
    EXPECT_THAT(lineWith("step=field"), ::testing::EndsWith("reject_reason=zero_or_negative_size(w=300,h=0)"));
    EXPECT_EQ(manager.resolveFieldAnchor(element(app, "noFrame"), "b"), std::nullopt);
    EXPECT_EQ(lineWith("step=field"), "anchor_resolve: step=field app=b frame_status=missing frame_raw=none "
                                      "plausible=false reject_reason=position_or_size_unreadable");
}

TEST_F(AnchorSteps, TooTallFieldSearchesItsChildren) {
    // Children in order: too narrow (searched below), too wide (not searched
    // below, although its own child would do), then one that fits.
    auto app = frontApp(appSpec(
        "com.example.app", nextPid++,
        {{{"role", "AXGroup"}, {"identifier", "tall"}, {"frame", {100, 100, 600, 121}},
          {"children",
           {{{"role", "AXGroup"}, {"frame", {100, 100, 39, 20}}},
            {{"role", "AXGroup"}, {"frame", {0, 100, 1101, 20}},
             {"children", {{{"role", "AXGroup"}, {"frame", {0, 100, 300, 20}}}}}},
            {{"role", "AXGroup"}, {"frame", {100, 150, 40, 120}}}}}},
         {{"role", "AXGroup"}, {"identifier", "bare"}, {"frame", {100, 100, 600, 200}},
          {"children", {{{"role", "AXGroup"}, {"frame", {0, 100, 1101, 20}},
                         {"children", {{{"role", "AXGroup"}, {"frame", {0, 100, 300, 20}}}}}},
                        {{"role", "AXGroup"}, {"frame", {100, 100, 39, 20}}}}}}}));
    // Height 121 counts as too tall, so the children are searched in order. The child 39 wide is
    // too narrow. The child 1101 wide is too wide, and its own child is skipped. The 40 × 120
    // child fits, giving y 900 − 150 − 120 = 630.
    EXPECT_EQ(manager.resolveFieldAnchor(element(app, "tall"), "b"), Rect(100, 630, 40, 120));
    EXPECT_EQ(lineWith("step=field"), "anchor_resolve: step=field app=b frame_status=ok "
                                      "frame_raw=ax{x=100,y=100,w=600,h=121} too_tall=true descended=true "
                                      "descendant_raw=ax{x=100,y=150,w=40,h=120} plausible=true "
                                      "appkit={100,630,40\u00d7120} visual_top_y=750 visual_bottom_y=630");

    // When no descendant fits, the tall element's own frame is used with the top-anchor note: y is
    // 900 − 100 − 200 = 600.
    EXPECT_EQ(manager.resolveFieldAnchor(element(app, "bare"), "b"), Rect(100, 600, 600, 200));
    EXPECT_THAT(lineWith("step=field"), ::testing::EndsWith("too_tall=true descended=false plausible=true "
                                                            "appkit={100,600,600\u00d7200} visual_top_y=800 "
                                                            "visual_bottom_y=600 note=using_top_anchor"));
}

TEST_F(AnchorSteps, ChildSearchStopsBelowTheThirdLevelAndAfterFortyElements) {
    // Wraps the fitting 200 × 20 leaf in the given number of 30 × 200 groups, which are too narrow
    // and too tall to be chosen themselves.
    auto nested = [](int levels) {
        json node = {{"role", "AXGroup"}, {"frame", {100, 100, 200, 20}}};
        for (int i = 0; i < levels; ++i)
            node = {{"role", "AXGroup"}, {"frame", {100, 100, 30, 200}}, {"children", json::array({node})}};
        return node;
    };
    // The fitting element as a child of depth 2 is found; of depth 3 is not.
    auto app = frontApp(appSpec("com.example.app", nextPid++,
                                {{{"role", "AXGroup"}, {"identifier", "d2"}, {"frame", {100, 100, 600, 300}},
                                  {"children", json::array({nested(2)})}},
                                 {{"role", "AXGroup"}, {"identifier", "d3"}, {"frame", {100, 100, 600, 300}},
                                  {"children", json::array({nested(3)})}}}));
    // With two wrapping groups the leaf is found; with three it lies past the search depth.
    EXPECT_TRUE(AccessibilityManager::findChildAnchor(element(app, "d2"), 120));
    EXPECT_FALSE(AccessibilityManager::findChildAnchor(element(app, "d3"), 120));

    // 40 narrow children each holding a fit: after 40 elements taken, stop.
    json narrow = json::array();
    // Each of the 40 children is narrow and holds a narrow child. Only the last child's child
    // fits, and the search stops after 40 elements without reaching it.
    for (int i = 0; i < 40; ++i)
        narrow.push_back({{"role", "AXGroup"}, {"frame", {100, 100, 30, 200}},
                          {"children", {{{"role", "AXGroup"}, {"frame", {100, 100, 30, 20}}}}}});
    narrow.back()["children"] = {{{"role", "AXGroup"}, {"frame", {100, 100, 200, 20}}}};
    auto wide = frontApp(appSpec("com.example.wide", nextPid++,
                                 {{{"role", "AXGroup"}, {"identifier", "root"}, {"frame", {100, 100, 600, 300}},
                                   {"children", narrow}}}));
    EXPECT_FALSE(AccessibilityManager::findChildAnchor(element(wide, "root"), 120));
}

TEST_F(AnchorSteps, WindowStep) {
    // Without a frontmost app there is no pid to ask, so the step ends at once.
    EXPECT_EQ(manager.resolveWindowAnchor("?"), std::nullopt);
    EXPECT_EQ(lineWith("step=window"), "anchor_resolve: step=window app=? window_status=no_frontmost_pid");

    auto app = frontApp(appSpec("com.example.app", nextPid++, json::array()));
    // The focused window at AX (100, 100, 800, 600) flips to y 900 − 100 − 600 = 200.
    EXPECT_EQ(manager.resolveWindowAnchor("b"), Rect(100, 200, 800, 600));
    EXPECT_EQ(lineWith("step=window"), "anchor_resolve: step=window app=b window_status=ok "
                                       "window_raw=ax{x=100,y=100,w=800,h=600} plausible=true "
                                       "appkit={100,200,800\u00d7600}");
    // An error on the focused window is logged by name, and the step gives no anchor.
    app->injectError("AXFocusedWindow", ax::Error::cannotComplete);
    EXPECT_EQ(manager.resolveWindowAnchor("b"), std::nullopt);
    EXPECT_EQ(lineWith("step=window"), "anchor_resolve: step=window app=b window_status=cannotComplete window_raw=none");
}

// ---------------------------------------------------------------- compose scan

class ComposeScan : public AnchorSteps {
protected:
    // With a range, the input is a text-field kind. Without one, it is an editable group whose
    // only text-input claim is AXEditable. Both get a 300 × 20 frame at the given y.
    static json input(const std::string& id, double y, bool withRange) {
        if (withRange) return {{"kind", "textField"}, {"identifier", id}, {"frame", {100, y, 300, 20}}};
        return {{"role", "AXGroup"}, {"identifier", id}, {"editable", true}, {"frame", {100, y, 300, 20}}};
    }
    // Walks the front app's window for a composer and returns the chosen element's identifier, or
    // nullopt when none is chosen.
    std::optional<std::string> picked(json children) {
        auto app = frontApp(appSpec("com.example.chat", nextPid++, std::move(children)));
        const auto e = manager.walkForComposer(app->pid(), "com.example.chat");
        if (!e) return std::nullopt;
        return axStringAttribute(*e, "AXIdentifier");
    }
};

TEST_F(ComposeScan, ChoiceRules) {
    // A candidate with a selected range beats one without, even one lower down. Among candidates
    // without a range, the lower edge, meaning the larger AX y, wins.
    EXPECT_EQ(picked({input("withRange", 150, true), input("lower", 500, false)}), "withRange")
        << "a range wins over a lower edge";
    EXPECT_EQ(picked({input("higher", 300, false), input("lower", 400, false)}), "lower");
    EXPECT_EQ(picked({input("first", 300, false), input("second", 300, false)}), "second")
        << "siblings are visited last to first; the first met keeps an equal edge";
    json unreadable = input("noFrame", 900, false);
    unreadable["errors"] = {{"AXPosition", -25212}};
    // An input without a readable frame is still picked when it is alone, but a framed input beats
    // it from either side.
    EXPECT_EQ(picked({unreadable}), "noFrame");
    EXPECT_EQ(picked({unreadable, input("framed", 100, false)}), "framed") << "met after the framed one";
    EXPECT_EQ(picked({input("framed", 100, false), unreadable}), "framed") << "met first, then beaten";
    EXPECT_EQ(picked({{{"role", "AXButton"}}}), std::nullopt);
    // Only the window and the button are visited, and no text input is found.
    EXPECT_EQ(lineWith("scan_walk_stats:"), "scan_walk_stats: bundle=com.example.chat nodes_visited=2 max_depth=1 "
                                            "cap_hit=none roles_seen=AXButton:1,AXWindow:1 text_inputs_found=0");
}

// A NaN y makes the frame count as unreadable, so the framed input wins although the other's
// stated y of 900 is lower.
TEST_F(ComposeScan, AFrameThatIsNoNumberCountsAsUnreadable) {
    auto app = frontApp(appSpec("com.example.chat", nextPid++, {input("framed", 100, false), input("odd", 900, false)}));
    sim::findByIdentifier(app, "odd")->frame = Rect(100, kNaN, 300, 20);
    const auto e = manager.walkForComposer(app->pid(), "com.example.chat");
    ASSERT_TRUE(e);
    EXPECT_EQ(axStringAttribute(*e, "AXIdentifier"), "framed");
}

TEST_F(ComposeScan, DepthCap) {
    auto chain = [](int groups, json leaf) {
        for (int i = 0; i < groups; ++i) leaf = {{"role", "AXGroup"}, {"children", json::array({leaf})}};
        return leaf;
    };
    // The window is at depth 0: 49 groups put the input at 50, 50 groups at 51.
    EXPECT_EQ(picked({chain(49, input("deep", 100, true))}), "deep");
    // With 50 groups the input sits at depth 51, past the cap of 50. Nothing is picked, and the
    // stats show cap_hit=depth with max_depth 50.
    EXPECT_EQ(picked({chain(50, input("deep", 100, true))}), std::nullopt);
    EXPECT_EQ(lineWith("scan_walk_stats:"), "scan_walk_stats: bundle=com.example.chat nodes_visited=52 max_depth=50 "
                                            "cap_hit=depth roles_seen=AXGroup:50,AXWindow:1 text_inputs_found=0");
}

TEST_F(ComposeScan, NodeCap) {
    json many = json::array();
    // The 4100 window children alternate static text at even indexes and buttons at odd ones.
    for (int i = 0; i < 4100; ++i) many.push_back({{"role", i % 2 ? "AXButton" : "AXStaticText"}});
    EXPECT_EQ(picked(many), std::nullopt);
    // The walk stops at 4000 nodes: the window plus 3999 children. Taken from the last, they run
    // from index 4099 down to 101, which holds 2000 odd (button) and 1999 even (static text)
    // indexes.
    EXPECT_THAT(lineWith("scan_walk_stats:"),
                ::testing::HasSubstr("nodes_visited=4000 max_depth=1 cap_hit=node "
                                     "roles_seen=AXButton:2000,AXStaticText:1999,AXWindow:1"));
}

TEST_F(ComposeScan, AnElementReachedTwiceIsExaminedOnceAndCountedTwice) {
    auto app = frontApp(appSpec("com.example.chat", nextPid++,
                                {{{"role", "AXGroup"}, {"identifier", "a"}}, {{"role", "AXGroup"}, {"identifier", "b"}}}));
    auto a = sim::findByIdentifier(app, "a");
    // Making b a child of a lets b be reached both from the window and through a. It adds to
    // nodes_visited, which is 4 with the window, a and b twice, but its role is counted once.
    a->set("AXChildren", ax::Value::elements({sim::findByIdentifier(app, "b")->handle()}));
    EXPECT_EQ(manager.walkForComposer(app->pid(), "com.example.chat"), std::nullopt);
    EXPECT_THAT(lineWith("scan_walk_stats:"),
                ::testing::HasSubstr("nodes_visited=4 max_depth=1 cap_hit=none roles_seen=AXGroup:2,AXWindow:1"));
}

TEST_F(ComposeScan, AnchorsAtTheCaretAndCachesTheElement) {
    auto app = frontApp(appSpec("com.example.chat", nextPid++, {input("composer", 500, true)}));
    // The first scan walks the tree and caches the element. The repeat call reuses it and writes
    // no new walk line.
    const auto first = manager.scanForComposer("com.example.chat");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->second, "scan_caret");
    EXPECT_EQ(first->first, Anchor::caret(Point{104, 381}));
    EXPECT_EQ(lineWith("decision=scan_caret"),
              "anchor_resolve: step=scan app=com.example.chat scan_cache=miss "
              "scan_element=role=AXTextField,subrole=-,id=composer decision=scan_caret point={104,381}");
    const auto walks = linesWith("walk_nodes=").size();

    EXPECT_EQ(manager.scanForComposer("com.example.chat"), first);
    EXPECT_THAT(lineWith("decision=scan_caret"), ::testing::HasSubstr("scan_cache=hit"));
    EXPECT_EQ(linesWith("walk_nodes=").size(), walks) << "no second walk";

    // A relaunch (new process) walks again.
    desktop->removeApplication(app);
    frontApp(appSpec("com.example.chat", nextPid++, {input("composer", 500, true)}));
    EXPECT_TRUE(manager.scanForComposer("com.example.chat"));
    EXPECT_EQ(linesWith("walk_nodes=").size(), walks + 1);
}

TEST_F(ComposeScan, FrameBranchAndMisses) {
    frontApp(appSpec("com.example.chat", nextPid++, {input("composer", 500, false)}));
    const auto found = manager.scanForComposer("com.example.chat");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->second, "scan_frame");
    // Without a range the scan uses the frame, with y 900 − 500 − 20 = 380.
    EXPECT_EQ(found->first, Anchor::fieldFrame(Rect(100, 380, 300, 20)));

    frontApp(appSpec("com.example.empty", nextPid++, {{{"role", "AXButton"}}}));
    // A scan that finds nothing clears the cache and logs no_composer_found.
    EXPECT_FALSE(manager.scanForComposer("com.example.empty"));
    EXPECT_EQ(manager.scanComposerCache, std::nullopt);
    EXPECT_EQ(lineWith("reject_reason=no_composer_found"),
              "anchor_resolve: step=scan app=com.example.empty scan_cache=miss scan_element=none "
              "reject_reason=no_composer_found");

    // Found, but with neither caret nor frame: the cache keeps it.
    json noFrame = input("blind", 500, false);
    noFrame["errors"] = {{"AXPosition", -25212}};
    frontApp(appSpec("com.example.blind", nextPid++, {noFrame}));
    // A composer found with neither caret nor frame gives no anchor, but it stays in the cache.
    EXPECT_FALSE(manager.scanForComposer("com.example.blind"));
    EXPECT_THAT(lineWith("composer_no_caret_or_frame"), ::testing::HasSubstr("scan_element=role=AXGroup,subrole=-,id=blind"));
    EXPECT_TRUE(manager.scanComposerCache);

    // The program itself in front is never scanned.
    platform::workspace::Workspace::shared().currentApplication()->activateWithOptions(0);
    // With the program itself in front, the scan returns nothing for its own bundle.
    EXPECT_FALSE(manager.scanForComposer("com.quor.app"));
}

TEST_F(ComposeScan, AmbientGate) {
    using Kind = Anchor::Kind;
    // Slack without any focused input and without any input in its window.
    frontApp(appSpec("com.tinyspeck.slackmacgap", nextPid++, {{{"role", "AXButton"}}}));
    // For this listed bundle, a null or click-origin anchor passes on membership alone. A mouse
    // anchor also needs the scan, which finds only a button here. A null bundle, or one outside
    // the list, fails. Caret and field-frame kinds pass even with no bundle.
    EXPECT_TRUE(manager.hasTextFieldAtAnchor(std::nullopt, "com.tinyspeck.slackmacgap")) << "membership alone";
    EXPECT_TRUE(manager.hasTextFieldAtAnchor(Anchor::clickOrigin({1, 1}), "com.tinyspeck.slackmacgap"));
    EXPECT_FALSE(manager.hasTextFieldAtAnchor(Anchor::mouse({1, 1}), "com.tinyspeck.slackmacgap"))
        << "a mouse anchor also needs a scan that finds something";
    EXPECT_FALSE(manager.hasTextFieldAtAnchor(std::nullopt, std::nullopt));
    EXPECT_FALSE(manager.hasTextFieldAtAnchor(std::nullopt, "com.apple.Notes"));
    for (auto kind : {Kind::caret, Kind::caretCentered, Kind::fieldFrame, Kind::fieldFrameInsideTop})
        EXPECT_TRUE(manager.hasTextFieldAtAnchor(Anchor{kind, {}, {}}, std::nullopt));

    frontApp(appSpec("com.tinyspeck.slackmacgap", nextPid++, {input("composer", 500, true)}));
    // With a composer in the window, a window-region anchor passes for the listed bundle but not
    // for the other.
    EXPECT_TRUE(manager.hasTextFieldAtAnchor(Anchor::windowRegion({}), "com.tinyspeck.slackmacgap"));
    EXPECT_FALSE(manager.hasTextFieldAtAnchor(Anchor::windowRegion({}), "com.apple.Notes"));

    // A focused text input answers for every anchor.
    frontApp(appSpec("com.apple.Notes", nextPid++, {focusedField("x")}));
    // A focused text input makes the gate pass even for a mouse anchor on an unlisted bundle.
    EXPECT_TRUE(manager.hasTextFieldAtAnchor(Anchor::mouse({1, 1}), "com.apple.Notes"));
    EXPECT_TRUE(manager.hasFocusedTextInput());
}

// ---------------------------------------------------------------- cascade

class AnchorCascade : public AnchorSteps {
protected:
    std::string placeLine() const { return lineWith("pill_place:"); }
};

TEST_F(AnchorCascade, CaretFirst) {
    frontApp(appSpec("com.apple.TextEdit", nextPid++, {focusedField("Hello")}));
    // A readable caret ends the cascade at the same point, 144, 681, as the caret step, and no
    // field or scan step is logged.
    EXPECT_EQ(manager.resolvePillAnchor(std::nullopt, 5), Anchor::caret(Point{144, 681}));
    EXPECT_EQ(placeLine(), "pill_place: app=com.apple.TextEdit ax_enable=n/a branch=caret final={144,681}");
    EXPECT_EQ(lineWith("decision=caret"), "anchor_resolve: decision=caret app=com.apple.TextEdit point={144,681}");
    EXPECT_TRUE(linesWith("step=field").empty());
    EXPECT_TRUE(linesWith("step=scan").empty());
}

TEST_F(AnchorCascade, FieldFrameNarrowedOnlyWhenWide) {
    const json noRange = {{"quirks", {{"noSelectedRange", true}}}};
    // The noSelectedRange quirk removes the caret, so the cascade falls to the field frame. The
    // field 300 wide is used as is and writes no estimate line.
    frontApp(appSpec("com.apple.TextEdit", nextPid++, {focusedField("Hello")}, noRange));
    EXPECT_EQ(manager.resolvePillAnchor(std::nullopt, 10), Anchor::fieldFrame(Rect(100, 680, 300, 20)));
    EXPECT_EQ(placeLine(), "pill_place: app=com.apple.TextEdit ax_enable=n/a branch=frame final={100,680,300\u00d720}");
    EXPECT_TRUE(linesWith("caret_x_estimate:").empty());

    frontApp(appSpec("com.apple.Pages", nextPid++, {focusedField("Hello", {{"frame", {100, 200, 600, 20}}})}, noRange));
    // The field 600 wide is narrowed for 10 chars: 100 + 10 × 7.5 = 175, with width 525. The
    // decision line still logs the unnarrowed rect.
    EXPECT_EQ(manager.resolvePillAnchor(std::nullopt, 10), Anchor::fieldFrame(Rect(175, 680, 525, 20)));
    EXPECT_EQ(placeLine(), "pill_place: app=com.apple.Pages ax_enable=n/a branch=frame final={175,680,525\u00d720}");
    EXPECT_EQ(linesWith("caret_x_estimate:").size(), 1u);
    EXPECT_EQ(lineWith("decision=field"), "anchor_resolve: decision=field app=com.apple.Pages rect={100,680,600\u00d720}");
}

TEST_F(AnchorCascade, ScanWhenTheFocusCannotBeRead) {
    // No focused element; the window holds a wide input without a range.
    frontApp(appSpec("com.example.chat", nextPid++,
                     {{{"role", "AXGroup"}, {"editable", true}, {"frame", {100, 500, 600, 20}}}}));
    // With no focused element the cascade scans. The group it finds has no range, so its frame at
    // y 900 − 500 − 20 = 380 is used and narrowed to x 175, like a focused field. ax_enable shows
    // the bundle set during this call.
    EXPECT_EQ(manager.resolvePillAnchor(std::nullopt, 10), Anchor::fieldFrame(Rect(175, 380, 525, 20)));
    EXPECT_EQ(lineWith("step=focused"),
              "anchor_resolve: step=focused app=com.example.chat focused_status=noValue reject_reason=no_focused_element");
    EXPECT_EQ(placeLine(), "pill_place: app=com.example.chat ax_enable=com.example.chat:set branch=scan_frame "
                           "final={175,380,525\u00d720}");
    EXPECT_EQ(linesWith("caret_x_estimate:").size(), 1u) << "a scanned frame is narrowed too";
}

TEST_F(AnchorCascade, ScanAfterTheFocusedElementGivesNothing) {
    // The focus is a plain group without a frame; the window holds a text field.
    frontApp(appSpec("com.example.chat", nextPid++,
                     {{{"role", "AXGroup"}, {"focused", true}, {"errors", {{"AXPosition", -25212}}}},
                      {{"kind", "textField"}, {"text", "hi"}, {"frame", {100, 500, 300, 20}}}}));
    // The focused group has neither frame nor range, so the cascade goes on to the scan and
    // anchors at the text field's caret.
    EXPECT_EQ(manager.resolvePillAnchor(std::nullopt, 0), Anchor::caret(Point{120, 381}));
    EXPECT_EQ(placeLine(), "pill_place: app=com.example.chat ax_enable=n/a branch=scan_caret final={120,381}");
}

TEST_F(AnchorCascade, ClickOriginThenWindow) {
    frontApp(appSpec("com.example.canvas", nextPid++, {{{"role", "AXButton"}}}));
    // A click origin passed in is kept and logged as branch=existing, truncated to {10,20}. The
    // next call sees ax_enable already set and falls back to the focused window's region.
    EXPECT_EQ(manager.resolvePillAnchor(Point{10.7, 20.2}, 3), Anchor::clickOrigin(Point{10.7, 20.2}));
    EXPECT_EQ(placeLine(), "pill_place: app=com.example.canvas ax_enable=com.example.canvas:set branch=existing "
                           "final={10,20}");
    EXPECT_EQ(lineWith("decision=click_origin"), "anchor_resolve: decision=click_origin app=com.example.canvas point={10,20}");

    EXPECT_EQ(manager.resolvePillAnchor(std::nullopt, 3), Anchor::windowRegion(Rect(100, 200, 800, 600)));
    EXPECT_EQ(placeLine(), "pill_place: app=com.example.canvas ax_enable=com.example.canvas:already branch=existing "
                           "final={100,200,800\u00d7600}");
}

TEST_F(AnchorCascade, MouseWhenNothingElseAnswers) {
    platform::events::warpMouseCursorPosition(Point{300, 400});
    // With no app in front, nothing in the accessibility cascade answers and the mouse is used.
    // The warped y of 400 comes back as 500, the 900-point screen height minus 400.
    EXPECT_EQ(manager.resolvePillAnchor(std::nullopt, 0), Anchor::mouse(Point{300, 500}));
    EXPECT_EQ(lineWith("decision=mouse"), "anchor_resolve: decision=mouse app=? point={300,500} (AX cascade exhausted)");
    EXPECT_EQ(placeLine(), "pill_place: app=? ax_enable=n/a branch=existing final={300,500}");
}

TEST_F(AnchorCascade, CaretProbeLine) {
    frontApp(appSpec("com.apple.TextEdit", nextPid++, {focusedField("Hello")}));
    // The probe prints the focus's role, subrole, id, range, frame and caret bounds next to the
    // given final point, which is truncated to 144, 681.
    manager.pillCaretProbe(144.9, 681);
    EXPECT_EQ(lineWith("pill_caret_probe:"),
              "pill_caret_probe: bundle=com.apple.TextEdit focus_role=AXTextField subrole=nil id=field sel_range=5,0 "
              "outlook_tech=100,680,300,20 bounds_range=144,681,0,17 current_final=144,681 screen=0,0,1440,900");

    // Bounds that are no number are reported, never converted.
    ax::installBackend(ForwardingBackend::withBounds(desktop, ax::Value(Rect(10, kNaN, 0, 17))));
    // A NaN bounds y is reported as failed:nan, and the NaN final x prints as nan.
    manager.pillCaretProbe(kNaN, 5);
    // Puts the desktop backend back before further queries.
    ax::installBackend(desktop);
    EXPECT_THAT(lineWith("pill_caret_probe:"),
                ::testing::HasSubstr("bounds_range=failed:nan current_final=nan,5 screen=0,0,1440,900"));

    frontApp(appSpec("com.apple.Notes", nextPid++,
                     {focusedField("Hi", {{"errors", {{"AXBoundsForRange", -25213}, {"AXSize", -25212}}}})}));
    // Errors injected on bounds and size become failed: reasons in the frame and bounds fields.
    manager.pillCaretProbe(1, 1);
    EXPECT_THAT(lineWith("pill_caret_probe:"),
                ::testing::HasSubstr("outlook_tech=failed:frame_unreadable bounds_range=failed:param_unsupported"));

    frontApp(appSpec("com.apple.Maps", nextPid++, json::array()));
    display::Screen::removeAllScreens();
    // With no focus and no screens, the fields print nil or failed:no_focus, while the given final
    // point is still printed.
    manager.pillCaretProbe(1, 1);
    EXPECT_EQ(lineWith("pill_caret_probe:"),
              "pill_caret_probe: bundle=com.apple.Maps focus_role=nil subrole=nil id=nil sel_range=nil "
              "outlook_tech=failed:no_focus bounds_range=failed:no_focus current_final=1,1 screen=nil");
}

}  // namespace
}  // namespace quor::accessibility
