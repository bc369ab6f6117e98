/*
 * Checks how StackPillView chooses between a one-line capsule and a wrapping card, and the sizes,
 * frames and shadows it gives each. Expected sizes come from the fixture's formulas, built on the
 * platform's own measurement of the same strings. Many tests grow a text until that measurement
 * gives a wanted width or line count, so the expectations hold whatever the font metrics. The
 * widest pill is 0.6 of the screen width, capped at 520: the fixture's 1440-pt screen gives 520
 * and an 800-pt screen 480. Frame checks run after sizeToPill lays the view out, and two tests
 * check the pill_measure and pill_display log lines.
 */
#include "pill/stack_pill_view.hpp"

#include "pill_fixture.hpp"

namespace quor::pill {
namespace {

using State = StackPillView::PillState;
using Mode = StackPillView::LayoutMode;

class PillLayoutTest : public PillTest {
protected:
    std::shared_ptr<StackPillView> view = StackPillView::make();

    // A text whose one-line pill is `width` wide, give or take the rounding of its text.
    static std::string textOfSingleWidth(double atLeast) {
        // Grows by whole words, so the result is the first such text at or above the width,
        // overshooting by less than one " thanks".
        std::string text = "Thanks";
        while (singleLineWidth(text) < atLeast) text += " thanks";
        return text;
    }
};

TEST_F(PillLayoutTest, TheTextChoosesCapsuleOrCard) {
    struct Case {
        const char* name;
        std::string text;
        Mode mode;
        double width, height;
    };
    // At least 600 pt on one line, beyond the 520-pt widest pill, so it must wrap.
    const std::string longLine = textOfSingleWidth(600);
    const std::vector<Case> cases = {
        {"short text", "Hi", Mode::capsule, 140, 38},
        {"a sentence", "Sounds great, see you at three.", Mode::capsule,
         singleLineWidth(std::string("Sounds great, see you at three.")), 38},
        {"a line break inside", "a\nb", Mode::card, 520, 2 * 18 + 54},
        {"a line break at the end", "abc\n", Mode::capsule, 140, 38},
        {"line breaks around", "\r\n abc \u2028", Mode::capsule, 140, 38},
        {"a paragraph separator inside", "abc\u2029def", Mode::card, 520, 72 + 18},
        {"too wide for one line", longLine, Mode::card, 520, wrappedLines(longLine, 466) * 18.0 + 54},
        {"empty text", "", Mode::capsule, 140, 38},
    };
    // Each case sets the text on the same view without changing state; the layout is recomputed
    // from the text alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view->setBodyText(c.text);
        EXPECT_EQ(view->currentLayoutMode(), c.mode);
        EXPECT_DOUBLE_EQ(view->cachedPillWidth(), c.width);
        EXPECT_DOUBLE_EQ(view->cachedPillHeight(), c.height);
        // 520 on the 1440-pt screen: 0.6 × 1440 = 864, capped at 520.
        EXPECT_DOUBLE_EQ(view->lastMeasuredMaxCardWidth(), 520);
    }
    // An empty text measures as one space.
    view->setBodyText("");
    // Measured as a single space, the empty text's width falls below the 140-pt minimum, which is
    // why the empty case above is 140 wide.
    EXPECT_DOUBLE_EQ(view->lastMeasuredSingleLineWidth(), singleLineWidth(std::string(" ")));
    EXPECT_EQ(view->bodyLabel().attributedStringValue().string(), " ");
}

// Line breaks at either end of a proposal are not part of what the pill
// shows: the label draws the words on its first line, measured as the words
// alone, in the capsule as in the card.
TEST_F(PillLayoutTest, AProposalShowsItsWordsWhateverLineBreaksSurroundThem) {
    struct Case {
        const char* name;
        std::string text;
        std::string words;
        Mode mode;
        int lines;
    };
    const std::string words = "Sounds good, see you then.";
    const std::string twoLines = "Sounds good.\nSee you then.";
    const std::vector<Case> cases = {
        {"leading break", "\n" + words, words, Mode::capsule, 1},
        {"trailing break", words + "\n", words, Mode::capsule, 1},
        {"surrounding breaks", "\r\n\n" + words + "\u2028\n", words, Mode::capsule, 1},
        {"breaks and spaces", " \n " + words + " \n", words, Mode::capsule, 1},
        {"card, leading break", "\n" + twoLines, twoLines, Mode::card, 2},
        {"card, surrounding breaks", "\n\n" + twoLines + "\n\n", twoLines, Mode::card, 2},
    };
    // Each case is run with both final states on a new view, so the capsule and card results hold
    // mid-stream as well as at the end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const State state : {State::streaming, State::complete}) {
            SCOPED_TRACE(state == State::complete ? "complete" : "streaming");
            view = StackPillView::make();
            // The text arrives while streaming and the final state is set after, in the order a
            // real stream uses.
            view->setPillState(State::streaming);
            view->setBodyText(c.text);
            view->setPillState(state);
            sizeToPill(*view);
            EXPECT_EQ(view->bodyText(), c.text);  // kept as received
            EXPECT_EQ(view->currentLayoutMode(), c.mode);
            EXPECT_EQ(view->lineCount(), c.lines);
            // The label holds only the words, with the surrounding breaks and spaces removed.
            EXPECT_EQ(view->bodyLabel().attributedStringValue().string(), c.words);
            // drawn lays the label's string out again at the label's width less its insets, the
            // way the label itself draws it.
            const ui::TextMeasurement shown = drawn(view->bodyLabel());
            EXPECT_FALSE(shown.truncated);
            EXPECT_EQ(shown.lineCount, c.lines);
            ASSERT_FALSE(shown.lineWidths.empty());
            EXPECT_GT(shown.lineWidths.front(), 0) << "the first line drawn holds words";
            if (c.mode == Mode::capsule) {
                // A capsule's width is the one-line formula on the words alone, never below 140.
                EXPECT_DOUBLE_EQ(view->cachedPillWidth(), std::max(140.0, singleLineWidth(c.words)));
            }
        }
    }
}

