// The tone panel's views on the manual clock: the one-line texts, the rows'
// states, hover and click through a real panel window, the thinking dots,
// the diff's settling, and a picture of every state in pictures/tonepanel/.

#include "panel_fixture.hpp"
#include "tonepanel/floating_panel.hpp"
#include "tonepanel/floating_panel_view.hpp"
#include "tonepanel/panel_colors.hpp"
#include "tonepanel/tone_row_view.hpp"

#include "platform/foundation/text.hpp"
#include "platform/ui/render.hpp"
#include "platform/ui/testing.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quor::tonepanel {
namespace {

namespace ui = platform::ui;
namespace fnd = platform::foundation;
using engines::ToneChoice;
using testing::kFriendly;
using testing::kProfessional;
using testing::kSelected;
using testing::picturesFolder;

// A light document behind the panel, as a host window would be.
const ui::Color kBackdrop = ui::Color::rgb255(244, 244, 246);

// Each test gets a reset user interface and an optional panel window. The window is ordered out on
// teardown, before the reset runs.
class ToneViewsTest : public quor::testing::QuorTest {
protected:
    ToneViewsTest() { ui::resetUserInterfaceForTesting(); }
    ~ToneViewsTest() override {
        if (window) window->orderOut();
        ui::resetUserInterfaceForTesting();
    }

    // The view in a panel window on screen, sized as the controller sizes it.
    void host(const std::shared_ptr<FloatingPanelView>& view) {
        // The height comes from the view's fitting height and the width is fixed at kPanelWidth.
        // The view is resized with the window because of the autoresizing mask.
        const double height = fittingPanelHeight(*view);
        view->autoresizingMask = ui::kViewWidthSizable | ui::kViewHeightSizable;
        view->setFrame({0, 0, kPanelWidth, height});
        window = std::make_shared<FloatingPanel>(ui::Rect{200, 300, kPanelWidth, height},
                                                 ui::kWindowStyleNonactivatingPanel);
        // A clear, non-opaque window lets the rendered pictures show kBackdrop around the panel's
        // own drawing.
        window->isOpaque = false;
        window->backgroundColor = ui::Color::clear();
        window->setContentView(view);
        window->orderFront();
        // Laying out after ordering front gives the rows their frames, which onScreen and click
        // convert to coordinates.
        window->layoutIfNeeded();
    }
    std::shared_ptr<FloatingPanelView> streamingPanel(const std::string& selected = kSelected) {
        // Every tone picked through the panel's callback is recorded in picked, in order, for the
        // tests to compare.
        auto view = FloatingPanelView::make(PanelState::streaming(selected), [this](ToneChoice t) { picked.push_back(t); });
        host(view);
        return view;
    }
    // The middle of a row in window-system coordinates.
    fnd::Point onScreen(const ToneRowView& row) const {
        // Passing nullptr converts the row's bounds to window coordinates, and the window's origin
        // is then added. For example, a row whose centre is at (160, 40) in a window placed at
        // (200, 300) is at (360, 340) on screen.
        const ui::Rect r = row.convertRectToView(row.bounds(), nullptr);
        return {window->frame().minX() + r.midX(), window->frame().minY() + r.midY()};
    }
    // Sends a mouse-down and then a mouse-up at the row's middle. The same event is reused with
    // only its type changed, so both share one location.
    void click(const ToneRowView& row) {
        ui::MouseEvent down;
        const ui::Rect r = row.convertRectToView(row.bounds(), nullptr);
        down.locationInWindow = {r.midX(), r.midY()};
        window->sendMouseEvent(down);
        down.type = ui::MouseEvent::Type::Up;
        window->sendMouseEvent(down);
    }
    void advance(double s) { env.advance(fnd::seconds(s)); }

