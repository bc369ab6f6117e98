// The stack pill's light: the permanent halo, the thinking glow (a turning
// colour ring with a breathing bloom, which settles when the proposal is
// complete and fades when it is accepted), the caret pulse while text streams
// and the accept flourish.

#include "core/logger.hpp"
#include "pill/stack_pill_view.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/main_loop.hpp"

#include <algorithm>
#include <cmath>

namespace quor::pill {
namespace {

namespace ui = platform::ui;
namespace foundation = platform::foundation;

// The halo: a soft accent shadow around the pill, always on.
constexpr double kHaloRadius = 16;
// The halo is a shadow cast from the pill's own rounded rectangle. buildGlowLayers sets this
// opacity once, and no code in this file changes it later.
constexpr double kHaloOpacity = 0.8;

// The thinking glow stands out around the pill by this much; its ring is this wide.
constexpr double kGlowOutset = 2.5;
// The mask's outer edge lies 2.5 pt outside the pill and its inner edge 3 pt inside that, so the
// coloured band runs from 2.5 pt outside the pill's edge to 0.5 pt inside it.
constexpr double kRingWidth = 3;
constexpr double kBloomRadius = 18;
const ui::Color kBloomColor = ui::Color::rgb255(139, 124, 246);
// The colour wheel inside the ring, once round.
const std::vector<ui::Color> kWheelColors = {
    ui::Color::rgb255(139, 124, 246), ui::Color::rgb255(109, 139, 245), ui::Color::rgb255(56, 214, 230),
    ui::Color::rgb255(53, 224, 176),  ui::Color::rgb255(182, 224, 106), ui::Color::rgb255(139, 124, 246),
};
// One turn of the wheel takes this long.
constexpr double kSpinPeriod = 3;
// Breathing while the glow runs, each way.
constexpr double kBreathDuration = 0.85;
constexpr double kBloomBreathLow = 0.4;
constexpr double kBloomBreathHigh = 0.8;
constexpr double kBloomRestingOpacity = 0.6;
constexpr double kRingBreathLow = 0.72;
constexpr double kRingBreathHigh = 1.0;
// The glow shows at least this long before it settles, so a quick result
// does not flash it.
constexpr double kEarliestSettle = 1.1;
// When the glow settles, the ring fades from its current breath value to 0.85 and the bloom to
// 0.5, both over 0.25 s.
constexpr double kSettleDuration = 0.25;
constexpr double kSettledRingOpacity = 0.85;
constexpr double kSettledBloomOpacity = 0.5;
// A pill that opens with its final text glows this long before it settles.
constexpr double kRevealDelay = 0.85;
constexpr double kFadeDuration = 0.22;

// The caret breathes between these while text streams; at rest it shows at 0.75.
constexpr double kCaretPulseLow = 0.35;
constexpr double kCaretPulseHigh = 0.85;
constexpr double kCaretPulseDuration = 0.55;
constexpr double kCaretRestingOpacity = 0.75;

// The accept flourish: a tinted rim that swells and fades, and a small lift.
constexpr double kAcceptRingDuration = 0.42;
constexpr double kLiftHeight = 1.5;
constexpr double kLiftDuration = 0.32;
const ui::TimingFunction kLiftTiming = ui::TimingFunction::controlPoints(0.2, 0.7, 0.2, 1.0);

// An endless low-high-low cycle. Because it autoreverses, one round trip takes twice
// kBreathDuration, which is 1.7 s.
ui::Animation breathing(const char* keyPath, double from, double to) {
    ui::Animation a = ui::Animation::basic(keyPath, from, to, kBreathDuration);
    a.autoreverses = true;
    a.repeatCount = ui::kRepeatForever;
    a.timingFunction = ui::TimingFunction::easeInEaseOut();
    return a;
}

// A one-shot animation. Each caller also sets the layer's model value to `to`, so the layer keeps
// that value after the animation is gone.
ui::Animation fade(const char* keyPath, double from, double to, double duration, ui::TimingFunction timing) {
    ui::Animation a = ui::Animation::basic(keyPath, from, to, duration);
    a.timingFunction = timing;
    return a;
}

}  // namespace

// Sublayers stack in the order halo, bloom, ring, so the ring draws on top. The bloom and the ring
// start at opacity 0 and only show once startGlow runs.
void StackPillView::buildGlowLayers() {
    ambientGlowLayer_->shadowOffset = {0, 0};
    ambientGlowLayer_->shadowRadius = kHaloRadius;
    ambientGlowLayer_->shadowOpacity = kHaloOpacity;
    layer().addSublayer(ambientGlowLayer_);
    glowBloomLayer_->opacity = 0;
    layer().addSublayer(glowBloomLayer_);

    glowSpinLayer_->type = GradientLayer::Type::Conic;
    glowSpinLayer_->colors = kWheelColors;
    glowSpinLayer_->startPoint = {0.5, 0.5};
    glowSpinLayer_->endPoint = {0.5, 0};
    // The mask holds two rounded rectangles. The even-odd fill leaves only the band between them
    // opaque, so the gradient shows as a ring.
    glowRingMask_->fillRule = ui::FillRule::EvenOdd;
    glowRingMask_->fillColor = ui::Color::white();
    glowRingLayer_->addSublayer(glowSpinLayer_);
    glowRingLayer_->mask = glowRingMask_;
    glowRingLayer_->opacity = 0;
    layer().addSublayer(glowRingLayer_);
}

// Actions are off inside this transaction, so new frames and paths apply at once instead of
// animating on every layout. The halo and bloom layers span the whole view, so their shadow paths
// use the pill frame `f` in view coordinates.
void StackPillView::layoutGlowLayers(const Rect& f, double r) {
    ui::Transaction::begin();
    ui::Transaction::setDisableActions(true);
    ambientGlowLayer_->frame = bounds();
    ambientGlowLayer_->shadowPath = ui::Path::roundedRect(f, r, r);

    // The pill is grown by 2.5 pt on each side and its radius by the same amount, which keeps the
    // corners concentric: r = 12 gives an outer radius of 14.5.
    const Rect g = f.insetBy(-kGlowOutset, -kGlowOutset);
    const double outer = r + kGlowOutset;
    glowBloomLayer_->frame = bounds();
    glowBloomLayer_->shadowPath = ui::Path::roundedRect(g, outer, outer);
    glowBloomLayer_->shadowColor = kBloomColor;
    glowBloomLayer_->shadowOffset = {0, 0};
    glowBloomLayer_->shadowRadius = kBloomRadius;

    glowRingLayer_->frame = g;
    const Rect local{0, 0, g.width(), g.height()};
    glowRingMask_->frame = local;
    const double inner = std::max(outer - kRingWidth, 0.0);
    ui::Path ring = ui::Path::roundedRect(local, outer, outer);
    ring.addPath(ui::Path::roundedRect(local.insetBy(kRingWidth, kRingWidth), inner, inner));
    glowRingMask_->path = ring;

    // A square wheel as wide as the ring's diagonal covers the ring at every angle.
    const double side = std::ceil(std::hypot(g.width(), g.height()));
    // The square is centred on the ring's middle. For a 204 × 44 outline its side is
    // ceil(hypot(204, 44)) = 209.
    glowSpinLayer_->frame = {local.midX() - side / 2, local.midY() - side / 2, side, side};
    ui::Transaction::commit();
}

// A complete pill starts the glow if it is not running and then asks it to settle. settleGlow
// defers this until kEarliestSettle has passed, so even an instant result glows for about 1.1 s.
void StackPillView::applyGlowForState() {
    if (!isThinkingGlowEnabled()) {
        stopGlow();
        return;
    }
    switch (pillState_) {
        case PillState::streaming: startGlow(); return;
        case PillState::complete:
            if (!glowActive_) startGlow();
            settleGlow();
            return;
        case PillState::accepted: stopGlow(); return;
    }
}

// Because of the glowActive_ guard, only the first call of a run animates. That call records the
// start time settleGlow measures from and sets both layers to model opacity 1. The breath
// animations then vary what is drawn on top of that value.
void StackPillView::startGlow() {
    if (glowActive_) return;
    glowActive_ = true;
    glowSettled_ = false;
    glowStartTime_ = foundation::mediaTime();
    core::appLog("INFO", "pill_glow: start mode=" + std::string(layoutModeName(currentLayoutMode_)));
    glowRingLayer_->opacity = 1;
    glowBloomLayer_->opacity = 1;

    glowSpinLayer_->removeAnimation(kSpinKey);
    ui::Animation spin = ui::Animation::basic("transform.rotation.z", 0.0, 2 * M_PI, kSpinPeriod);
    spin.repeatCount = ui::kRepeatForever;
    spin.removedOnCompletion = false;
    glowSpinLayer_->addAnimation(spin, kSpinKey);

    glowBloomLayer_->addAnimation(breathing("shadowOpacity", kBloomBreathLow, kBloomBreathHigh), kBreatheKey);
    glowBloomLayer_->shadowOpacity = kBloomRestingOpacity;
    glowRingLayer_->addAnimation(breathing("opacity", kRingBreathLow, kRingBreathHigh), kBreatheKey);
}

// The glow settles at most once per run. If asked too early, this schedules one retry for the time
// still left: completing 0.3 s after the start retries 0.8 s later. glowSettlePending_ stops
// further early calls from stacking retries, and the weak pointer drops the retry if the view is
// gone.
void StackPillView::settleGlow() {
    if (!glowActive_ || glowSettled_) return;
    const double elapsed = foundation::mediaTime() - glowStartTime_;
    if (elapsed < kEarliestSettle) {
        if (glowSettlePending_) return;
        glowSettlePending_ = true;
        std::weak_ptr<StackPillView> weak = weakSelf();
        foundation::mainLoop().asyncAfter(foundation::seconds(kEarliestSettle - elapsed), [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->glowSettlePending_ = false;
            self->settleGlow();
        });
        return;
    }
    glowSettled_ = true;
    core::appLog("INFO", "pill_glow: settle");
    // The on-screen values are read before the breath animations are removed. This way the settle
    // fades start where the breath stood, not at the model values.
    const double ringFrom = glowRingLayer_->presentation()->opacity;
    const double bloomFrom = glowBloomLayer_->presentation()->shadowOpacity;
    // The wheel stops where it is rather than snapping back to its start.
    const double angle = glowSpinLayer_->presentation()->transform.rotation;
    // Removing the spin alone would show the model rotation. Copying the captured angle into the
    // model keeps the wheel still at that angle.
    glowSpinLayer_->removeAnimation(kSpinKey);
    glowSpinLayer_->transform.rotation = angle;
    glowRingLayer_->removeAnimation(kBreatheKey);
    glowBloomLayer_->removeAnimation(kBreatheKey);

    // The model value is set to 0.85 before the fade is added, so the ring stays at 0.85 once the
    // fade ends.
    glowRingLayer_->opacity = kSettledRingOpacity;
    glowRingLayer_->addAnimation(
        fade("opacity", ringFrom, kSettledRingOpacity, kSettleDuration, ui::TimingFunction::easeInEaseOut()),
        kSettleKey);
    glowBloomLayer_->shadowOpacity = kSettledBloomOpacity;
    glowBloomLayer_->addAnimation(fade("shadowOpacity", bloomFrom, kSettledBloomOpacity, kSettleDuration,
                                       ui::TimingFunction::easeInEaseOut()),
                                  kSettleKey);
}

// All three flags are cleared. A settle retry that fires later then finds the glow inactive,
// unless the glow has been started again.
void StackPillView::stopGlow() {
    if (!glowActive_) return;
    glowActive_ = false;
    glowSettled_ = false;
    glowSettlePending_ = false;
    core::appLog("INFO", "pill_glow: stop");
    const double ringFrom = glowRingLayer_->presentation()->opacity;
    // The bloom fades by its layer opacity, which startGlow set to 1. Its shadow opacity is also
    // zeroed underneath that fade.
    const double bloomFrom = glowBloomLayer_->presentation()->opacity;
    glowSpinLayer_->removeAnimation(kSpinKey);
    for (Layer* l : {glowRingLayer_.get(), glowBloomLayer_.get()}) {
        l->removeAnimation(kBreatheKey);
        l->removeAnimation(kSettleKey);
    }
    glowRingLayer_->addAnimation(fade("opacity", ringFrom, 0.0, kFadeDuration, ui::TimingFunction::easeOut()),
                                 kGlowFadeKey);
    glowRingLayer_->opacity = 0;
    glowBloomLayer_->addAnimation(fade("opacity", bloomFrom, 0.0, kFadeDuration, ui::TimingFunction::easeOut()),
                                  kGlowFadeKey);
    glowBloomLayer_->opacity = 0;
    glowBloomLayer_->shadowOpacity = 0;
}

// Used for a pill that opens with its final text. The settle call comes at 0.85 s, which is under
// kEarliestSettle, so it only schedules a retry for about 0.25 s later. The glow therefore settles
// about 1.1 s after it started.
void StackPillView::revealGlow() {
    if (!isThinkingGlowEnabled() || glowActive_ || pillState_ == PillState::streaming) return;
    startGlow();
    std::weak_ptr<StackPillView> weak = weakSelf();
    foundation::mainLoop().asyncAfter(foundation::seconds(kRevealDelay), [weak] {
        auto self = weak.lock();
        if (self && self->pillState_ != PillState::streaming) self->settleGlow();
    });
}

// ---- Caret

void StackPillView::updateCaretForState() {
    // The caret pulses only in a streaming capsule showing real text. In every other case it is
    // hidden through opacity 0.
    if (pillState_ == PillState::streaming && currentLayoutMode_ == LayoutMode::capsule && !isShowingPlaceholder_) {
        startCaretPulse();
    } else {
        stopCaretPulse();
    }
}

void StackPillView::startCaretPulse() {
    Layer& caret = streamCaretView_->layer();
    caret.opacity = kCaretRestingOpacity;
    ui::Animation pulse = ui::Animation::basic("opacity", kCaretPulseLow, kCaretPulseHigh, kCaretPulseDuration);
    pulse.autoreverses = true;
    pulse.repeatCount = ui::kRepeatForever;
    pulse.timingFunction = ui::TimingFunction::easeInEaseOut();
    caret.addAnimation(pulse, kCaretPulseKey);
}

void StackPillView::stopCaretPulse() {
    Layer& caret = streamCaretView_->layer();
    caret.removeAnimation(kCaretPulseKey);
    // The caret is hidden by opacity 0 rather than by hiding the view, because layoutCapsule
    // unhides the caret view on every capsule layout.
    caret.opacity = 0;
}

// ---- Accept flourish

void StackPillView::playAcceptAnimation() {
    // The rim grows from 0.98 to 1.04 over 0.42 s. At the same time its opacity flashes up to 1 a
    // quarter of the way in, about 0.1 s, then falls back to 0.
    ui::Animation scale = ui::Animation::keyframe("transform.scale", {0.98, 1.04}, {0, 1}, kAcceptRingDuration);
    ui::Animation flash = ui::Animation::keyframe("opacity", {0.0, 1.0, 0.0}, {0, 0.25, 1}, kAcceptRingDuration);
    ui::Animation ring = ui::Animation::group({scale, flash}, kAcceptRingDuration);
    ring.removedOnCompletion = true;
    acceptRingLayer_->addAnimation(ring, kAcceptRingKey);

    // The container moves 1.5 pt along y, reaching that offset at 30% of 0.32 s and returning to 0
    // by the end.
    ui::Animation lift =
        ui::Animation::keyframe("transform.translation.y", {0.0, kLiftHeight, 0.0}, {0, 0.3, 1}, kLiftDuration);
    lift.timingFunction = kLiftTiming;
    pillContainer_->layer().addAnimation(lift, kLiftKey);
}

}  // namespace quor::pill