// What the pill measures is what its label draws, for the texts a
// measurement gets wrong most easily: CJK, emoji sequences, right-to-left
// scripts and a word longer than the widest pill. A capsule's label draws the
// whole text on one line, clear of the keycap; a card's draws the lines counted.
TEST_F(PillLayoutTest, TheMeasurementIsWhatTheLabelDraws) {
    struct Case {
        const char* name;
        std::string text;
        Mode mode;
    };
    const std::string cjk = "\u660e\u65e5\u306e\u4f1a\u8b70\u306f\u5348\u5f8c\u4e09\u6642\u304b\u3089\u3067\u3059\u3002";
    const std::string emoji = "Sounds great \U0001F44D\U0001F3FD see you there \U0001F469\u200D\U0001F469\u200D\U0001F467 \U0001F1EF\U0001F1F5";
    const std::string arabic = "\u0634\u0643\u0631\u0627 \u0644\u0643 \u0639\u0644\u0649 \u0627\u0644\u062a\u062d\u062f\u064a\u062b";
    const std::string hebrew = "\u05ea\u05d5\u05d3\u05d4 \u05e2\u05dc \u05d4\u05e2\u05d3\u05db\u05d5\u05df";
    // The word grows until its one-line width reaches 700 pt, wider than any pill, so the card
    // must break it inside the word.
    std::string longWord = "Pneumonoultramicroscopicsilicovolcanoconiosis";
    while (singleLineWidth(longWord) < 700) longWord += "supercalifragilistic";
    std::string cjkLong, emojiLong, arabicLong;
    // Four copies of each make texts long enough to wrap into a card.
    for (int i = 0; i < 4; ++i) {
        cjkLong += cjk;
        emojiLong += emoji + " ";
        arabicLong += arabic + " " + hebrew + " ";
    }
    const std::vector<Case> cases = {
        {"CJK", cjk, Mode::capsule},
        {"CJK, wrapped", cjkLong, Mode::card},
        {"emoji", emoji, Mode::capsule},
        {"emoji, wrapped", emojiLong, Mode::card},
        {"Arabic", arabic, Mode::capsule},
        {"Hebrew", hebrew, Mode::capsule},
        {"right to left, wrapped", arabicLong, Mode::card},
        {"an unbroken long word", longWord, Mode::card},
        {"a long word after a short one", "See " + longWord, Mode::card},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view = StackPillView::make();
        view->setPillState(State::streaming);
        view->setBodyText(c.text);
        view->setPillState(State::complete);
        sizeToPill(*view);
        ASSERT_EQ(view->currentLayoutMode(), c.mode);
        const ui::TextField& label = view->bodyLabel();
        const ui::TextMeasurement shown = drawn(label);
        if (c.mode == Mode::capsule) {
            EXPECT_FALSE(shown.truncated);
            EXPECT_EQ(shown.lineCount, 1);
            ASSERT_EQ(shown.lineWidths.size(), 1u);
            // Each drawn line fits within the frame less the 4 pt of insets, plus half a point of
            // rounding slack.
            EXPECT_LE(shown.lineWidths[0], label.frame().width() - 4 + 0.5);
            // The capsule's label ends at or before the keycap's left edge.
            EXPECT_LE(label.frame().maxX(), view->keycap().frame().minX());
        } else {
            // A card draws as many lines as the view counted, and truncates exactly when the view
            // says it does.
            EXPECT_EQ(shown.lineCount, view->lineCount());
            EXPECT_EQ(shown.truncated, view->isTruncated());
            EXPECT_LE(shown.size.height, label.frame().height() + 0.5);
            for (double w : shown.lineWidths) EXPECT_LE(w, label.frame().width() - 4 + 0.5);
        }
    }
}

