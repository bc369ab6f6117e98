/*
 * Exercises the pill's thinking glow and accept flourish by driving a StackPillView through its
 * states on the fixture's manual clock. Tests write the glow setting into the fresh defaults, move
 * the view between streaming, complete and accepted, and then advance time. They read model
 * values, presentation values at a chosen time, installed animations and the pill_glow log lines.
 * While the setting is on, the glow starts with streaming and a settle is scheduled on complete.
 * Accepting stops the glow with a fade from whatever the ring was showing. Geometry checks need
 * the view sized to its pill first.
 */
#include "pill/stack_pill_view.hpp"

#include "pill_fixture.hpp"
#include "platform/foundation/clock.hpp"

namespace quor::pill {
namespace {

using State = StackPillView::PillState;
namespace fnd = platform::foundation;

// Each test starts with one view made before its body runs; tests that change the setting first
// and need a view that never saw the old value replace it.
class PillGlowTest : public PillTest {
protected:
    std::shared_ptr<StackPillView> view = StackPillView::make();

    // The state is set before the text so the text arrives as a streamed proposal would; the
    // advance then lets the glow's animations run for the given time.
    void streamThenWait(double secondsStreaming) {
        view->setPillState(State::streaming);
        view->setBodyText("Sounds great");
        env.advance(seconds(secondsStreaming));
    }
    // These read the presentation layer, which is the value a running animation is showing now,
    // not the model value; the accept test relies on the two differing.
    double ringOpacity() { return view->glowRingLayer().presentation()->opacity; }
    double bloomShadow() { return view->glowBloomLayer().presentation()->shadowOpacity; }
};

// The loop runs twice: first with the setting never written, then written false. Both passes must
// give the same result, so an absent key counts as off.
TEST_F(PillGlowTest, WithoutTheSettingNoGlowEverShows) {
    // Absent, then switched off: the same.
    for (const bool written : {false, true}) {
        SCOPED_TRACE(written);
        if (written) setGlowSetting(false);
        // A new view for each pass so the second pass does not inherit any glow state from the
        // first.
        view = StackPillView::make();
        streamThenWait(0.5);
        view->setPillState(State::complete);
        view->revealGlow();
        env.advance(seconds(2));
        view->setPillState(State::accepted);
        EXPECT_FALSE(view->glowActive());
        EXPECT_DOUBLE_EQ(ringOpacity(), 0);
        EXPECT_TRUE(view->glowSpinLayer().animationKeys().empty());
        EXPECT_TRUE(lines("pill_glow:").empty());
    }
    // The halo is on all the same.
    EXPECT_DOUBLE_EQ(view->ambientGlowLayer().shadowOpacity, 0.8);
    // The ambient halo's radius and colour are fixed and do not depend on the glow setting.
    EXPECT_DOUBLE_EQ(view->ambientGlowLayer().shadowRadius, 16);
    EXPECT_EQ(view->ambientGlowLayer().shadowColor, PillTheme::standard().accent);
}

TEST_F(PillGlowTest, AQuickProposalSettlesItsGlowNotBeforeOnePointOneSeconds) {
    setGlowSetting(true);
    streamThenWait(0.3);
    EXPECT_TRUE(view->glowActive());
    EXPECT_EQ(lines("pill_glow:"), std::vector<std::string>{"pill_glow: start mode=capsule"});
    EXPECT_TRUE(view->glowSpinLayer().animationForKey(StackPillView::kSpinKey));
    EXPECT_TRUE(view->glowRingLayer().animationForKey(StackPillView::kBreatheKey));
    EXPECT_DOUBLE_EQ(view->glowBloomLayer().shadowOpacity, 0.6);

    // On complete the settle is only scheduled. The timing below puts it 0.8 s after complete, so
    // with 0.3 s of streaming it lands 1.1 s after the glow started.
    view->setPillState(State::complete);
    EXPECT_FALSE(view->glowSettled());
    EXPECT_TRUE(view->glowSettlePending());
    // A second settle while one is pending schedules nothing more.
    view->setPillState(State::streaming);
    view->setPillState(State::complete);
    // 0.3 + 0.799 = 1.099 s: one millisecond short of 1.1 s, so the settle must not have run yet,
    // even after the second complete.
    env.advance(fnd::milliseconds(799));
    EXPECT_FALSE(view->glowSettled());
    env.advance(fnd::milliseconds(1));
    EXPECT_TRUE(view->glowSettled());
    EXPECT_FALSE(view->glowSettlePending());
    // Exactly one settle line, even though complete was set twice.
    EXPECT_EQ(lines("pill_glow: settle").size(), 1u);

    // The wheel stops and the ring and bloom ease to their settled values from where they were.
    EXPECT_FALSE(view->glowSpinLayer().animationForKey(StackPillView::kSpinKey));
    EXPECT_FALSE(view->glowRingLayer().animationForKey(StackPillView::kBreatheKey));
    // The settle is an eased animation on the ring, not an instant jump, so the ring leaves its
    // breathing value smoothly.
    const auto* settle = view->glowRingLayer().animationForKey(StackPillView::kSettleKey);
    ASSERT_TRUE(settle);
    EXPECT_DOUBLE_EQ(settle->duration, 0.25);
    env.advance(seconds(0.25));
    // After the 0.25 s ease the ring shows 0.85. The bloom shows 0.5, down from the 0.6 it had
    // while streaming.
    EXPECT_DOUBLE_EQ(ringOpacity(), 0.85);
    EXPECT_DOUBLE_EQ(bloomShadow(), 0.5);
    env.advance(seconds(5));
    EXPECT_TRUE(view->glowSettled());
    // Five more seconds add no lines: only start and settle were ever logged.
    EXPECT_EQ(lines("pill_glow:").size(), 2u);
}

TEST_F(PillGlowTest, AcceptingMidBreathFadesFromWhereTheGlowIs) {
    setGlowSetting(true);
    streamThenWait(0.4);
    // At 0.4 s into streaming the breathe animation has the ring somewhere between 0.72 and 1.
    // That is strictly inside its range, so the fade's starting value below is not one of the end
    // values by chance.
    const double ringNow = ringOpacity();
    ASSERT_GT(ringNow, 0.72);
    ASSERT_LT(ringNow, 1.0);
    view->setPillState(State::accepted);
    EXPECT_FALSE(view->glowActive());
    EXPECT_EQ(lines("pill_glow:").back(), "pill_glow: stop");
    const auto* fade = view->glowRingLayer().animationForKey(StackPillView::kGlowFadeKey);
    ASSERT_TRUE(fade);
    // The fade starts from the captured presented value, not from the model value, so the ring
    // does not jump when accept interrupts a breath.
    EXPECT_EQ(fade->fromValue, ui::AnimationValue(ringNow));
    EXPECT_EQ(fade->toValue, ui::AnimationValue(0.0));
    EXPECT_DOUBLE_EQ(fade->duration, 0.22);
    EXPECT_EQ(fade->timingFunction, ui::TimingFunction::easeOut());
    EXPECT_DOUBLE_EQ(ringOpacity(), ringNow);
    // The model values drop to 0 at once while the presentation still shows ringNow; the 0.22 s
    // fade carries the ring from one to the other.
    EXPECT_DOUBLE_EQ(view->glowRingLayer().opacity, 0);
    EXPECT_DOUBLE_EQ(view->glowBloomLayer().shadowOpacity, 0);
    env.advance(seconds(0.22));
    EXPECT_DOUBLE_EQ(ringOpacity(), 0);
}

TEST_F(PillGlowTest, ASettleScheduledBeforeAStopDoesNothing) {
    setGlowSetting(true);
    streamThenWait(0.3);
    view->setPillState(State::complete);  // settle due at 1.1 s
    // 0.3 + 0.2 = 0.5 s, so the stop comes well before the settle due at 1.1 s.
    env.advance(seconds(0.2));
    view->setPillState(State::accepted);
    // Three seconds is past the due time. The stale settle must neither mark the glow settled nor
    // log anything.
    env.advance(seconds(3));
    EXPECT_FALSE(view->glowActive());
    EXPECT_FALSE(view->glowSettled());
    EXPECT_TRUE(lines("pill_glow: settle").empty());
}

TEST_F(PillGlowTest, RevealGlowsAPillThatOpenedWithItsFinalText) {
    // Still streaming (its glow was off when it started): nothing.
    auto streaming = StackPillView::make();
    streaming->setPillState(State::streaming);
    // The setting is turned on only after this view began streaming, so revealGlow on it must not
    // start a glow.
    setGlowSetting(true);
    streaming->revealGlow();
    EXPECT_FALSE(streaming->glowActive());

    // A pill that opened complete glows, then settles 0.85 s later plus the rest of the 1.1 s.
    // A new view starts without a glow, the setting on or not: its first state is no change.
    auto final = StackPillView::make();
    EXPECT_FALSE(final->glowActive());
    final->setBodyText("Here you go");
    // revealGlow on a view that never changed state starts the glow.
    final->revealGlow();
    EXPECT_TRUE(final->glowActive());
    final->revealGlow();  // already glowing: nothing more
    EXPECT_EQ(lines("pill_glow: start").size(), 1u);
    // At 0.85 s the settle is still pending. After 0.25 s more, 1.1 s in all, it has run.
    env.advance(seconds(0.85));
    EXPECT_FALSE(final->glowSettled());
    EXPECT_TRUE(final->glowSettlePending());
    env.advance(seconds(0.25));
    EXPECT_TRUE(final->glowSettled());

    // Gone before the reveal's settle: nothing happens.
    auto gone = StackPillView::make();
    gone->revealGlow();
    // Dropping the test's pointer before the scheduled settle. Advancing past the due time must
    // then do nothing to the released view.
    gone.reset();
    env.advance(seconds(2));
}

TEST_F(PillGlowTest, TheGlowSurroundsThePillWithAThreePointRing) {
    sizeToPill(*view);
    const ui::Rect pill = view->pillContainer().frame();
    // The ring is the pill outset by 2.5 pt on every side.
    const ui::Rect glow = pill.insetBy(-2.5, -2.5);
    EXPECT_EQ(view->glowRingLayer().frame, glow);
    const auto& mask = view->glowRingMask();
    EXPECT_EQ(mask.fillRule, ui::FillRule::EvenOdd);
    ASSERT_TRUE(mask.path);
    // The first point is 1.5 pt in from the glow's top edge at mid-width, inside the 3-pt band.
    // The second is the centre, which the even-odd rule leaves empty, so the mask is a ring and
    // not a fill.
    const ui::Point ring{glow.width() / 2, 1.5}, inside{glow.width() / 2, glow.height() / 2};
    EXPECT_TRUE(mask.path->contains(ring, ui::FillRule::EvenOdd));
    EXPECT_FALSE(mask.path->contains(inside, ui::FillRule::EvenOdd));
    // The spin layer is a square whose side is the glow's diagonal rounded up, centred on the
    // glow, so it covers the glow at any rotation angle.
    const double side = std::ceil(std::hypot(glow.width(), glow.height()));
    EXPECT_EQ(view->glowSpinLayer().frame,
              (ui::Rect{glow.width() / 2 - side / 2, glow.height() / 2 - side / 2, side, side}));
    // The bloom's corner radius is 21.5, the pill's 19 plus the 2.5-pt outset; the halo keeps the
    // pill's own 19.
    EXPECT_EQ(view->glowBloomLayer().shadowPath, ui::Path::roundedRect(glow, 21.5, 21.5));
    EXPECT_EQ(view->ambientGlowLayer().shadowPath, ui::Path::roundedRect(pill, 19, 19));
}

TEST_F(PillGlowTest, TheAcceptFlourishFlashesTheRingAndLiftsThePill) {
    view->setBodyText("Sounds great");
    sizeToPill(*view);
    // The flourish plays on accept even though the glow setting is never written here.
    view->setPillState(State::accepted);
    const auto* ring = view->acceptRingLayer().animationForKey(StackPillView::kAcceptRingKey);
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->kind, ui::Animation::Kind::Group);
    EXPECT_DOUBLE_EQ(ring->duration, 0.42);
    const auto* lift = view->pillContainer().layer().animationForKey(StackPillView::kLiftKey);
    ASSERT_TRUE(lift);
    EXPECT_EQ(lift->timingFunction, ui::TimingFunction::controlPoints(0.2, 0.7, 0.2, 1.0));

