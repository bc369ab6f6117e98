/*
 * Tests layer animations against a simulated clock. env.advance moves media time forward, and the
 * presentation copy of a layer then reports the interpolated value while the model value stays as
 * set. The tests cover basic and keyframe interpolation, timing curves, autoreverse and repeat,
 * fill modes and delayed starts, groups, and replacement by key. They also cover the animator
 * proxy inside AnimationContext groups, implicit changes on standalone layers and transaction
 * completion blocks. Each onStop callback records whether its animation finished or was cut off.
 */
#include "platform/ui/animation.hpp"
#include "platform/ui/controls.hpp"
#include "platform/ui/layer.hpp"
#include "platform/ui/window.hpp"
#include "ui_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quor::platform::ui {
namespace {

using foundation::seconds;

class AnimationTest : public UiTest {
protected:
    double now() { return foundation::mediaTime(); }
    // Reads the key path from the presentation copy and assumes it holds a double; std::get throws
    // for any other alternative.
    double presented(const Layer& l, const std::string& key) {
        return std::get<double>(*l.presentation()->valueForKeyPath(key));
    }
};

TEST_F(AnimationTest, BasicAnimationIsHalfWayAtHalfTimeAndCompletesOnTheClock) {
    auto layer = Layer::make();
    layer->opacity = 0.6;  // the model value, set alongside the animation
    int stops = 0;
    bool finished = false;
    // basic(keyPath, from, to, duration): opacity runs from 1.0 to 0.6 over one second, so half
    // the time must give half the change, 0.8.
    Animation a = Animation::basic("opacity", 1.0, 0.6, 1.0);
    a.onStop = [&](bool f) { ++stops, finished = f; };
    layer->addAnimation(a, "fade");
    EXPECT_DOUBLE_EQ(presented(*layer, "opacity"), 1.0);
    env.advance(seconds(0.5));
    EXPECT_NEAR(presented(*layer, "opacity"), 0.8, 1e-9);
    EXPECT_EQ(stops, 0);
    // 0.5 + 0.499 s is still short of the one-second duration, so onStop must not fire yet; the
    // last 0.001 s reaches it exactly and finishes with true.
    env.advance(seconds(0.499));
    EXPECT_EQ(stops, 0);
    env.advance(seconds(0.001));
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(finished);
    EXPECT_EQ(layer->animationForKey("fade"), nullptr);  // removed on completion
    // With the animation gone, the presentation falls back to the model value, which is why the
    // model was set to the end value first.
    EXPECT_DOUBLE_EQ(presented(*layer, "opacity"), 0.6);
}

TEST_F(AnimationTest, TimingFunctionsShapeTheProgress) {
    EXPECT_DOUBLE_EQ(TimingFunction::linear().evaluate(0.3), 0.3);
    EXPECT_NEAR(TimingFunction::easeInEaseOut().evaluate(0.5), 0.5, 1e-6);
    // easeInEaseOut starts slowly, so at 0.2 it is behind linear; easeOut starts fast and is
    // ahead.
    EXPECT_LT(TimingFunction::easeInEaseOut().evaluate(0.2), 0.2);
    EXPECT_GT(TimingFunction::easeOut().evaluate(0.2), 0.2);
    EXPECT_DOUBLE_EQ(TimingFunction::easeIn().evaluate(1), 1);

    auto layer = Layer::make();
    Animation a = Animation::basic("transform.scale", 1.0, 2.0, 1.0);
    a.timingFunction = TimingFunction::easeOut();
    layer->addAnimation(a);
    env.advance(seconds(0.25));
    // The curve maps the elapsed fraction 0.25 to progress, and scale spans 1 to 2, so the
    // presented value is 1 plus the curve's output.
    EXPECT_NEAR(presented(*layer, "transform.scale"), 1 + TimingFunction::easeOut().evaluate(0.25), 1e-9);
}

TEST_F(AnimationTest, AutoreverseRepeatAndFillMode) {
    auto layer = Layer::make();
    // With autoreverse, one cycle out to 0.6 and back takes 2 × 1.25 = 2.5 s.
    Animation pulse = Animation::basic("opacity", 1.0, 0.6, 1.25);
    pulse.autoreverses = true;
    pulse.repeatCount = kRepeatForever;
    bool stopped = false;
    pulse.onStop = [&](bool) { stopped = true; };
    layer->addAnimation(pulse, "pulse");
    env.advance(seconds(1.25));
    EXPECT_NEAR(presented(*layer, "opacity"), 0.6, 1e-9);  // the far end
    env.advance(seconds(1.25));
    EXPECT_NEAR(presented(*layer, "opacity"), 1.0, 1e-9);  // back
    // Elapsed is 2.5 + 100.625 = 103.125 s, and 103.125 mod 2.5 = 0.625 s into the outward leg,
    // half of 1.25, giving 0.8.
    env.advance(seconds(100.625));
    EXPECT_NEAR(presented(*layer, "opacity"), 0.8, 1e-9);  // still going, half-way out
    EXPECT_FALSE(stopped);
    layer->removeAnimation("pulse");
    // A zero-length advance gives the clock a turn to deliver onStop, and the presentation returns
    // to the model opacity of 1.0, which the pulse never changed.
    env.advance(seconds(0));
    EXPECT_TRUE(stopped);
    EXPECT_DOUBLE_EQ(presented(*layer, "opacity"), 1.0);

    // Kept after the end with a forwards fill when not removed.
    Animation held = Animation::basic("opacity", 0.0, 0.25, 0.5);
    held.fillMode = FillMode::Forwards;
    // Both settings are needed to hold the end value 0.25 at 2 s, well past the 0.5 s duration,
    // and to keep the animation on the layer.
    held.removedOnCompletion = false;
    layer->addAnimation(held, "held");
    env.advance(seconds(2));
    EXPECT_DOUBLE_EQ(presented(*layer, "opacity"), 0.25);
    EXPECT_NE(layer->animationForKey("held"), nullptr);

    // A start in the future shows nothing until then, unless filled backwards.
    auto other = Layer::make();
    Animation later = Animation::basic("opacity", 0.0, 1.0, 1.0);
    // beginTime is absolute media time, here one second ahead.
    later.beginTime = now() + 1;
    other->addAnimation(later);
    // Before its start, and with no backwards fill, the delayed animation contributes nothing, so
    // the layer's own opacity of 1.0 shows.
    EXPECT_DOUBLE_EQ(presented(*other, "opacity"), 1.0);
    later.fillMode = FillMode::Backwards;
    // Added under a new key, the backwards-filled copy shows its from value of 0.0 at once.
    other->addAnimation(later, "filled");
    EXPECT_DOUBLE_EQ(presented(*other, "opacity"), 0.0);
}

TEST_F(AnimationTest, KeyframesGroupsAndReplacementByKey) {
    auto layer = Layer::make();
    // keyframe(keyPath, values, keyTimes, duration): key time 0.45 of 0.3 s is 0.135 s, where the
    // peak of 1.09 sits.
    Animation pop = Animation::keyframe("transform.scale", {1.0, 1.09, 1.0}, {0, 0.45, 1}, 0.3);
    layer->addAnimation(pop, "armPop");
    env.advance(seconds(0.135));
    EXPECT_NEAR(presented(*layer, "transform.scale"), 1.09, 1e-9);
    // The second segment runs from 0.135 to 0.3 s, which is 0.165 s long, so 0.0825 s is half of
    // it: (1.09 + 1.0) / 2 = 1.045.
    env.advance(seconds(0.0825));  // half-way down the second segment
    EXPECT_NEAR(presented(*layer, "transform.scale"), 1.045, 1e-9);

    Animation ring = Animation::keyframe("opacity", {0.0, 1.0, 0.0}, {0, 0.25, 1}, 0.42);
    Animation grow = Animation::keyframe("transform.scale", {0.98, 1.04}, {0, 1}, 0.42);
    bool done = false;
    // The group drives each child on its own key path of the same layer and reports through one
    // onStop once 0.42 s have passed.
    Animation group = Animation::group({ring, grow}, 0.42);
    group.onStop = [&](bool finished) { done = finished; };
    auto accept = Layer::make();
    accept->opacity = 0;
    accept->addAnimation(group, "accept");
    env.advance(seconds(0.105));
    // 0.105 s is 0.25 of 0.42 s, the ring's peak key time, and grow is then at 0.98 + 0.25 × 0.06
    // = 0.995.
    EXPECT_NEAR(presented(*accept, "opacity"), 1.0, 1e-9);
    EXPECT_NEAR(presented(*accept, "transform.scale"), 0.995, 1e-9);
    env.advance(seconds(0.315));
    EXPECT_TRUE(done);
    // After the group ends, opacity is back at the model value of 0 set on the layer.
    EXPECT_DOUBLE_EQ(presented(*accept, "opacity"), 0);

    // A second animation under the same key replaces the first, which stops unfinished.
    std::vector<bool> stops;
    Animation first = Animation::basic("opacity", 0.0, 1.0, 1.0);
    first.onStop = [&](bool f) { stops.push_back(f); };
    accept->addAnimation(first, "k");
    // The first animation stops with false, the replacement's constant 0.5 is what shows, and only
    // one key remains.
    accept->addAnimation(Animation::basic("opacity", 0.5, 0.5, 1.0), "k");
    env.advance(seconds(0.5));
    EXPECT_EQ(stops, std::vector<bool>{false});
    EXPECT_DOUBLE_EQ(presented(*accept, "opacity"), 0.5);
    EXPECT_EQ(accept->animationKeys().size(), 1u);
}

TEST_F(AnimationTest, AnimatorChangesAnimateInsideAGroupAndItsCompletionWaits) {
    auto view = std::make_shared<View>(Rect(0, 0, 10, 10));
    view->setAlphaValue(0);
    bool completed = false;
    AnimationContext::runAnimationGroup(
        [&](AnimationContext& ctx) {
            ctx.duration = 0.22;
            ctx.timingFunction = TimingFunction::linear();
            // Setting through the animator inside the group records an animation that uses the
            // context's duration and timing function.
            view->animator().setAlphaValue(1);
        },
        [&] { completed = true; });
    EXPECT_DOUBLE_EQ(view->alphaValue(), 1);  // the model value changes at once
    env.advance(seconds(0.11));
    // Half of 0.22 s with linear timing puts the view's presented opacity half-way from 0 to 1.
    EXPECT_NEAR(view->layer().presentation()->opacity, 0.5, 1e-9);
    EXPECT_FALSE(completed);
    env.advance(seconds(0.11));
    // The completion block waits for the group's animations and runs once the full 0.22 s have
    // passed.
    EXPECT_TRUE(completed);

    Window w(Rect(100, 100, 50, 50), kWindowStyleBorderless);
    w.setAlphaValue(0);
    AnimationContext::runAnimationGroup([&](AnimationContext& ctx) {
        ctx.duration = 0.12;
        ctx.timingFunction = TimingFunction::linear();
        w.animator().setAlphaValue(1);
    });
    env.advance(seconds(0.06));
    EXPECT_NEAR(w.presentedAlpha(), 0.5, 1e-9);
    // With these arguments the model frame's x is 200 at once, while the presented origin trails
    // it until the move has run its course.
    w.setFrame({200, 100, 50, 50}, true, true);
    EXPECT_EQ(w.frame().origin.x, 200);
    EXPECT_LT(w.presentedFrame().origin.x, 200);
    env.advance(seconds(0.2));
    EXPECT_EQ(w.presentedFrame().origin.x, 200);
}

TEST_F(AnimationTest, AFrameSetInsideAGroupReadsItsStartUntilTheAnimationEnds) {
    Window w(Rect(100, 100, 50, 50), kWindowStyleBorderless);
    AnimationContext::runAnimationGroup([&](AnimationContext& ctx) {
        ctx.duration = 0.12;
        ctx.timingFunction = TimingFunction::linear();
        w.animator().setFrame({300, 100, 80, 50});
    });
    // Unlike alpha, a frame set through the animator is not read back until the animation ends,
    // even while the presented origin is at 100 + 0.5 × 200 = 200.
    EXPECT_EQ(w.frame(), Rect(100, 100, 50, 50));
    env.advance(seconds(0.06));
    EXPECT_EQ(w.frame(), Rect(100, 100, 50, 50));
    EXPECT_NEAR(w.presentedFrame().origin.x, 200, 1e-9);
    env.advance(seconds(0.06));
    EXPECT_EQ(w.frame(), Rect(300, 100, 80, 50));

    // A frame set directly meanwhile is read at once.
    AnimationContext::runAnimationGroup([&](AnimationContext& ctx) {
        ctx.duration = 0.12;
        w.animator().setFrame({0, 0, 80, 50});
    });
    // A direct setFrame while the animated frame is still pending is what frame() returns at once.
    w.setFrame({10, 10, 80, 50}, true);
    EXPECT_EQ(w.frame(), Rect(10, 10, 80, 50));
}

TEST_F(AnimationTest, StandaloneLayersAnimateTheirChangesUnlessActionsAreDisabled) {
    auto knob = Layer::make();
    knob->frame = {2.5, 2.5, 21, 21};
    // On a standalone layer, set changes the model at once and animates the presented frame from
    // the old origin, which has reached the new one by 0.25 s.
    knob->set("frame", Rect(20.5, 2.5, 21, 21));
    EXPECT_EQ(knob->frame, Rect(20.5, 2.5, 21, 21));
    EXPECT_EQ(std::get<Rect>(*knob->presentation()->valueForKeyPath("frame")).origin.x, 2.5);
    env.advance(seconds(0.25));
    EXPECT_EQ(knob->presentation()->frame.origin.x, 20.5);

    Transaction::begin();
    // With actions disabled in the open transaction, the change shows without any animation.
    Transaction::setDisableActions(true);
    knob->set("opacity", 0.0);
    Transaction::commit();
    EXPECT_DOUBLE_EQ(presented(*knob, "opacity"), 0);

    auto view = std::make_shared<View>(Rect(0, 0, 10, 10));
    view->layer().set("opacity", 0.0);  // a view's layer never animates on its own
    EXPECT_DOUBLE_EQ(presented(view->layer(), "opacity"), 0);
}

TEST_F(AnimationTest, TransactionCompletionRunsAfterItsAnimations) {
    auto layer = Layer::make();
    bool done = false;
    Transaction::begin();
    // The completion block belongs to the transaction, so it waits for the 0.3 s animation added
    // inside it rather than running at commit.
    Transaction::setCompletionBlock([&] { done = true; });
    layer->addAnimation(Animation::basic("opacity", 0.0, 1.0, 0.3));
    Transaction::commit();
    env.advance(seconds(0.29));
    EXPECT_FALSE(done);
    env.advance(seconds(0.01));
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace quor::platform::ui