    std::shared_ptr<FloatingPanel> window;
    std::vector<ToneChoice> picked;
};

TEST_F(ToneViewsTest, TextsShowOnOneLineCutAtTheirLimits) {
    const std::string eighty(80, 'a');
    struct Case {
        std::string name;
        std::string input;
        std::string preview;  // the row's one line
        std::string quote;    // the quote box
    };
    // Previews keep up to 80 characters, and quotes keep up to 60 inside curly quotes, each with
    // "…" added only when text was cut. The 81-character case therefore previews as 80 plus "…",
    // and its quote is 60 plus "…".
    const std::vector<Case> cases = {
        {"line feeds", "one\ntwo\n", "one two ", "\u201Cone two\u201D"},
        {"exactly 80", eighty, eighty, "\u201C" + std::string(60, 'a') + "…\u201D"},
        {"81", eighty + "b", eighty + "…", "\u201C" + std::string(60, 'a') + "…\u201D"},
        {"61 quoted", std::string(61, 'q'), std::string(61, 'q'), "\u201C" + std::string(60, 'q') + "…\u201D"},
        {"60 quoted", std::string(60, 'q'), std::string(60, 'q'), "\u201C" + std::string(60, 'q') + "\u201D"},
        // Whole characters: an emoji with a skin tone is one of the 80 (and of the 60).
        {"characters", std::string(79, 'x') + "\U0001F44B\U0001F3FD" + "y",
         std::string(79, 'x') + "\U0001F44B\U0001F3FD" + "…",
         "\u201C" + std::string(60, 'x') + "…\u201D"},
        // Only line feeds become spaces; the quote also trims its ends.
        {"other white space", "  tab\there\r\n", "  tab\there\r ", "\u201Ctab\there\u201D"},
    };
    // Each case checks the free functions and also a fresh row, whose preview label must match
    // previewLine.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(previewLine(c.input), c.preview);
        EXPECT_EQ(quotedLine(c.input), c.quote);
        auto row = ToneRowView::make(ToneChoice::friendly, "2", "Friendly", nullptr);
        row->setStreamingText(c.input);
        EXPECT_EQ(row->previewLabel().stringValue(), c.preview);
    }
    const auto console = env.logs().traceLines();
    ASSERT_FALSE(console.empty());
    EXPECT_EQ(console.back(), "[row] tone=friendly setStreaming text_len=11");
}

TEST_F(ToneViewsTest, TheThinkingDotsCycleEveryFourTenthsOfASecondUntilTextArrives) {
    auto view = streamingPanel();
    ToneRowView& row = *view->row(ToneChoice::professional);
    std::vector<std::string> shown;
    // Each pass samples the label at a step boundary, checks that it has not changed 0.399 s
    // later, and then crosses the boundary with the remaining 0.001 s.
    for (int i = 0; i < 5; ++i) {
        shown.push_back(row.previewLabel().stringValue());
        advance(0.399);
        EXPECT_EQ(row.previewLabel().stringValue(), shown.back()) << "still the same just before the step";
        advance(0.001);
    }
    // The symbol and two spaces come first.
    const std::string lead = "\uFFFC  Quor is thinking";
    // The cycle runs three dots, none, one, two, three, so there are four looks per 1.6 seconds.
    EXPECT_EQ(shown, (std::vector<std::string>{lead + "...", lead, lead + ".", lead + "..", lead + "..."}));
    EXPECT_EQ(row.accentBar().alphaValue(), 1);

    row.setStreamingText("Could you");
    // Two seconds covers five dot steps, so the label still showing "Could you" proves that the
    // dot timer no longer writes to it.
    advance(2);
    EXPECT_EQ(row.previewLabel().stringValue(), "Could you");
    EXPECT_FALSE(row.isThinking());

    // Without the symbol the line is the text alone.
    ui::Image::hideSystemSymbolForTesting("sparkles");
    auto plain = ToneRowView::make(ToneChoice::friendly, "2", "Friendly", nullptr);
    plain->startThinking();
    EXPECT_EQ(plain->previewLabel().stringValue(), "Quor is thinking...");
}

