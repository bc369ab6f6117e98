/*
 * Checks how AttributedString and measureText measure text: widths, ink bounds, wrapping, line
 * limits with each break mode, fixed line heights, attribute ranges in UTF-16 units, attachments
 * and label truncation. Every test builds its strings with TextTest::text, which sets only a
 * system font. Any kern, colour or paragraph style is layered on afterwards with addAttributes
 * over a start and a length. The UiTest base resets the workspace, events and interface state
 * before and after each test, so no measurement depends on an earlier test.
 */
#include "platform/ui/attributed_string.hpp"
#include "platform/ui/controls.hpp"
#include "ui_fixture.hpp"

#include <gtest/gtest.h>

namespace quor::platform::ui {
namespace {

class TextTest : public UiTest {
protected:
    // Builds a string whose whole range carries one system font of the given size and weight,
    // 13-point regular by default. No other attribute is set, so tests that need kern or a
    // paragraph style add it afterwards.
    static AttributedString text(const std::string& s, double size = 13, FontWeight w = FontWeight::Regular) {
        TextAttributes a;
        a.font = Font::systemFont(size, w);
        return AttributedString(s, a);
    }
};

TEST_F(TextTest, TheSystemFontIsInter) {
    EXPECT_EQ(Font::systemFamily(), "Inter");
    const Font f = Font::systemFont(13);
    EXPECT_GT(f.ascender(), 10);
    EXPECT_GT(f.descender(), 2);
    // The line height must be within half a point of 1.21 times the point size, about 15.73 at 13
    // points.
    EXPECT_NEAR(f.lineHeight(), 13 * 1.21, 0.5);
}

TEST_F(TextTest, WidthGrowsWithTheTextWeightAndSize) {
    // The 13-point regular width a is the baseline for every comparison below.
    const double a = text("Rewrite").size().width, b = text("Rewrite as").size().width;
    EXPECT_GT(a, 0);
    EXPECT_GT(b, a);
    EXPECT_GT(text("Rewrite", 13, FontWeight::Bold).size().width, a);
    // Doubling the point size should roughly double the width, within 5 percent of a.
    EXPECT_NEAR(text("Rewrite", 26).size().width, 2 * a, 0.05 * a);
    EXPECT_EQ(text("").size(), (Size{0, 0}));
    // Kerning adds space after each character.
    AttributedString kerned = text("Rewrite");
    TextAttributes k;
    k.kern = 1;
    kerned.addAttributes(0, kerned.length(), k);
    // "Rewrite" has seven characters, so a kern of 1 adds about 7 points to a. The 0.6 tolerance
    // allows for rounding.
    EXPECT_NEAR(kerned.size().width, a + 7, 0.6);
    // Monospaced digits make every digit equally wide.
    TextAttributes mono;
    mono.font = Font::monospacedDigitSystemFont(13, FontWeight::Regular);
    EXPECT_DOUBLE_EQ(AttributedString("1111", mono).size().width, AttributedString("0000", mono).size().width);
}

TEST_F(TextTest, InkBoundsSitInsideTheLineBox) {
    const auto m = measureText(text("Hg"));
    EXPECT_EQ(m.lineCount, 1);
    EXPECT_GT(m.inkBounds.width(), 0);
    // Ink y values here grow downward from the top of the line box, so the ink starts at or below
    // 0, ends within the box height, and the first baseline lies below the top of the ink.
    EXPECT_GE(m.inkBounds.minY(), 0);
    EXPECT_LE(m.inkBounds.maxY(), m.size.height + 0.01);
    EXPECT_GT(m.firstBaseline, m.inkBounds.minY());
}

TEST_F(TextTest, AWidthLimitWrapsIntoLines) {
    const auto s = text("The quick brown fox jumps over the lazy dog again and again");
    // Measured with a zero size, this is the single-line reference that the later checks compare
    // against.
    const Rect one = s.boundingRect({0, 0}, true);
    const Rect wrapped = s.boundingRect({120, 1000}, true);
    EXPECT_LE(wrapped.width(), 120);
    // A height above 2.5 single lines means the 120-point limit produced at least three lines.
    EXPECT_GT(wrapped.height(), 2.5 * one.height());
    const auto m = measureText(s, {.width = 120, .maximumNumberOfLines = 0, .lineBreakMode = {}, .alignment = {}});
    // measureText reports one width per laid-out line, and each must stay within the limit.
    EXPECT_EQ(static_cast<int>(m.lineWidths.size()), m.lineCount);
    for (double w : m.lineWidths) EXPECT_LE(w, 120);
    // Without the line-fragment origin the text is one line, from its baseline up.
    const Rect single = s.boundingRect({120, 1000}, false);
    EXPECT_DOUBLE_EQ(single.width(), one.width());
    EXPECT_LT(single.minY(), 0);
}

TEST_F(TextTest, MaximumLinesCutWithTheChosenBreakMode) {
    const auto s = text("The quick brown fox jumps over the lazy dog again and again and once more");
    struct Case {
        LineBreakMode mode;
        int maxLines;
        int expectLines;
    };
    const std::vector<Case> cases = {
        {LineBreakMode::WordWrapping, 2, 2},
        {LineBreakMode::CharWrapping, 3, 3},
        {LineBreakMode::TruncatingTail, 2, 2},
        {LineBreakMode::TruncatingTail, 0, 1},  // a truncating field is one line unless allowed more
        {LineBreakMode::TruncatingMiddle, 1, 1},
        {LineBreakMode::Clipping, 0, 1},
    };
    // This is the height of one unwrapped line, and each case's height is checked as its line
    // count times this value.
    const double lineHeight = measureText(s).size.height;
    for (const auto& c : cases) {
        TextLayoutOptions o;
        o.width = 150;
        o.maximumNumberOfLines = c.maxLines;
        o.lineBreakMode = c.mode;
        const auto m = measureText(s, o);
        EXPECT_EQ(m.lineCount, c.expectLines) << static_cast<int>(c.mode) << "/" << c.maxLines;
        // Every mode except Clipping must report truncation for this long string.
        EXPECT_TRUE(m.truncated || c.mode == LineBreakMode::Clipping);
        // The tolerance grows by half a point per line, so two lines allow 1 point.
        EXPECT_NEAR(m.size.height, c.expectLines * lineHeight, 0.5 * c.expectLines);
    }
    // Truncation fits the ellipsis inside the width; clipping does not.
    TextLayoutOptions tail;
    tail.width = 150;
    tail.lineBreakMode = LineBreakMode::TruncatingTail;
    // No line limit is set here, so the tail-truncating layout is one line, as in the table, and
    // its width including the ellipsis stays within 150.
    EXPECT_LE(measureText(s, tail).size.width, 150);
    // Text that fits is not truncated.
    EXPECT_FALSE(measureText(text("short"), tail).truncated);
}

TEST_F(TextTest, FixedLineHeightsAndTruncatedLastLines) {
    AttributedString s = text("one two three four five six seven eight nine ten eleven twelve thirteen fourteen");
    TextAttributes fixed;
    ParagraphStyle style;
    // Setting the minimum and maximum both to 18 pins each line to 18 points, so the wrapped
    // height must equal exactly 18 times the line count.
    style.minimumLineHeight = style.maximumLineHeight = 18;
    fixed.paragraphStyle = style;
    fixed.kern = -0.08;
    s.addAttributes(0, s.length(), fixed);
    // The layout flags combine bitwise. Even with font leading included, the height stays exactly
    // 18 per line.
    const Rect r = s.boundingRect({100, 1e9}, AttributedString::kUsesLineFragmentOrigin | AttributedString::kUsesFontLeading);
    const auto m = measureText(s, {.width = 100, .maximumNumberOfLines = 0, .lineBreakMode = {}, .alignment = {}});
    EXPECT_GT(m.lineCount, 3);
    EXPECT_DOUBLE_EQ(r.height(), 18.0 * m.lineCount);

    TextLayoutOptions cut;
    cut.width = 100;
    cut.maximumNumberOfLines = 2;
    // The limit of two lines with the last one truncated gives a height of exactly 2 × 18 = 36.
    cut.truncatesLastVisibleLine = true;
    const auto t = measureText(s, cut);
    EXPECT_EQ(t.lineCount, 2);
    EXPECT_TRUE(t.truncated);
    EXPECT_DOUBLE_EQ(t.size.height, 36);

    // Device metrics give the inked glyphs, inside the typographic box.
    const auto word = text("Quor");
    // Device metrics measure the drawn glyphs. They must be narrower and shorter than the
    // typographic box and start no more than half a point left of the origin.
    const Rect ink = word.boundingRect({1e9, 1e9}, AttributedString::kUsesLineFragmentOrigin | AttributedString::kUsesDeviceMetrics);
    const Rect box = word.boundingRect({1e9, 1e9}, AttributedString::kUsesLineFragmentOrigin);
    EXPECT_GT(ink.minX(), -0.5);
    EXPECT_LT(ink.width(), box.width());
    EXPECT_LT(ink.height(), box.height());
}

TEST_F(TextTest, AttributesApplyToUtf16Ranges) {
    AttributedString s = text("a\u00e9\U0001F600b");
    EXPECT_EQ(s.length(), 5u);  // a, é, two units for the emoji, b
    TextAttributes red;
    red.foregroundColor = Color::systemRed();
    // The start and length are in UTF-16 units, so (2, 2) covers exactly the emoji's two units
    // after the one-unit é, and neither neighbour.
    s.addAttributes(2, 2, red);
    // Adding attributes leaves the text itself unchanged.
    EXPECT_EQ(s.string(), "a\u00e9\U0001F600b");
    EXPECT_FALSE(s.attributesAt(1).foregroundColor);
    EXPECT_EQ(s.attributesAt(2).foregroundColor, Color::systemRed());
    EXPECT_EQ(s.attributesAt(3).foregroundColor, Color::systemRed());
    EXPECT_FALSE(s.attributesAt(4).foregroundColor);
    // Unit 4 still has the font set by text(), so applying the colour range did not clear the
    // attributes outside it.
    EXPECT_TRUE(s.attributesAt(4).font);
}

TEST_F(TextTest, AnAttachmentTakesItsBoundsInTheLine) {
    auto attachment = std::make_shared<TextAttachment>();
    attachment->image = Image::systemSymbol("sparkles", "Quor");
    // Only the 13-point width of the bounds counts toward the line width. The negative y offset
    // lowers the icon without widening the line.
    attachment->bounds = {0, -1.5, 13, 11.5};
    AttributedString withIcon = AttributedString::attachment(attachment);
    withIcon.append(text("  Quor is thinking"));
    // The icon adds its 13-point bounds width to the width of the text appended after it.
    EXPECT_NEAR(withIcon.size().width, text("  Quor is thinking").size().width + 13, 0.01);
}

TEST_F(TextTest, LabelsReportTruncation) {
    auto l = TextField::labelWithString("A preview that is much too long for its row");
    l->lineBreakMode = LineBreakMode::TruncatingTail;
    // An 80-point frame is too narrow for the string, so the label is truncated. Widening the
    // frame to 1000 clears truncation, so the state follows the current frame.
    l->setFrame({0, 0, 80, 16});
    EXPECT_TRUE(l->isTruncated());
    l->setFrame({0, 0, 1000, 16});
    EXPECT_FALSE(l->isTruncated());
}

TEST_F(TextTest, ALabelValueWithItsOwnParagraphStyleBreaksAsThatStyleSays) {
    const std::string words = "one two three four five six seven eight nine ten eleven twelve";
    auto label = TextField::labelWithString(words);
    label->lineBreakMode = LineBreakMode::Clipping;
    label->maximumNumberOfLines = 5;
    // Plain text follows the label: one clipped line.
    EXPECT_EQ(measureText(label->attributedStringValue(), label->layoutOptions(100)).lineCount, 1);

    AttributedString styled = text(words);
    TextAttributes wrapping;
    // A default ParagraphStyle is attached explicitly. Once the value carries its own style, the
    // same 100-point layout wraps past one line instead of following the label's Clipping mode.
    wrapping.paragraphStyle = ParagraphStyle{};
    styled.addAttributes(0, styled.length(), wrapping);
    label->setAttributedStringValue(styled);
    EXPECT_GT(measureText(label->attributedStringValue(), label->layoutOptions(100)).lineCount, 1);
}

}  // namespace
}  // namespace quor::platform::ui
