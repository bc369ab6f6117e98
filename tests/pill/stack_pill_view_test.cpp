/*
 * Tests StackPillView by driving its pill state, body text and placeholder, then reading back what
 * the view renders: the body label's attributed string, layer order and frames, keycap and caret
 * animations, and hit testing. The fixture makes a fresh view for each test, and table-driven
 * tests remake it for every case. Time-based behaviour (placeholder dots, drafting dots, modal
 * waits) is stepped with the fixture's clock through env.advance. Order of calls matters:
 * diffOriginalText and the body text are set before the state changes, because the highlight and
 * the measurement are worked out on the state transition.
 */
#include "pill/stack_pill_view.hpp"

#include "pill_fixture.hpp"
#include "platform/ui/image.hpp"

namespace quor::pill {
namespace {

using State = StackPillView::PillState;
using Mode = StackPillView::LayoutMode;

// PillTest supplies env, sizeToPill, body, singleLineWidth and textOfLines, which the tests below
// use.
class StackPillViewTest : public PillTest {
protected:
    // Table-driven tests reassign this for every case, so no state, timer or animation carries
    // over from one case to the next.
    std::shared_ptr<StackPillView> view = StackPillView::make();

    // Reads through the body label, so checks see the rendered text with the inline icon and
    // attributes, not the raw bodyText.
    const ui::AttributedString& shown() { return view->bodyLabel().attributedStringValue(); }
    // Colours in the rendered text and the status line are compared against this standard theme.
    const PillTheme theme = PillTheme::standard();
    // The UTF-16 offsets of the rendered text set in the accent.
    std::vector<std::size_t> accentUnits() {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < shown().length(); ++i) {
            if (shown().attributesAt(i).foregroundColor == theme.accent) out.push_back(i);
        }
        return out;
    }
    // For example, units(2, 7) gives {2, 3, 4, 5, 6, 7, 8}, the seven units of "believe".
    static std::vector<std::size_t> units(std::size_t from, std::size_t count) {
        std::vector<std::size_t> v;
        for (std::size_t i = 0; i < count; ++i) v.push_back(from + i);
        return v;
    }
};

TEST_F(StackPillViewTest, ANewViewIsACompleteCapsuleWithOneSpace) {
    EXPECT_EQ(view->pillState(), State::complete);
    EXPECT_EQ(view->bodyText(), " ");
    EXPECT_EQ(view->currentLayoutMode(), Mode::capsule);
    EXPECT_DOUBLE_EQ(view->cachedPillWidth(), 140);
    EXPECT_DOUBLE_EQ(view->cachedPillHeight(), 38);
    EXPECT_EQ(shown().string(), " ");
    EXPECT_EQ(view->streamCaretView().layer().opacity, 0);
    EXPECT_TRUE(view->statusLabel().isHidden());
    EXPECT_EQ(view->placeholderBase, "Quor is drafting a reply");
    ASSERT_TRUE(view->iconView().image);
    // The icon is tinted with exactly one palette colour, the theme accent.
    EXPECT_EQ(view->iconView().image->symbolConfiguration()->paletteColors, std::vector<ui::Color>{theme.accent});
    EXPECT_EQ(view->iconView().image->accessibilityDescription(), "Quor");

    // Back to front: the shadow casters, the accept ring, the halo and the glow, then the pill.
    const std::vector<const ui::Layer*> order = {
        &view->shadowLayer(3),     &view->shadowLayer(2),     &view->shadowLayer(1),   &view->acceptRingLayer(),
        &view->ambientGlowLayer(), &view->glowBloomLayer(),   &view->glowRingLayer(), &view->pillContainer().layer()};
    // The count is checked first so that an extra or a missing layer fails before the order loop
    // indexes past the end.
    ASSERT_EQ(view->layer().sublayers().size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(view->layer().sublayers()[i].get(), order[i]) << i;

    // The pill sits 32 pt inside the view on every side.
    sizeToPill(*view);
    // sizeToPill makes the view 32 pt larger than the pill on each side, so the 140 by 38 pill
    // lands at (32, 32), and the blur view fills the container from its origin.
    EXPECT_EQ(view->pillContainer().frame(), (ui::Rect{32, 32, 140, 38}));
    EXPECT_EQ(view->blurView().frame(), (ui::Rect{0, 0, 140, 38}));
}

TEST_F(StackPillViewTest, TheChangedWordsAreHighlightedOnlyInACompleteProposal) {
    const std::string proposal = "I believe we should go";
    struct Case {
        const char* name;
        std::optional<std::string> original;
        std::string text;
        std::vector<State> states;
        std::vector<std::size_t> accent;
    };
    // Only the first case highlights: "believe" replaces "think", starts at unit 2 and has 7
    // units. While streaming, after acceptance, with no or empty original text, or with blank new
    // text, no unit is accented.
    const std::vector<Case> cases = {
        {"complete", "I think we should go", proposal, {State::streaming, State::complete}, units(2, 7)},
        {"streaming", "I think we should go", proposal, {State::streaming}, {}},
        {"accepted after complete", "I think we should go", proposal,
         {State::streaming, State::complete, State::accepted}, {}},
        {"no original text", std::nullopt, proposal, {State::streaming, State::complete}, {}},
        {"empty original text", "", proposal, {State::streaming, State::complete}, {}},
        {"blank new text", "I think", " \n ", {State::streaming, State::complete}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view = StackPillView::make();
        view->diffOriginalText = c.original;
        // The text goes in before the states, so any highlight comes from the transition itself
        // and not from a text update.
        view->setBodyText(c.text);
        for (State s : c.states) view->setPillState(s);
        EXPECT_EQ(accentUnits(), c.accent);
        // Accented units must also be semibold, since the measurement test relies on that weight.
        for (std::size_t u : c.accent) EXPECT_EQ(shown().attributesAt(u).font->weight, ui::FontWeight::Semibold);
    }
}

TEST_F(StackPillViewTest, TheMeasurementUsesTheSemiboldWidthOfTheChangedWords) {
    view->diffOriginalText = "we should go now";
    // Measured while streaming, the text is plain, so this width matches the unhighlighted string.
    view->setPillState(State::streaming);
    view->setBodyText("we must go now");
    const double plain = view->lastMeasuredSingleLineWidth();
    view->setPillState(State::complete);
    ui::AttributedString expected("we must go now", body());
    // "must" sits at offset 3 with length 4, the only words that differ from "we should go now".
    expected.addAttributes(3, 4, body(ui::FontWeight::Semibold));
    EXPECT_DOUBLE_EQ(view->lastMeasuredSingleLineWidth(), singleLineWidth(expected));
    EXPECT_DOUBLE_EQ(plain, singleLineWidth(std::string("we must go now")));
    // The semibold run makes the complete measurement strictly wider than the plain one.
    EXPECT_GT(view->lastMeasuredSingleLineWidth(), plain);
}

TEST_F(StackPillViewTest, ThePlaceholderDotsRunUntilTextArrives) {
    view->placeholderBase = "Quor is thinking";
    view->setPillState(State::streaming);
    view->showPlaceholder();
    EXPECT_EQ(view->bodyText(), "Quor is thinking...");
    const std::string star = "\xEF\xBF\xBC  ";  // the inline icon and its gap
    EXPECT_EQ(shown().string(), star + "Quor is thinking...");
    EXPECT_TRUE(view->isShowingPlaceholder());
    // Each 0.4 s tick moves the dots on from the initial "...": none, one, two, three, then none
    // again.
    for (const char* dots : {"", ".", "..", "...", ""}) {
        env.advance(seconds(0.4));
        EXPECT_EQ(shown().string(), star + "Quor is thinking" + dots);
    }
    view->setBodyText("Hello there");
    EXPECT_FALSE(view->isShowingPlaceholder());
    // Once real text arrives, the dot timer must no longer rewrite the label, even two seconds
    // later.
    env.advance(seconds(2));
    EXPECT_EQ(shown().string(), "Hello there");

    // The placeholder hides the icon and starts its text at 14 pt; it has no caret.
    view->showPlaceholder();
    sizeToPill(*view);
    EXPECT_TRUE(view->iconView().isHidden());
    // With the icon hidden, the placeholder text starts at 14 pt; once real text is shown it
    // starts at 36 pt, after the icon.
    EXPECT_DOUBLE_EQ(view->bodyLabel().frame().minX(), 14);
    EXPECT_EQ(view->streamCaretView().layer().opacity, 0);
    view->setBodyText("Hello there");
    sizeToPill(*view);
    EXPECT_FALSE(view->iconView().isHidden());
    EXPECT_DOUBLE_EQ(view->bodyLabel().frame().minX(), 36);
}

TEST_F(StackPillViewTest, WithoutTheStarSymbolTheIconStaysEmptyAndThePlaceholderIsText) {
    // The symbol is hidden before the view is remade, so the new view is built without an icon
    // image.
    ui::Image::hideSystemSymbolForTesting("sparkles");
    view = StackPillView::make();
    EXPECT_FALSE(view->iconView().image);
    view->placeholderBase = "Quor is thinking";
    view->showPlaceholder();
    EXPECT_EQ(shown().string(), "Quor is thinking...");
    ui::AttributedString text("Quor is thinking...", body());
    // With no icon, the placeholder is plain text, and its measured width equals the fixture's
    // width for that text given 14.
    EXPECT_DOUBLE_EQ(view->lastMeasuredSingleLineWidth(), singleLineWidth(text, 14));
}

TEST_F(StackPillViewTest, ReplyPillsPulseWhileDraftingAndPopOnlyWhenTheDraftArrives) {
    struct Case {
        const char* name;
        std::vector<State> states;
        bool pulsing, popping, armed;
        StackPillView::StatusMode status;
    };
    using Status = StackPillView::StatusMode;
    // The busy pulse runs only while drafting. The arm pop plays only on the streaming-to-complete
    // transition. Acceptance during drafting keeps the drafting status. A view left in its initial
    // complete state is armed without a pop.
    const std::vector<Case> cases = {
        {"drafting", {State::streaming}, true, false, false, Status::drafting},
        {"draft arrived", {State::streaming, State::complete}, false, true, true, Status::ready},
        {"accepted while drafting", {State::streaming, State::accepted}, true, false, false, Status::drafting},
        {"opened complete", {}, false, false, true, Status::ready},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view = StackPillView::make();
        view->isReplyPill = true;
        // Called before any state change, so the "opened complete" case checks the keycap as it is
        // first set up.
        view->updateKeycapForState(false);
        for (State s : c.states) view->setPillState(s);
        const auto& key = view->keycap().layer();
        EXPECT_EQ(key.animationForKey(KeycapView::kBusyPulseKey) != nullptr, c.pulsing);
        EXPECT_EQ(key.animationForKey(KeycapView::kArmPopKey) != nullptr, c.popping);
        EXPECT_EQ(view->keycap().replyArmed(), c.armed);
        EXPECT_EQ(view->statusMode(), c.status);
        // A capsule never shows a status line.
        EXPECT_TRUE(view->statusLabel().isHidden());
    }
}

TEST_F(StackPillViewTest, TheDraftingDotsMoveUntilTheDraftIsReady) {
    view->isReplyPill = true;
    view->setPillState(State::streaming);
    // Three lines at width 466 push the pill into card layout, which is the only layout that shows
    // the status line.
    view->setBodyText(textOfLines(3, 466));
    sizeToPill(*view);
    ASSERT_EQ(view->currentLayoutMode(), Mode::card);
    auto status = [&] { return view->statusLabel().attributedStringValue(); };
    EXPECT_FALSE(view->statusLabel().isHidden());
    EXPECT_EQ(status().string(), "Drafting...");
    EXPECT_EQ(status().attributesAt(0).foregroundColor, theme.accent);
    // The status cycles through the same four dot counts on each 0.4 s tick.
    for (const char* expected : {"Drafting", "Drafting.", "Drafting..", "Drafting..."}) {
        env.advance(seconds(0.4));
        EXPECT_EQ(status().string(), expected);
    }
    view->setPillState(State::complete);
    sizeToPill(*view);
    EXPECT_EQ(status().string(), "Tab to insert");
    // The ready status turns to the resting ink at half alpha and, as the later advance shows, no
    // longer animates.
    EXPECT_EQ(status().attributesAt(0).foregroundColor, theme.inkResting.withAlpha(0.5));
    env.advance(seconds(2));
    EXPECT_EQ(status().string(), "Tab to insert");
}

TEST_F(StackPillViewTest, OtherPillsDimTheirKeycapWhileStreaming) {
    view->setPillState(State::streaming);
    // A non-reply pill dims its keycap through an "alphaValue" animation of 0.14 s with
    // ease-in-ease-out, down to 0.45, and never runs the busy pulse.
    const auto* dim = view->keycap().layer().animationForKey("alphaValue");
    ASSERT_TRUE(dim);
    EXPECT_DOUBLE_EQ(dim->duration, 0.14);
    EXPECT_EQ(dim->timingFunction, ui::TimingFunction::easeInEaseOut());
    EXPECT_DOUBLE_EQ(view->keycap().alphaValue(), 0.45);
    EXPECT_FALSE(view->keycap().layer().animationForKey(KeycapView::kBusyPulseKey));
    view->setPillState(State::complete);
    // Completion restores full alpha without the arm pop, which is only for reply pills.
    EXPECT_DOUBLE_EQ(view->keycap().alphaValue(), 1.0);
    EXPECT_FALSE(view->keycap().layer().animationForKey(KeycapView::kArmPopKey));
}

TEST_F(StackPillViewTest, TheCaretPulsesOnlyWhileTextStreamsIntoACapsule) {
    auto pulse = [&] { return view->streamCaretView().layer().animationForKey(StackPillView::kCaretPulseKey); };
    view->setPillState(State::streaming);
    view->setBodyText("Sounds good");
    EXPECT_TRUE(pulse());
    EXPECT_DOUBLE_EQ(view->streamCaretView().layer().opacity, 0.75);
    // Two lines switch to card layout, which drops both the pulse and the caret's opacity; short
    // text again brings the pulse back.
    view->setBodyText(textOfLines(2, 466));  // a card has no caret
    EXPECT_FALSE(pulse());
    EXPECT_DOUBLE_EQ(view->streamCaretView().layer().opacity, 0);
    view->setBodyText("Sounds good");
    EXPECT_TRUE(pulse());
    view->setPillState(State::complete);
    EXPECT_FALSE(pulse());
    // The presentation layer is checked, so the caret must actually be invisible on screen, not
    // just have its model value set.
    EXPECT_DOUBLE_EQ(view->streamCaretView().layer().presentation()->opacity, 0);
}

TEST_F(StackPillViewTest, OnlyClicksOnThePillItselfAreTaken) {
    int clicks = 0;
    view->onClicked = [&] { ++clicks; };
    sizeToPill(*view);
    // The pill covers 32 to 172 across and 32 to 70 down, so the margin and any point outside that
    // band return null.
    EXPECT_EQ(view->hitTest({10, 10}), nullptr);   // the margin
    EXPECT_EQ(view->hitTest({100, 20}), nullptr);  // below the pill
    EXPECT_EQ(view->hitTest({40, 40}), view.get());
    // (171, 69) is just inside the pill's far corner, so edge points still hit the view.
    EXPECT_EQ(view->hitTest({171, 69}), view.get());
    // A mouse down calls onClicked exactly once.
    view->mouseDown({});
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace quor::pill