TEST_F(ToneViewsTest, OnlyReadyRowsHoverAndClickButTheSelectedRowStaysHighlighted) {
    auto view = streamingPanel();
    ToneRowView& professional = *view->row(ToneChoice::professional);
    ToneRowView& friendly = *view->row(ToneChoice::friendly);
    // The selected row is highlighted and carries the accent border whatever the pointer does.
    view->setSelected(ToneChoice::professional);
    EXPECT_TRUE(professional.isHighlighted());
    EXPECT_EQ(professional.layer().borderColor, panelAccentBorderColor);
    EXPECT_FALSE(friendly.isHighlighted());

    struct Step {
        std::string name;
        std::function<void()> act;
        bool friendlyHighlighted;
        std::vector<ToneChoice> picked;
    };
    // The steps run in order and share state. Hover and click do nothing on a thinking row or a
    // failed row, and markReady alone does not highlight the friendly row.
    const std::vector<Step> steps = {
        {"hover a thinking row", [&] { ui::Window::pointerMoved(onScreen(friendly)); }, false, {}},
        {"click a thinking row", [&] { click(friendly); }, false, {}},
        {"the row fails", [&] { friendly.showRowError("Couldn't generate this one."); }, false, {}},
        {"click a failed row", [&] { click(friendly); }, false, {}},
        {"the row is ready", [&] { friendly.markReady(); }, false, {}},
        {"hover again", [&] {
             // The pointer has been over the friendly row since the first step, so it is moved
             // away and back to enter the row again now that it is ready.
             ui::Window::pointerMoved(onScreen(professional));
             ui::Window::pointerMoved(onScreen(friendly));
         }, true, {}},
        {"click the ready row", [&] { click(friendly); }, true, {ToneChoice::friendly}},
        {"leave it", [&] { ui::Window::pointerMoved({5, 5}); }, false, {ToneChoice::friendly}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(friendly.isHighlighted(), s.friendlyHighlighted);
        EXPECT_EQ(friendly.layer().backgroundColor, s.friendlyHighlighted ? panelHighlightColor : ui::Color::clear());
        EXPECT_EQ(picked, s.picked);
        // Checked after every step: hovering or clicking another row never takes the highlight
        // from the selected one.
        EXPECT_TRUE(professional.isHighlighted()) << "the selected row keeps its highlight";
    }
    // Leaving the selected row keeps it highlighted; moving the selection moves it.
    ui::Window::pointerMoved(onScreen(professional));
    // (5, 5) lies outside the panel, whose window starts at (200, 300), so this counts as leaving.
    ui::Window::pointerMoved({5, 5});
    EXPECT_TRUE(professional.isHighlighted());
    view->setSelected(ToneChoice::friendly);
    EXPECT_FALSE(professional.isHighlighted());
    EXPECT_TRUE(friendly.isHighlighted());
}

TEST_F(ToneViewsTest, OnlyTheNewestDiffSettlesAndItKeepsItsRemovalsForASecond) {
    auto row = ToneRowView::make(ToneChoice::light, "1", "Light", nullptr);
    row->markReady();
    // The label shows the new text with removed letters kept in place. "cat" to "cut" gives c, the
    // inserted u, the removed a, then t, which reads "cuat".
    row->showDiff("cat", "cut");
    EXPECT_EQ(row->previewLabel().stringValue(), "cuat");
    advance(0.5);
    // The second diff arrives at 0.5 s, and the first diff's fade would fall due at 1.0 s.
    row->showDiff("dog", "dot");
    advance(0.5);
    EXPECT_EQ(row->previewLabel().stringValue(), "dotg") << "the first diff's fade must not replace the second";
    advance(0.499);
    EXPECT_EQ(row->previewLabel().stringValue(), "dotg");
    // At 1.5 s, exactly one second after the second diff, its removed "g" is dropped.
    advance(0.001);
    EXPECT_EQ(row->previewLabel().stringValue(), "dot");
    // Index 2 is the "t" of "dot", which was inserted, and it keeps the accent colour after the
    // fade.
    EXPECT_EQ(row->previewLabel().attributedStringValue().attributesAt(2).foregroundColor, panelAccentColor);

    // A row gone before its fade is left alone.
    auto gone = ToneRowView::make(ToneChoice::light, "1", "Light", nullptr);
    gone->showDiff("a", "b");
    // The row is released before its fade falls due, and advancing past that time must leave it
    // alone.
    gone.reset();
    advance(1.5);

    row->showAlreadyClean();
    EXPECT_EQ(row->previewLabel().stringValue(), "Already clean ✓");
}

TEST_F(ToneViewsTest, ReadyAndFailedRowsChangeTheirColoursAndMarks) {
    auto view = streamingPanel();
    ToneRowView& professional = *view->row(ToneChoice::professional);
    ToneRowView& friendly = *view->row(ToneChoice::friendly);
    professional.setStreamingText(kProfessional);
    professional.markReady();
    friendly.showRowError("Couldn't generate this one.");
    // Waiting 0.3 s lets the colour and opacity animations end, so the presentation values read
    // below are the final ones.
    advance(0.3);
    EXPECT_TRUE(professional.isSelectable());
    EXPECT_EQ(professional.toneLabel().textColor(), panelPrimaryTextColor);
    EXPECT_EQ(professional.badgeLabel().textColor(), panelAccentColor);
    EXPECT_EQ(professional.checkmark().layer().presentation()->opacity, 1);
    EXPECT_EQ(professional.accentBar().layer().presentation()->opacity, 0);
    EXPECT_FALSE(friendly.isSelectable());
    EXPECT_EQ(friendly.previewLabel().textColor(), ui::Color::systemRed());
    EXPECT_EQ(friendly.accentBar().layer().presentation()->opacity, 0);
    EXPECT_FALSE(professional.isThinking());
    EXPECT_FALSE(friendly.isThinking());

    // The error layout has no rows and no footer.
    auto error = FloatingPanelView::make(PanelState::error("Quor is still setting up — try again in a moment."));
    EXPECT_TRUE(error->rows().empty());
    EXPECT_EQ(error->footerLabel(), nullptr);
    // Even with no rows and no footer, the error layout is at least kMinimumPanelHeight tall.
    EXPECT_GE(fittingPanelHeight(*error), kMinimumPanelHeight);
}

TEST_F(ToneViewsTest, EveryStateIsDrawn) {
    struct Picture {
        std::string name;
        std::function<std::shared_ptr<FloatingPanelView>()> build;
        double secondsBeforeShot = 0.3;
    };
    // Returns a builder that hosts a streaming panel with the professional row selected and then
    // applies the given change.
    const auto streaming = [this](std::function<void(FloatingPanelView&)> change) {
        return [this, change] {
            auto view = streamingPanel();
            view->setSelected(ToneChoice::professional);
            change(*view);
            return view;
        };
    };
    const std::vector<Picture> pictures = {
        {"thinking", streaming([](FloatingPanelView&) {})},
        {"streaming", streaming([](FloatingPanelView& v) {
             v.row(ToneChoice::professional)->setStreamingText("Could you please send me the figures by Fri");
             v.row(ToneChoice::friendly)->fadeAccentBar(false);
         })},
        {"streaming-friendly", streaming([](FloatingPanelView& v) {
             v.row(ToneChoice::professional)->setStreamingText(kProfessional);
             v.row(ToneChoice::professional)->markReady();
             v.row(ToneChoice::friendly)->setStreamingText("Hey! Could you send me the num");
             v.row(ToneChoice::friendly)->fadeAccentBar(true);
         })},
        {"ready", streaming([](FloatingPanelView& v) {
             v.row(ToneChoice::professional)->setStreamingText(kProfessional);
             v.row(ToneChoice::friendly)->setStreamingText(kFriendly);
             v.row(ToneChoice::professional)->markReady();
             v.row(ToneChoice::friendly)->markReady();
             v.footerLabel()->setStringValue("Press 1 / 2 — Esc to dismiss");
             v.setSelected(ToneChoice::friendly);
         })},
        {"failed-row", streaming([](FloatingPanelView& v) {
             v.row(ToneChoice::professional)->showRowError("Couldn't generate this one.");
             v.row(ToneChoice::friendly)->setStreamingText(kFriendly);
             v.row(ToneChoice::friendly)->markReady();
         })},
        {"diff-before-fade", streaming([](FloatingPanelView& v) {
             v.row(ToneChoice::professional)->markReady();
             v.row(ToneChoice::professional)->showDiff("i think we shoud meet tomorow", "I think we should meet tomorrow.");
             v.row(ToneChoice::friendly)->markReady();
             v.row(ToneChoice::friendly)->showAlreadyClean();
         })},
        {"diff-after-fade", streaming([](FloatingPanelView& v) {
             v.row(ToneChoice::professional)->markReady();
             v.row(ToneChoice::professional)->showDiff("i think we shoud meet tomorow", "I think we should meet tomorrow.");
             v.row(ToneChoice::friendly)->markReady();
             v.row(ToneChoice::friendly)->showAlreadyClean();
         }), 1.2},
        {"error-setting-up",
         [this] {
             auto view = FloatingPanelView::make(PanelState::error("Quor is still setting up — try again in a moment."));
             host(view);
             return view;
         }},
        {"error-worker-not-configured",
         [this] {
             auto view = FloatingPanelView::make(PanelState::error(
                 "Worker not configured. Set WorkerURL and WorkerSecret via `defaults write com.quor.app …`."));
             host(view);
             return view;
         }},
    };
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        auto view = p.build();
        advance(p.secondsBeforeShot);
        // Layout is run again after advancing, so text and sizes changed during the wait are in
        // place before rendering.
        window->layoutIfNeeded();
        // Renders at scale 2 over kBackdrop.
        const ui::Bitmap bitmap = ui::renderWindow(*window, {2, std::nullopt, kBackdrop});
        const auto file = picturesFolder() / (p.name + ".png");
        ASSERT_TRUE(bitmap.writePNG(file));
        // The panel is dark on the light backdrop.
        const fnd::Rect frame = window->frame();
        // Samples the window's horizontal middle 8 points below its top edge. A channel sum under
        // 1.2 there means the panel is dark.
        const ui::Color middle = bitmap.colorAt({frame.midX(), frame.maxY() - 8});
        EXPECT_LT(middle.red + middle.green + middle.blue, 1.2) << file;
        // Ordering out and dropping the window lets the next builder host its own panel, and
        // leaves the destructor nothing stale to order out.
        window->orderOut();
        window.reset();
    }
}

}  // namespace
}  // namespace quor::tonepanel
