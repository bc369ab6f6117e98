/*
 * Tests the Tab keycap of the pill: the arm tint animation and how it behaves when repeated, and
 * the busy pulse and arm pop animations that cancel each other. It also checks how the label is
 * offset so its inked glyphs sit centred, and the kerning of its text. The checks read the view's
 * layer animations, colours and frames, advancing the fixture's simulated clock where timing
 * matters.
 */
#include "pill/keycap_view.hpp"

#include "pill_fixture.hpp"

namespace quor::pill {
namespace {

class KeycapTest : public PillTest {
protected:
    std::shared_ptr<KeycapView> keycap = std::make_shared<KeycapView>();

    // The reference text, built the way the label is expected to be: "Ta" kerned by 0.2 and "b"
    // with no kern, in the 10.5-point medium system font. Its width and ink bounds are the
    // yardstick for the layout tests.
    static ui::AttributedString tab() {
        ui::TextAttributes a;
        a.font = ui::Font::systemFont(10.5, ui::FontWeight::Medium);
        a.kern = 0.2;
        ui::AttributedString s("Ta", a);
        a.kern.reset();
        s.append("b", a);
        return s;
    }
};

// The model colour changes at once while the animation runs for 0.22 s from the keycap colour.
// Once it has ended, arming an armed keycap adds no animation.
TEST_F(KeycapTest, ArmingAnArmedKeycapStartsNoSecondTint) {
    const PillTheme theme = PillTheme::standard();
    keycap->setReplyArmed(true);
    const auto* tint = keycap->layer().animationForKey(KeycapView::kArmTintKey);
    ASSERT_TRUE(tint);
    EXPECT_EQ(tint->fromValue, ui::AnimationValue(theme.keycapBg));
    EXPECT_EQ(tint->toValue, ui::AnimationValue(theme.accent.withAlpha(0.18)));
    EXPECT_DOUBLE_EQ(tint->duration, 0.22);
    EXPECT_EQ(keycap->layer().backgroundColor, theme.accent.withAlpha(0.18));

    env.advance(seconds(0.22));
    EXPECT_FALSE(keycap->layer().animationForKey(KeycapView::kArmTintKey));
    keycap->setReplyArmed(true);
    EXPECT_FALSE(keycap->layer().animationForKey(KeycapView::kArmTintKey));

    // Disarming tints back; a theme applied while armed keeps the armed tint.
    keycap->applyTheme(theme);
    EXPECT_EQ(keycap->layer().backgroundColor, theme.accent.withAlpha(0.18));
    keycap->setReplyArmed(false);
    EXPECT_TRUE(keycap->layer().animationForKey(KeycapView::kArmTintKey));
    EXPECT_EQ(keycap->layer().backgroundColor, theme.keycapBg);
}

TEST_F(KeycapTest, ThePulseAndThePopEndEachOther) {
    auto& layer = keycap->layer();
    keycap->setBusyPulse(true);
    const auto* pulse = layer.animationForKey(KeycapView::kBusyPulseKey);
    ASSERT_TRUE(pulse);
    EXPECT_TRUE(pulse->autoreverses);
    // An infinite, auto-reversing animation keeps the opacity breathing until something removes
    // it.
    EXPECT_TRUE(std::isinf(pulse->repeatCount));
    // The pulse breathes between 0.5 and 0.9 every 0.7 s each way.
    EXPECT_NEAR(layer.presentation()->opacity, 0.5, 1e-9);
    EXPECT_NEAR(layer.presentation(platform::foundation::mediaTime() + 0.7)->opacity, 0.9, 1e-9);

    // The pop clears the pulse and restores full opacity. 0.1 s in, the scale is above 1 and at
    // most 1.09.
    keycap->playArmPop();
    EXPECT_FALSE(layer.animationForKey(KeycapView::kBusyPulseKey));
    EXPECT_TRUE(layer.animationForKey(KeycapView::kArmPopKey));
    EXPECT_DOUBLE_EQ(layer.opacity, 1);
    env.advance(seconds(0.1));
    EXPECT_GT(layer.presentation()->transform.scaleX, 1.0);
    EXPECT_LE(layer.presentation()->transform.scaleX, 1.09);

    // Each animation removes the other, and turning the pulse off restores opacity 1 in both the
    // model and the presentation.
    keycap->setBusyPulse(true);
    EXPECT_FALSE(layer.animationForKey(KeycapView::kArmPopKey));
    keycap->setBusyPulse(false);
    EXPECT_FALSE(layer.animationForKey(KeycapView::kBusyPulseKey));
    EXPECT_DOUBLE_EQ(layer.opacity, 1);
    EXPECT_DOUBLE_EQ(layer.presentation()->opacity, 1);
}

TEST_F(KeycapTest, TheLabelIsCentredOnItsInkedGlyphs) {
    const auto text = tab();
    const double w = text.size().width;
    // A bounding size of 1e300 leaves the text unconstrained; device metrics give the inked
    // rectangle rather than the advance box.
    const ui::Rect ink = text.boundingRect(
        {1e300, 1e300}, ui::AttributedString::kUsesLineFragmentOrigin | ui::AttributedString::kUsesDeviceMetrics);
    // The offset moves the layout centre w/2 onto the ink centre (minX+maxX)/2. E.g. w 20 with ink
    // from 1 to 18 gives (20-18-1)*0.5 = 0.5.
    const double expected = (w - ink.maxX() - ink.minX()) * 0.5;
    EXPECT_DOUBLE_EQ(keycap->labelCenterOffset(), expected);
    EXPECT_NE(keycap->labelCenterOffset(), 0.0);
    EXPECT_LT(std::abs(keycap->labelCenterOffset()), 2.0);

    // The key is as wide as its text plus its padding; the label sits at the offset.
    EXPECT_EQ(keycap->intrinsicContentSize(), (ui::Size{std::ceil(w) + 16, 22}));
    keycap->setFrame({0, 0, std::ceil(w) + 16, 22});
    keycap->layoutSubtreeIfNeeded();
    EXPECT_NEAR(keycap->label().frame().midX(), keycap->bounds().midX() + expected, 1e-9);
    // Vertically the label is centred in the 22-point height.
    EXPECT_NEAR(keycap->label().frame().midY(), 11, 1e-9);
    // A highlight inset by half a point with corner radius 5.5, and a one-point lowlight strip at
    // y 0 spanning the full width.
    EXPECT_EQ(keycap->innerHighlight().frame, keycap->bounds().insetBy(0.5, 0.5));
    EXPECT_DOUBLE_EQ(keycap->innerHighlight().cornerRadius, 5.5);
    EXPECT_EQ(keycap->innerLowlight().frame, (ui::Rect{0, 0, keycap->bounds().width(), 1}));
}

TEST_F(KeycapTest, TheTextIsKernedOnAllButItsLastUnit) {
    const auto& value = keycap->label().attributedStringValue();
    EXPECT_EQ(value.string(), "Tab");
    EXPECT_EQ(value.attributesAt(0).kern, 0.2);
    EXPECT_EQ(value.attributesAt(1).kern, 0.2);
    // Only the first two units carry the kern; the last has none.
    EXPECT_FALSE(value.attributesAt(2).kern);
    EXPECT_EQ(value.attributesAt(2).foregroundColor, PillTheme::standard().keycapInk);
    EXPECT_DOUBLE_EQ(keycap->labelTextWidth(), tab().size().width);
}

}  // namespace
}  // namespace quor::pill
