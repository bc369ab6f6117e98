/*
 * Draws a small rounded "Tab" keycap, with a thin inner highlight border and a one-point lowlight
 * strip, and animates it as a reply draft progresses. applyTheme sets the colours and a kerned
 * label, and shifts the label so its inked glyphs sit centred. setReplyArmed tints the background
 * toward the accent, setBusyPulse makes the opacity breathe while a draft is made, and playArmPop
 * briefly scales the key. The pulse and the pop each remove the other's animation key when they
 * start, and both leave opacity at 1 when the pulse stops.
 */
#include "pill/keycap_view.hpp"

#include "pill/pill_metrics.hpp"
#include "platform/foundation/text.hpp"

#include <cmath>
#include <limits>

namespace quor::pill {
namespace {

namespace ui = platform::ui;

constexpr const char* kKeycapText = "Tab";
constexpr double kKeycapFontSize = 10.5;
// Spreads the three letters a little; the last one gets none, so the key's
// width ends at its last glyph.
constexpr double kKeycapKern = 0.2;
constexpr double kKeycapCornerRadius = 6;
constexpr double kInnerHighlightWidth = 0.5;
constexpr double kInnerLowlightHeight = 1;

// Arming tints the key over this long.
constexpr double kArmTintDuration = 0.22;
// While a reply is drafted the key breathes between these opacities.
constexpr double kBusyPulseLow = 0.5;
constexpr double kBusyPulseHigh = 0.9;
constexpr double kBusyPulseDuration = 0.7;
// The pop when a draft arrives: a quick swell with a soft landing.
constexpr double kArmPopPeak = 1.09;
constexpr double kArmPopPeakTime = 0.45;
constexpr double kArmPopDuration = 0.3;
const ui::TimingFunction kArmPopTiming = ui::TimingFunction::controlPoints(0.2, 0.7, 0.2, 1.0);

// An armed key shows the theme accent at kArmedKeycapAlpha, and an unarmed one shows the theme's
// keycap background.
ui::Color restingBackground(const PillTheme& theme, bool armed) {
    return armed ? theme.accent.withAlpha(kArmedKeycapAlpha) : theme.keycapBg;
}

}  // namespace

// The label, highlight and lowlight are created once and restyled later. The applyTheme call at
// the end colours the key with the default theme_ before any caller supplies its own.
KeycapView::KeycapView()
    : label_(TextField::labelWithString(kKeycapText)),
      innerHighlight_(Layer::make()),
      innerLowlight_(Layer::make()) {
    setWantsLayer(true);
    layer().cornerCurve = ui::CornerCurve::Continuous;
    layer().cornerRadius = kKeycapCornerRadius;
    // Masking clips the sublayers, including the lowlight strip, to the rounded corners.
    layer().masksToBounds = true;

    label_->setFont(ui::Font::systemFont(kKeycapFontSize, ui::FontWeight::Medium));
    label_->drawsBackground = false;
    label_->isBordered = false;
    label_->isBezeled = false;
    label_->isEditable = false;
    label_->isSelectable = false;
    label_->alignment = ui::TextAlignment::Center;
    label_->maximumNumberOfLines = 1;
    label_->translatesAutoresizingMaskIntoConstraints = false;
    addSubview(label_);

    innerHighlight_->borderWidth = kInnerHighlightWidth;
    innerHighlight_->cornerCurve = ui::CornerCurve::Continuous;
    layer().addSublayer(innerHighlight_);
    innerLowlight_->cornerCurve = ui::CornerCurve::Continuous;
    layer().addSublayer(innerLowlight_);

    // The horizontal centring constraint is kept so that applyTheme can offset it. Only the height
    // is fixed; the width comes from intrinsicContentSize.
    labelCenterX_ = label_->centerXAnchor().constraintEqualTo(centerXAnchor());
    LayoutConstraint::activate({
        heightAnchor().constraintEqualToConstant(metrics::kKeycapHeight),
        label_->centerYAnchor().constraintEqualTo(centerYAnchor()),
        labelCenterX_,
    });
    applyTheme(theme_);
}

void KeycapView::applyTheme(const PillTheme& theme) {
    theme_ = theme;
    layer().backgroundColor = restingBackground(theme_, replyArmed_);
    innerHighlight_->borderColor = theme_.keycapInnerHighlight;
    innerLowlight_->backgroundColor = theme_.keycapInnerLowlight;

    ui::TextAttributes attributes;
    attributes.font = ui::Font::systemFont(kKeycapFontSize, ui::FontWeight::Medium);
    attributes.foregroundColor = theme_.keycapInk;
    AttributedString text(kKeycapText, attributes);
    // The range starts at 0 with length units - 1, so every unit except the last is kerned. "Tab"
    // has three units, and kern covers the first two.
    const std::size_t units = text.length();
    if (units >= 2) {
        ui::TextAttributes kern;
        kern.kern = kKeycapKern;
        text.addAttributes(0, units - 1, kern);
    }
    label_->setAttributedStringValue(text);

    // Centre the inked glyphs, not the typographic box: shift by half of what
    // the box leaves on the right beyond what it leaves on the left.
    const double w = text.size().width;
    const double greatest = std::numeric_limits<double>::max();
    const ui::Rect ink = text.boundingRect({greatest, greatest}, AttributedString::kUsesLineFragmentOrigin |
                                                                     AttributedString::kUsesDeviceMetrics);
    // Example: a box 20 wide with ink from 1 to 18 leaves 2 on the right and 1 on the left, so the
    // constant is (20 - 18 - 1) / 2 = 0.5, moving the label right.
    labelCenterX_->setConstant((w - ink.maxX() - ink.minX()) * 0.5);
    setNeedsLayout();
}

double KeycapView::labelTextWidth() const { return label_->attributedStringValue().size().width; }

ui::Size KeycapView::intrinsicContentSize() const {
    // The width is the current label text width rounded up, plus the fixed padding. The height is
    // always kKeycapHeight.
    return {std::ceil(labelTextWidth()) + metrics::kKeycapHorizontalPadding, metrics::kKeycapHeight};
}

void KeycapView::layout() {
    View::layout();
    const ui::Rect b = bounds();
    // The highlight is inset by its border width, and its radius shrinks by the same amount, so
    // its curve runs parallel to the outer corner. Both are recomputed on every layout because
    // they depend on bounds.
    innerHighlight_->frame = b.insetBy(kInnerHighlightWidth, kInnerHighlightWidth);
    innerHighlight_->cornerRadius = layer().cornerRadius - kInnerHighlightWidth;
    innerLowlight_->frame = {0, 0, b.width(), kInnerLowlightHeight};
    innerLowlight_->cornerRadius = 0;
}

// Returns early when nothing changes, so repeated calls do not restart the tint. The animation
// starts from the current background, or clear when there is none. The model value is set to the
// target straight after, so the colour holds once the animation ends.
void KeycapView::setReplyArmed(bool armed) {
    if (armed == replyArmed_) return;
    replyArmed_ = armed;
    const ui::Color target = restingBackground(theme_, armed);
    ui::Animation tint = ui::Animation::basic("backgroundColor", layer().backgroundColor.value_or(ui::Color::clear()),
                                              target, kArmTintDuration);
    tint.timingFunction = ui::TimingFunction::easeOut();
    layer().addAnimation(tint, kArmTintKey);
    layer().backgroundColor = target;
}

void KeycapView::setBusyPulse(bool on) {
    if (!on) {
        layer().removeAnimation(kBusyPulseKey);
        // Removing the pulse and setting opacity to 1 leaves the key fully opaque.
        layer().opacity = 1;
        return;
    }
    // Starting a pulse cancels any pop, so the two never run together.
    layer().removeAnimation(kArmPopKey);
    ui::Animation pulse = ui::Animation::basic("opacity", kBusyPulseLow, kBusyPulseHigh, kBusyPulseDuration);
    pulse.autoreverses = true;
    pulse.repeatCount = ui::kRepeatForever;
    pulse.timingFunction = ui::TimingFunction::easeInEaseOut();
    layer().addAnimation(pulse, kBusyPulseKey);
}

void KeycapView::playArmPop() {
    // The pop first ends the pulse and restores full opacity. The scale then goes 1, kArmPopPeak,
    // 1, with the peak at 0.45 of 0.3 s, about 0.135 s in.
    layer().removeAnimation(kBusyPulseKey);
    layer().opacity = 1;
    ui::Animation pop = ui::Animation::keyframe("transform.scale", {1.0, kArmPopPeak, 1.0}, {0, kArmPopPeakTime, 1},
                                                kArmPopDuration);
    pop.timingFunction = kArmPopTiming;
    layer().addAnimation(pop, kArmPopKey);
}

}  // namespace quor::pill
