/*
 * Gives the pointer badge its look and behaviour: the non-activating badge panel, the gradient dot
 * with its glow, pulse and click animations, hover tracking and a round hit test, and the tooltip
 * panel with its placement. The dot's constructor starts the pulse at once. A click adds two short
 * animations under their own keys, so the pulse is never removed by them. makeTooltipPanel fixes
 * the tooltip's size, and tooltipFrameBesideBadge takes that size and the badge's frame to choose
 * the tooltip's position.
 */
#include "tonepanel/pointer_badge_view.hpp"

#include "platform/display/screen.hpp"
#include "platform/ui/controls.hpp"

#include <cmath>

namespace quor::tonepanel {
namespace ui = platform::ui;
namespace display = platform::display;

namespace {

// Over every space, never moved between spaces, out of the window cycle, and
// beside full-screen windows.
constexpr unsigned kBadgeCollectionBehavior = ui::kCollectionCanJoinAllSpaces | ui::kCollectionStationary |
                                              ui::kCollectionIgnoresCycle | ui::kCollectionFullScreenAuxiliary;

// The dot's gradient, top left to bottom right: lavender into sky blue.
constexpr ui::Color kDotStartColor = ui::Color::rgb(0.655, 0.545, 0.98);
constexpr ui::Color kDotEndColor = ui::Color::rgb(0.376, 0.647, 0.98);
// A thin light rim and a soft violet glow around the dot.
constexpr double kDotBorderWidth = 0.5;
constexpr ui::Color kDotBorderColor = ui::Color::white(0.35);
constexpr double kGlowOpacity = 0.35;
constexpr double kGlowRadius = 4;
constexpr ui::Color kGlowColor = ui::Color::rgb(0.45, 0.40, 0.95);

// The idle pulse: from full opacity down to this and back, each way this long.
constexpr double kPulseLowOpacity = 0.6;
// A full dim-and-back cycle therefore lasts 2.5 seconds.
constexpr double kPulseDuration = 1.25;
// The click feedback: the dot swells to this scale and back, each way this long.
constexpr double kClickScale = 1.25;
// The swell and its return take 0.16 seconds in all.
constexpr double kClickDuration = 0.08;

// The tooltip: its text, the margin on either side of the text, its corners.
constexpr double kTooltipFontSize = 11;
// The label colour over the HUD material, which always takes the dark appearance.
constexpr ui::Color kTooltipTextColor = ui::Color::white(0.85);
constexpr double kTooltipTextInset = 8;
constexpr double kTooltipCornerRadius = 6;
// The HUD window's material number.
constexpr int kHUDWindowMaterial = 13;
// Kept this far inside the visible frame's right edge; beyond, the tooltip flips to the left.
constexpr double kTooltipEdgeMargin = 4;

}  // namespace

// ---- The panel.

CursorGlyphWindow::CursorGlyphWindow() : Panel({0, 0, kGlyphSize, kGlyphSize}, ui::kWindowStyleNonactivatingPanel) {
    // hidesOnDeactivate stays false so the badge remains while another application is active, and
    // mouse events stay on so the dot can report hover and clicks.
    isFloatingPanel = true;
    level = ui::kStatusWindowLevel;
    isOpaque = false;
    backgroundColor = ui::Color::clear();
    hasShadow = false;
    hidesOnDeactivate = false;
    ignoresMouseEvents = false;
    collectionBehavior = kBadgeCollectionBehavior;
    identifier = "pointer-badge";
}

// ---- The dot.

CursorGlyphView::CursorGlyphView(ui::Rect frame) : View(frame), gradientLayer_(ui::GradientLayer::make()) {
    // The host layer does not clip, so the glow shadow can spread past the 14-point bounds. The
    // gradient sublayer clips itself to the circle.
    setWantsLayer(true);
    layer().masksToBounds = false;

    auto& dot = *gradientLayer_;
    dot.frame = bounds();
    dot.startPoint = {0, 1};
    dot.endPoint = {1, 0};
    dot.colors = {kDotStartColor, kDotEndColor};
    // Half the width makes the square a circle: 14 points gives a radius of 7.
    dot.cornerRadius = bounds().width() / 2;
    dot.masksToBounds = true;
    dot.borderWidth = kDotBorderWidth;
    dot.borderColor = kDotBorderColor;

    // The shadow sits on the host layer with a zero offset, so it shows as an even glow all round
    // rather than a drop shadow.
    layer().shadowOpacity = kGlowOpacity;
    layer().shadowRadius = kGlowRadius;
    layer().shadowOffset = {0, 0};
    layer().shadowColor = kGlowColor;
    layer().addSublayer(gradientLayer_);
    setPulsing(true);
}

void CursorGlyphView::layout() {
    View::layout();
    // Keeps the gradient matched to the view's bounds after a resize, and keeps it round.
    gradientLayer_->frame = bounds();
    gradientLayer_->cornerRadius = bounds().width() / 2;
}

void CursorGlyphView::updateTrackingAreas() {
    View::updateTrackingAreas();
    // The old area is removed before the new one is added, so repeated geometry updates do not
    // pile up areas.
    if (trackingArea_) removeTrackingArea(trackingArea_);
    trackingArea_ = std::make_shared<ui::TrackingArea>(ui::TrackingArea{
        bounds(), ui::kTrackingMouseEnteredAndExited | ui::kTrackingActiveAlways | ui::kTrackingInVisibleRect, this});
    addTrackingArea(trackingArea_);
}

void CursorGlyphView::mouseEntered(const ui::MouseEvent&) {
    // The guard means onHoverChange fires only on a real change of state.
    if (isHovering) return;
    isHovering = true;
    if (onHoverChange) onHoverChange(true);
}

void CursorGlyphView::mouseExited(const ui::MouseEvent&) {
    if (!isHovering) return;
    isHovering = false;
    if (onHoverChange) onHoverChange(false);
}

void CursorGlyphView::mouseDown(const ui::MouseEvent&) {
    // The feedback starts before the callback, so it plays even if onClick hides the badge.
    playClickAnimation();
    if (onClick) onClick();
}

// The point is in superview coordinates, so it is measured from the frame's centre. Example: frame
// at (0,0), 14 wide, centre (7,7). The point (13,13) is about 8.49 away, more than 7, so it
// returns null. The point (10,7) is 3 away and is passed on.
ui::View* CursorGlyphView::hitTest(ui::Point pointInSuperview) {
    const ui::Rect box = frame();
    const double dx = pointInSuperview.x - box.midX();
    const double dy = pointInSuperview.y - box.midY();
    if (std::hypot(dx, dy) > box.width() / 2) return nullptr;
    return View::hitTest(pointInSuperview);
}

void CursorGlyphView::setPulsing(bool on) {
    // Any running pulse is removed first, so turning the pulse on twice never stacks two. Off sets
    // the model opacity to 1 explicitly.
    gradientLayer_->removeAnimation(kGlyphPulseKey);
    if (!on) {
        gradientLayer_->opacity = 1.0;
        return;
    }
    ui::Animation pulse = ui::Animation::basic("opacity", 1.0, kPulseLowOpacity, kPulseDuration);
    pulse.autoreverses = true;
    pulse.repeatCount = ui::kRepeatForever;
    pulse.timingFunction = ui::TimingFunction::easeInEaseOut();
    gradientLayer_->addAnimation(pulse, kGlyphPulseKey);
}

void CursorGlyphView::playClickAnimation() {
    // Scale goes 1 → 1.25 → 1 with ease-out, under a key of its own, so the pulse keeps its
    // animation.
    ui::Animation swell = ui::Animation::basic("transform.scale", 1.0, kClickScale, kClickDuration);
    swell.autoreverses = true;
    swell.timingFunction = ui::TimingFunction::easeOut();
    gradientLayer_->addAnimation(swell, kGlyphClickScaleKey);

    // From what the dot shows now (the pulse may have it dimmed), up to full.
    const double shown = gradientLayer_->presentation()->opacity;
    gradientLayer_->addAnimation(ui::Animation::basic("opacity", shown, 1.0, kClickDuration), kGlyphClickBrightKey);
}

// ---- The tooltip.

std::shared_ptr<ui::Panel> makeTooltipPanel(const std::string& text) {
    auto label = ui::TextField::labelWithString(text);
    label->setFont(ui::Font::systemFont(kTooltipFontSize, ui::FontWeight::Medium));
    label->setTextColor(kTooltipTextColor);
    label->translatesAutoresizingMaskIntoConstraints = false;

    auto container = std::make_shared<ui::View>();
    container->setWantsLayer(true);
    // The container clips to its 6-point corners, so the material behind the text is rounded too.
    container->layer().cornerRadius = kTooltipCornerRadius;
    container->layer().masksToBounds = true;

    auto material = std::make_shared<ui::VisualEffectView>();
    material->material = kHUDWindowMaterial;
    material->blendingMode = ui::VisualEffectView::BlendingMode::BehindWindow;
    material->state = ui::VisualEffectView::State::Active;
    material->translatesAutoresizingMaskIntoConstraints = false;
    container->addSubview(material);
    container->addSubview(label);
    // The material fills the container. The label is centred vertically with 8 points on each
    // side.
    ui::LayoutConstraint::activate({
        material->leadingAnchor().constraintEqualTo(container->leadingAnchor()),
        material->trailingAnchor().constraintEqualTo(container->trailingAnchor()),
        material->topAnchor().constraintEqualTo(container->topAnchor()),
        material->bottomAnchor().constraintEqualTo(container->bottomAnchor()),
        label->centerYAnchor().constraintEqualTo(container->centerYAnchor()),
        label->leadingAnchor().constraintEqualTo(container->leadingAnchor(), kTooltipTextInset),
        label->trailingAnchor().constraintEqualTo(container->trailingAnchor(), -kTooltipTextInset),
    });

    // Example: text 131.2 points wide, rounded up to 132, plus 16, gives 148. The container's
    // frame is set by hand because the panel is created at this size.
    const double width = std::ceil(label->intrinsicContentSize().width) + 2 * kTooltipTextInset;
    container->setFrame({0, 0, width, kGlyphTooltipHeight});

    auto panel = std::make_shared<ui::Panel>(ui::Rect{0, 0, width, kGlyphTooltipHeight},
                                             ui::kWindowStyleNonactivatingPanel);
    panel->isFloatingPanel = true;
    panel->level = ui::kShieldingWindowLevel;
    panel->isOpaque = false;
    panel->backgroundColor = ui::Color::clear();
    // Unlike the badge, the tooltip casts a shadow and ignores the mouse, so it never takes a
    // click meant for what lies below.
    panel->hasShadow = true;
    panel->ignoresMouseEvents = true;
    panel->hidesOnDeactivate = false;
    panel->collectionBehavior = kBadgeCollectionBehavior;
    panel->identifier = "pointer-badge-tooltip";
    panel->setContentView(container);
    return panel;
}

ui::Rect tooltipFrameBesideBadge(const ui::Rect& badgeFrame, ui::Size tooltipSize) {
    // Example: a badge at x 100–114 with midY 207 and a 22-high tooltip gives an origin of (120,
    // 196).
    ui::Rect frame{badgeFrame.maxX() + kGlyphTooltipGap, badgeFrame.midY() - tooltipSize.height / 2,
                   tooltipSize.width, tooltipSize.height};
    const display::Screen* screen = display::Screen::screenContaining(badgeFrame.origin);
    // With no screen at all, the right-hand frame is returned unchecked.
    if (!screen) screen = display::Screen::mainScreen();
    if (!screen) return frame;
    // Example: visible maxX 1440 gives a limit of 1436. A badge at 1286–1300 and a 148-wide
    // tooltip put its right edge at 1306+148=1454, which is past the limit. The tooltip moves to x
    // = 1286−148−6 = 1132.
    if (frame.minX() + tooltipSize.width > screen->visibleFrame.maxX() - kTooltipEdgeMargin) {
        frame.origin.x = badgeFrame.minX() - tooltipSize.width - kGlyphTooltipGap;
    }
    return frame;
}

}  // namespace quor::tonepanel