    // presentation(t) samples the animations at an absolute media time. 0.105 s is a quarter of
    // the 0.42 s group.
    const double now = fnd::mediaTime();
    // The rim is brightest a quarter of the way in, and swells all the while.
    EXPECT_NEAR(view->acceptRingLayer().presentation(now + 0.105)->opacity, 1.0, 1e-9);
    // Halfway, at 0.21 s, the opacity is 2/3. That is a linear fall from 1 at 0.105 s to 0 at 0.42
    // s: (0.21 - 0.105) / 0.315 = 1/3 of the way down.
    EXPECT_NEAR(view->acceptRingLayer().presentation(now + 0.21)->opacity, 2.0 / 3.0, 1e-9);
    EXPECT_NEAR(view->acceptRingLayer().presentation(now + 0.21)->transform.scaleX, 1.01, 1e-9);
    // Early in the lift, at 0.05 s, the pill is already translated by more than half a point in y.
    EXPECT_GT(view->pillContainer().layer().presentation(now + 0.05)->transform.translationY, 0.5);

    // After the full 0.42 s the group is removed and the model opacity is 0, so nothing stays
    // drawn, and the lift is back at zero.
    env.advance(seconds(0.42));
    EXPECT_FALSE(view->acceptRingLayer().animationForKey(StackPillView::kAcceptRingKey));
    EXPECT_DOUBLE_EQ(view->acceptRingLayer().opacity, 0);
    EXPECT_DOUBLE_EQ(view->acceptRingLayer().presentation()->opacity, 0);
    EXPECT_DOUBLE_EQ(view->pillContainer().layer().presentation()->transform.translationY, 0);
}

// Switching the setting off mid-stream changes nothing until the next setPillState, which reads it
// again and stops the glow.
TEST_F(PillGlowTest, TheSettingIsReadAtEveryStateChange) {
    setGlowSetting(true);
    streamThenWait(0.2);
    EXPECT_TRUE(view->glowActive());
    setGlowSetting(false);
    view->setPillState(State::complete);
    EXPECT_FALSE(view->glowActive());
    EXPECT_EQ(lines("pill_glow:").back(), "pill_glow: stop");
}

}  // namespace
}  // namespace quor::pill