TEST_F(PillLayoutTest, AOneLineWidthEqualToTheWidestPillStaysACapsule) {
    const std::string text = textOfSingleWidth(300);
    const double single = singleLineWidth(text);
    // A screen of single / 0.6 makes the widest pill exactly single wide; a one-line width equal
    // to that limit stays a capsule.
    useScreenWidth(single / 0.6);
    view->setBodyText(text);
    ASSERT_DOUBLE_EQ(view->lastMeasuredMaxCardWidth(), single);
    EXPECT_EQ(view->currentLayoutMode(), Mode::capsule);
    EXPECT_DOUBLE_EQ(view->cachedPillWidth(), single);

    // One point less of widest pill forces a card at that reduced width.
    useScreenWidth((single - 1) / 0.6);
    view->setBodyText(text);
    EXPECT_EQ(view->currentLayoutMode(), Mode::card);
    EXPECT_NEAR(view->cachedPillWidth(), single - 1, 1e-9);
}

TEST_F(PillLayoutTest, ACardIsAsWideAsTheWidestPill) {
    const std::string text = textOfSingleWidth(900);
    // 1440 gives the 520 cap, 800 gives 0.6 × 800 = 480, and no screen at all falls back to 520.
    const std::vector<std::pair<std::optional<double>, double>> cases = {{1440, 520}, {800, 480}, {std::nullopt, 520}};
    for (const auto& [screen, width] : cases) {
        SCOPED_TRACE(screen.value_or(0));
        if (screen) useScreenWidth(*screen);
        else platform::display::Screen::removeAllScreens();
        view->setBodyText(text);
        EXPECT_EQ(view->currentLayoutMode(), Mode::card);
        EXPECT_DOUBLE_EQ(view->cachedPillWidth(), width);
        // The card wraps at its width less 54: 466 at 520, 426 at 480.
        EXPECT_EQ(view->lineCount(), wrappedLines(text, width - 54));
    }
}

TEST_F(PillLayoutTest, ACardShowsAtMostFiveLines) {
    struct Case {
        int wrapped;
        int lines;
        bool truncated;
        double height;
        bool fullTextHint;
    };
    // Heights are lines × 18 + 54. Eight wrapped lines are cut to five, 144 pt, and the hint
    // shows; exactly five fit untruncated at 144; two give 90.
    const std::vector<Case> cases = {
        {8, 5, true, 144, true},
        {5, 5, false, 144, false},
        {2, 2, false, 90, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wrapped);
        // 466 is the card's text width, 520 - 54.
        const std::string text = textOfLines(c.wrapped, 466);
        ASSERT_EQ(wrappedLines(text, 466), c.wrapped);
        view = StackPillView::make();
        view->setPillState(State::streaming);
        view->setBodyText(text);
        view->setPillState(State::complete);
        sizeToPill(*view);
        EXPECT_EQ(view->lineCount(), c.lines);
        EXPECT_EQ(view->isTruncated(), c.truncated);
        EXPECT_DOUBLE_EQ(view->cachedPillHeight(), c.height);
        EXPECT_EQ(!view->statusLabel().isHidden(), c.fullTextHint);
        if (c.fullTextHint) {
            EXPECT_EQ(view->statusLabel().stringValue(), "Tab for full text");
        }
        EXPECT_EQ(view->bodyLabel().maximumNumberOfLines, 5);
        EXPECT_EQ(view->bodyLabel().lineBreakMode, ui::LineBreakMode::WordWrapping);
    }
}

// The label draws its text two points in from either side of its frame, so
// a card measures at that width: a text that wraps once more there than at
// the frame's width still shows its last line.
TEST_F(PillLayoutTest, ACardMeasuresAtTheWidthTheLabelDrawsIn) {
    // Two lines and a last word of narrow letters that grows until the
    // second line is between 466 and 470 points wide.
    std::string text;
    // The base grows by " we" until the inner search finds a text; the assertion stops a search
    // that never succeeds.
    for (std::string base = textOfLines(2, 466); text.empty(); base += " we") {
        ASSERT_LT(base.size(), 2000u);
        // Adds narrow letters while the text still wraps to two lines at 470, the label's frame
        // width. It takes the first text that wraps to three at 466, the width left inside the
        // label's insets.
        for (std::size_t n = 1; n < 200 && wrappedLines(base + " " + std::string(n, 'i'), 470) == 2; ++n) {
            const std::string candidate = base + " " + std::string(n, 'i');
            if (wrappedLines(candidate, 466) == 3) {
                text = candidate;
                break;
            }
        }
    }
    view->setBodyText(text);
    sizeToPill(*view);
    // Three lines, so the view measured at 466 and not at the frame's 470, and the label frame and
    // pill height grow to hold the third line.
    EXPECT_EQ(view->lineCount(), 3);
    EXPECT_DOUBLE_EQ(view->bodyLabel().frame().height(), 3 * 18.0);
    EXPECT_DOUBLE_EQ(view->cachedPillHeight(), 3 * 18.0 + 54);
}

TEST_F(PillLayoutTest, ThePlaceholderIsMeasuredWithItsOwnInsetAndWithoutTheIconAllowance) {
    view->placeholderBase = "Quor is thinking";
    view->showPlaceholder();
    // The expected placeholder string: a 15-pt attachment, two 13-pt spaces, then the base with
    // "..." appended, measured with a leading inset of 14 instead of 36.
    ui::AttributedString measured = ui::AttributedString::attachment(std::make_shared<ui::TextAttachment>(
        ui::TextAttachment{nullptr, {0, -1.5, 15, 13}}));
    ui::TextAttributes gap;
    gap.font = ui::Font::systemFont(13);
    measured.append("  ", gap);
    measured.append("Quor is thinking...", body());
    EXPECT_DOUBLE_EQ(view->lastMeasuredSingleLineWidth(), singleLineWidth(measured, 14));

    // A base that wraps at the text width beside an icon but not without it.
    std::string base = "Quor";
    // Grows the base until it fits one line at 488 but wraps to two at 466. The 22-pt difference
    // is the 36 - 14 difference in leading inset.
    while (!(wrappedLines(base + "...", 488) == 1 && wrappedLines(base + "...", 466) == 2)) {
        base += " is";
        ASSERT_LT(base.size(), 1000u);
    }
    view->placeholderBase = base;
    view->showPlaceholder();
    // Too wide for a capsule, so a card, yet one line because the placeholder measures 22 pt
    // wider. The same text as a body wraps to two.
    EXPECT_EQ(view->currentLayoutMode(), Mode::card);
    EXPECT_EQ(view->lineCount(), 1);
    view->setBodyText(base + "...");
    EXPECT_EQ(view->lineCount(), 2);
}

TEST_F(PillLayoutTest, FramesFollowTheCapsuleAndCardLayouts) {
    view->setBodyText("Sounds great");
    sizeToPill(*view);
    const double w = view->cachedPillWidth(), kw = keycapWidth();
    const double tw = std::ceil(ui::AttributedString("Sounds great", body()).size().width);
    EXPECT_EQ(view->iconView().frame(), (ui::Rect{14, 11, 16, 16}));
    // The label starts 36 pt in, is tw + 4 wide to leave room for its 2-pt insets, and is 18 pt
    // tall at y 10, that is (38 - 18) / 2.
    EXPECT_EQ(view->bodyLabel().frame(), (ui::Rect{36, 10, tw + 4, 18}));
    // The caret is 1.5 pt wide and 14 tall, placed 1.5 pt past 36 + tw.
    EXPECT_EQ(view->streamCaretView().frame(), (ui::Rect{36 + tw + 1.5, 12, 1.5, 14}));
    // The keycap is 6 pt in from the right edge, at y 8, that is (38 - 22) / 2.
    EXPECT_EQ(view->keycap().frame(), (ui::Rect{w - 6 - kw, 8, kw, 22}));
    EXPECT_DOUBLE_EQ(view->pillContainer().layer().cornerRadius, 19);
    // The accept ring is the pill outset by 3: 32 - 3 = 29, w + 6 wide, 38 + 6 = 44 tall, with
    // corner radius 19 + 3 = 22.
    EXPECT_EQ(view->acceptRingLayer().frame, (ui::Rect{29, 29, w + 6, 44}));
    EXPECT_DOUBLE_EQ(view->acceptRingLayer().cornerRadius, 22);
    // The inner stroke is inset half a point, so its 1-pt line falls inside the pill.
    EXPECT_EQ(view->innerStrokeLayer().frame, (ui::Rect{0.5, 0.5, w - 1, 37}));

    view->setBodyText(textOfLines(3, 466));
    sizeToPill(*view);
    // h = 108 for three card lines.
    const double h = 3 * 18 + 54;
    EXPECT_EQ(view->iconView().frame(), (ui::Rect{14, h - 29, 16, 16}));
    // The card label is 470 wide, 520 - 50, and 54 tall for its three 18-pt lines.
    EXPECT_EQ(view->bodyLabel().frame(), (ui::Rect{36, h - 12 - 54, 520 - 50, 54}));
    EXPECT_EQ(view->keycap().frame(), (ui::Rect{520 - 14 - kw, 10, kw, 22}));
    EXPECT_EQ(view->statusLabel().frame(), (ui::Rect{14, 13, 520 - 38 - kw, 16}));
    EXPECT_TRUE(view->streamCaretView().isHidden());
    // All three card layers share the 16-pt corner radius, where the capsule uses 19.
    for (const ui::Layer* l : {&view->pillContainer().layer(), &view->blurView().layer(),
                               static_cast<const ui::Layer*>(&view->tintGradientLayer())}) {
        EXPECT_DOUBLE_EQ(l->cornerRadius, 16);
    }
    const ui::Rect pill{32, 32, 520, h};
    // The three shadow layers each cover the view's bounds, with spreads of 0, 8 and 20 applied to
    // the pill at radius 16.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(view->shadowLayer(i).frame, view->bounds()) << i;
        EXPECT_EQ(view->shadowLayer(i).shadowPath, StackPillView::pillShadowPath(pill, i == 1 ? 0 : i == 2 ? 8 : 20, 16));
    }
    EXPECT_DOUBLE_EQ(view->shadowLayer(3).shadowOpacity, 0.55);
    EXPECT_EQ(view->shadowLayer(3).shadowOffset, (ui::Size{0, -24}));
}

TEST_F(PillLayoutTest, ShadowShapesShrinkByTheirSpreadButKeepAPoint) {
    struct Case {
        ui::Rect rect;
        double spread, radius;
        ui::Rect inset;
        double insetRadius;
    };
    // Spread 8 insets each side by 8 and the radius by 8: 184 × 22 at radius 11. Spread 20 would
    // pass the middle of a 38-pt height, so y is inset 18 and 2 pt are left, and the radius
    // bottoms out at 0. A 1 × 1 rect stays as it is.
    const std::vector<Case> cases = {
        {{32, 32, 200, 38}, 0, 19, {32, 32, 200, 38}, 19},
        {{32, 32, 200, 38}, 8, 19, {40, 40, 184, 22}, 11},
        {{32, 32, 200, 38}, 20, 19, {52, 50, 160, 2}, 0},  // at most one point short of the middle
        {{0, 0, 1, 1}, 20, 5, {0, 0, 1, 1}, 5},           // nothing to take from
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spread);
        EXPECT_EQ(StackPillView::pillShadowPath(c.rect, c.spread, c.radius),
                  ui::Path::roundedRect(c.inset, c.insetRadius, c.insetRadius));
    }
}

TEST_F(PillLayoutTest, TheMeasureLineIsWrittenOnceForTheFirstRealText) {
    view->trace = "a1b2c3d4";
    view->setPillState(State::streaming);
    // An empty final text writes no measure line.
    view->setBodyText("");
    view->setPillState(State::complete);
    EXPECT_TRUE(lines("pill_measure:").empty());

    view->setPillState(State::streaming);
    // "Été 👍" is five characters and six UTF-16 units, since the emoji takes two units.
    const std::string text = "\u00c9t\u00e9 \U0001F44D";
    view->setBodyText(text);
    view->setPillState(State::complete);
    const double single = singleLineWidth(text);
    ASSERT_EQ(lines("pill_measure:").size(), 1u);
    EXPECT_EQ(lines("pill_measure:")[0],
              "pill_measure: trace=a1b2c3d4 mode=capsule lines=1 text_len=5 utf16_len=6 measured_width_pt=" +
                  std::to_string(static_cast<int>(std::ceil(single))) +
                  " threshold_pt=520 truncated=false script=other first_scalar=U+00C9");
    // Another complete on the same view does not log again.
    view->setPillState(State::streaming);
    view->setPillState(State::complete);
    EXPECT_EQ(lines("pill_measure:").size(), 1u);

    // Five lines that fit are not truncated, but the line says so from five lines on.
    view = StackPillView::make();
    view->setPillState(State::streaming);
    view->setBodyText(textOfLines(5, 466));
    view->setPillState(State::complete);
    EXPECT_FALSE(view->isTruncated());
    ASSERT_EQ(lines("pill_measure:").size(), 2u);
    EXPECT_NE(lines("pill_measure:")[1].find("trace=? mode=card lines=5 "), std::string::npos);
    EXPECT_NE(lines("pill_measure:")[1].find(" truncated=true script=latin first_scalar=U+0072"), std::string::npos);
}

TEST_F(PillLayoutTest, TheDisplayLineEscapesWhatItQuotes) {
    view->trace = "t1";
    // The text holds a quote, a newline, a backslash and a carriage return, all of which the
    // display line must escape.
    view->setBodyText("it's\nfine \\ \r ok");
    sizeToPill(*view);
    view->logPillDisplay("it's\nfine \\ \r ok");
    view->logPillDisplay("other");
    const auto shown = lines("pill_display:");
    ASSERT_EQ(shown.size(), 2u);
    const double labelWidth = view->bodyLabel().frame().width();
    const double textWidth = std::ceil(view->bodyLabel().attributedStringValue().size().width);
    // truncate_margin is the label's rounded-up width less the text's measured width. The text has
    // a line break, so it is a card: pill 520 wide, outer 520 + 64 = 584.
    const std::string widths =
        " measured_text_w=" + std::to_string(static_cast<int>(textWidth)) + " attr_measured_text_w=" +
        std::to_string(static_cast<int>(textWidth)) + " label_frame_w=" +
        std::to_string(static_cast<int>(std::ceil(labelWidth))) + " truncate_margin_pt=" +
        std::to_string(static_cast<int>(std::ceil(labelWidth) - textWidth)) + " pill_container_w=520 cached_pill_w=520" +
        " outer_w=584 line_break=word_wrapping max_lines=5";
    // received_len=16 counts the unescaped text's characters, each escape sequence in the log
    // standing for one.
    EXPECT_EQ(shown[0], "pill_display: trace=t1 received='it\\'s\\nfine \\\\ \\r ok' received_len=16 "
                        "displayed='it\\'s\\nfine \\\\ \\r ok' displayed_len=16 strings_match=true mode=card lines=" +
                            std::to_string(view->lineCount()) + widths);
    // A received text that differs from what the label shows is reported with strings_match=false.
    EXPECT_NE(shown[1].find("received='other' received_len=5 displayed="), std::string::npos);
    EXPECT_NE(shown[1].find(" strings_match=false "), std::string::npos);
}

}  // namespace
}  // namespace quor::pill
