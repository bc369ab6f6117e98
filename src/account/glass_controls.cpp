/*
 * Builds the layer-backed controls of the settings panel and sign-in window and turns their
 * pointer events into owner callbacks. Each control keeps its state in a private field and
 * computes the layer frames for that state in a frame helper. Those frames are written directly in
 * the constructor, in layout and by the unanimated setters, and through the layer's keyed setter
 * when animated. The glass buttons share GlassButtonBase, which swaps between two background
 * colours through a single hover tracking area and plays a scale pulse before calling onClick. The
 * two free functions hold that hover and press behaviour, which the sign-in button also reuses.
 */
#include "account/glass_controls.hpp"

#include "platform/ui/animation.hpp"
#include "platform/ui/image.hpp"

#include <algorithm>
#include <cmath>

namespace quor::account {

namespace {

// Shared look of the glass buttons.
constexpr double kButtonBorderAlpha = 0.10;
// Both glass buttons rest at this white alpha; they differ only in hover alpha, corner radius and
// press scale.
constexpr double kButtonBaseAlpha = 0.06;
constexpr double kGlassButtonHoverAlpha = 0.12;
constexpr double kIconButtonHoverAlpha = 0.14;
constexpr double kGlassButtonCornerRadius = 9;
// The title button shrinks to 97% on press, and the round icon button to 90%.
constexpr double kGlassButtonPressScale = 0.97;
constexpr double kIconButtonPressScale = 0.9;
constexpr double kGlassButtonSymbolSize = 12;
constexpr double kGlassButtonTitleSize = 12.5;
constexpr double kGlassButtonSpacing = 7;

// The glow ellipse, relative to the card's size.
constexpr double kGlowWidthFactor = 1.5;
// Used by GlowCard::layout: for a centred glowAt, the ellipse overhangs the card on every side,
// and the card's mask cuts it off.
constexpr double kGlowHeightFactor = 2.2;

// The pause pill.
constexpr double kPillCornerRadius = 9;
constexpr double kIndicatorCornerRadius = 7;
constexpr double kPillLabelSize = 12;
constexpr const char* kPillSelectedLabelHex = "15181E";

// The toggle.
constexpr double kToggleCornerRadius = 13.5;
constexpr double kKnobCornerRadius = 10.5;

}  // namespace

// ---- Shared button behaviour

void hoverTrackingArea(ui::View& view) {
    // The loop runs over a copy of the area list, so removing areas does not disturb it. Clearing
    // first keeps repeated updateTrackingAreas calls from stacking duplicate areas, so each enter
    // and exit is reported once.
    const auto areas = view.trackingAreas();
    for (const auto& a : areas) view.removeTrackingArea(a);
    auto area = std::make_shared<ui::TrackingArea>();
    area->rect = view.bounds();
    area->options = ui::kTrackingMouseEnteredAndExited | ui::kTrackingActiveInActiveApp | ui::kTrackingInVisibleRect;
    area->owner = &view;
    view.addTrackingArea(area);
}

void playPressFeedback(ui::View& view, double pressScale) {
    // Runs from scale 1 down to pressScale; autoreverse plays it back to 1 afterwards.
    ui::Animation press = ui::Animation::basic("transform.scale", 1.0, pressScale, kPressDuration);
    press.autoreverses = true;
    // The key is fixed, so every press of the same view uses one animation slot.
    view.layer().addAnimation(press, kPressAnimationKey);
}

// ---- GlowCard

GlowCard::GlowCard(ui::Color fill, ui::Color border, std::optional<ui::Color> glow, ui::Point glowAt,
                   double cornerRadius)
    : View(ui::Rect{}), glowAt_(glowAt) {
    // The card starts with an empty frame because its owner sizes it by constraints.
    translatesAutoresizingMaskIntoConstraints = false;
    setWantsLayer(true);
    layer().cornerRadius = cornerRadius;
    layer().backgroundColor = fill;
    layer().borderWidth = 1;
    layer().borderColor = border;
    // Masking clips the oversized glow at the rounded border.
    layer().masksToBounds = true;
    // Without a glow colour the gradient layer stays detached, and hasGlow reads exactly that.
    if (glow) {
        glowLayer_->type = ui::GradientLayer::Type::Radial;
        // Full glow colour at the centre fades to the same colour at zero alpha at the rim.
        glowLayer_->colors = {*glow, glow->withAlpha(0)};
        glowLayer_->locations = {0, 1};
        // Index 0 puts the glow beneath every other sublayer, so the owner's content draws over
        // it.
        layer().insertSublayer(glowLayer_, 0);
    }
}

void GlowCard::layout() {
    View::layout();
    const double w = bounds().width(), h = bounds().height();
    // Example: a 300×100 card with glowAt (0.5, 0.5) gives x = 150 − 225 = −75 and y = 50 − 110 =
    // −60, a size of 450×220, centred on (150, 50). This is recomputed on every layout so the glow
    // follows resizing.
    glowLayer_->frame = ui::Rect(w * glowAt_.x - kGlowWidthFactor / 2 * w, h * glowAt_.y - kGlowHeightFactor / 2 * h,
                                 kGlowWidthFactor * w, kGlowHeightFactor * h);
    // The radial gradient starts at the layer's centre and ends at (1, 1), so it spreads across
    // the ellipse frame.
    glowLayer_->startPoint = {0.5, 0.5};
    glowLayer_->endPoint = {1, 1};
}

// ---- GlassProgressBar

GlassProgressBar::GlassProgressBar(ui::Rect frame) : View(frame) {
    setWantsLayer(true);
    track_->backgroundColor = ui::Color::white(0.08);
    fill_->colors = {SettingsPalette::accentOrangeLight(), SettingsPalette::accentOrange()};
    fill_->startPoint = {0, 0.5};
    fill_->endPoint = {1, 0.5};
    // The fill grows from its left end.
    fill_->anchorPoint = {0, 0.5};
    // A shadow in the accent colour with zero offset acts as a glow around the fill.
    fill_->shadowColor = SettingsPalette::accentOrange();
    fill_->shadowOpacity = 0.55;
    fill_->shadowRadius = 5;
    fill_->shadowOffset = {0, 0};
    // The track is added before the fill, so the fill draws on top of it.
    layer().addSublayer(track_);
    layer().addSublayer(fill_);
}

double GlassProgressBar::fillWidth() const {
    const double h = bounds().height();
    // The floor at the height keeps the fill at least a circle. On a 200×6 bar, fraction 0.02
    // gives 4, which is raised to 6; fraction 0.5 gives 100.
    return std::max(h, bounds().width() * fraction_);
}

void GlassProgressBar::layout() {
    View::layout();
    const double h = bounds().height();
    track_->frame = bounds();
    // Half the height as the radius fully rounds the ends of both track and fill.
    track_->cornerRadius = h / 2;
    fill_->cornerRadius = h / 2;
    fill_->frame = ui::Rect(0, 0, fillWidth(), h);
}

void GlassProgressBar::setFraction(double value, bool animated) {
    // Examples: 1.4 stores 1, −0.2 stores 0, and NaN stores 0.
    fraction_ = std::isnan(value) ? 0 : std::max(0.0, std::min(value, 1.0));
    const double width = fillWidth();
    // The final frame is written first, so the layer rests at the new width when the animation
    // ends. A non-animated call needs nothing more.
    fill_->frame = ui::Rect(0, 0, width, bounds().height());
    if (!animated) return;
    // Every animated update restarts from zero width, not from the previous width, and grows from
    // the left anchor.
    ui::Animation grow = ui::Animation::basic("bounds.size.width", 0.0, width, kGrowDuration);
    grow.timingFunction = ui::TimingFunction::easeOut();
    fill_->addAnimation(grow, kGrowAnimationKey);
}

// ---- PauseTogglePill

PauseTogglePill::PauseTogglePill(ui::Rect frame) : View(frame) {
    translatesAutoresizingMaskIntoConstraints = false;
    setWantsLayer(true);
    layer().cornerRadius = kPillCornerRadius;
    layer().backgroundColor = ui::Color::black(0.28);
    layer().borderWidth = 1;
    layer().borderColor = ui::Color::white(0.07);
    ui::LayoutConstraint::activate(
        {widthAnchor().constraintEqualToConstant(kWidth), heightAnchor().constraintEqualToConstant(kHeight)});

    // The near-white indicator sits on the dark pill and is added before the label subviews.
    indicator_->backgroundColor = ui::Color::white(0.92);
    indicator_->cornerRadius = kIndicatorCornerRadius;
    layer().addSublayer(indicator_);

    auto makeLabel = [](const char* title) {
        auto label = ui::TextField::labelWithString(title);
        label->setFont(ui::Font::systemFont(kPillLabelSize, ui::FontWeight::Semibold));
        label->alignment = ui::TextAlignment::Center;
        label->translatesAutoresizingMaskIntoConstraints = false;
        return label;
    };
    activeLabel_ = makeLabel("Active");
    pausedLabel_ = makeLabel("Paused");
    addSubview(activeLabel_);
    addSubview(pausedLabel_);
    // Each label fills exactly one half of the pill, centred vertically, matching the halves that
    // mouseDown tests.
    ui::LayoutConstraint::activate({
        activeLabel_->leadingAnchor().constraintEqualTo(leadingAnchor()),
        activeLabel_->widthAnchor().constraintEqualTo(widthAnchor(), 0.5, 0),
        activeLabel_->centerYAnchor().constraintEqualTo(centerYAnchor()),
        pausedLabel_->trailingAnchor().constraintEqualTo(trailingAnchor()),
        pausedLabel_->widthAnchor().constraintEqualTo(widthAnchor(), 0.5, 0),
        pausedLabel_->centerYAnchor().constraintEqualTo(centerYAnchor()),
    });
    applyLabelColors();
}

ui::Rect PauseTogglePill::indicatorFrame() const {
    const double w = bounds().width(), h = bounds().height();
    // For a 150×30 pill with kPad 3, Active gives (3, 3, 72, 24) and Paused gives (75, 3, 72, 24).
    // Each sits 3 in from the outer edge of its half.
    return ui::Rect(paused_ ? w / 2 : kPad, kPad, w / 2 - kPad, h - 2 * kPad);
}

void PauseTogglePill::applyLabelColors() {
    // Both labels are recoloured on every change: the selected one takes the fixed hex colour and
    // the other takes textSecondary.
    const ui::Color selected = colorFromHex(kPillSelectedLabelHex, 1);
    activeLabel_->setTextColor(paused_ ? SettingsPalette::textSecondary() : selected);
    pausedLabel_->setTextColor(paused_ ? selected : SettingsPalette::textSecondary());
}

void PauseTogglePill::placeIndicator(bool animated) {
    // The keyed setter is the animated path; the direct write is the unanimated one that layout
    // uses.
    if (animated) indicator_->set("frame", indicatorFrame());
    else indicator_->frame = indicatorFrame();
}

void PauseTogglePill::layout() {
    View::layout();
    // Layout never animates, and it recomputes from the new size so the indicator stays on its
    // half.
    placeIndicator(false);
}

void PauseTogglePill::setPaused(bool paused, bool animated) {
    paused_ = paused;
    applyLabelColors();
    placeIndicator(animated);
}

void PauseTogglePill::mouseDown(const ui::MouseEvent& e) {
    const ui::Point p = convertPointFromView(e.locationInWindow, nullptr);
    // Only points strictly right of the middle count as Paused: on a 150-wide pill, x = 75 is
    // Active and 75.5 is Paused. The Paused half never changes the state here.
    if (p.x > bounds().width() / 2) {
        if (onPauseTapped) onPauseTapped(e);
        return;
    }
    // Switches to Active only when paused, but onActivate fires either way.
    if (paused_) setPaused(false, true);
    if (onActivate) onActivate();
}

// ---- QuorToggle

QuorToggle::QuorToggle(ui::Rect frame) : View(frame) {
    translatesAutoresizingMaskIntoConstraints = false;
    setWantsLayer(true);
    layer().cornerRadius = kToggleCornerRadius;
    layer().backgroundColor = ui::Color::white(0.13);
    layer().borderWidth = 1;
    layer().borderColor = ui::Color::white(0.06);
    ui::LayoutConstraint::activate(
        {widthAnchor().constraintEqualToConstant(kWidth), heightAnchor().constraintEqualToConstant(kHeight)});

    fill_->cornerRadius = kToggleCornerRadius;
    fill_->backgroundColor = SettingsPalette::accentOrange();
    fill_->shadowColor = SettingsPalette::accentOrange();
    fill_->shadowOpacity = 0.5;
    fill_->shadowRadius = 5;
    fill_->shadowOffset = {0, 0};
    // The fill starts hidden, matching the initial off state.
    fill_->opacity = 0;
    layer().addSublayer(fill_);

    knob_->backgroundColor = ui::Color::white();
    knob_->cornerRadius = kKnobCornerRadius;
    knob_->shadowColor = ui::Color::black();
    knob_->shadowOpacity = 0.4;
    knob_->shadowRadius = 2;
    knob_->shadowOffset = {0, -1};
    // The knob is added after the fill, so it sits above it.
    layer().addSublayer(knob_);
}

ui::Rect QuorToggle::knobFrame() const {
    // On a 46-wide toggle the knob sits at x = 46 − 21 − 2.5 = 22.5 when on and 2.5 when off, with
    // y = 2.5 either way.
    const double x = isOn_ ? bounds().width() - kKnobSize - kKnobInset : kKnobInset;
    return ui::Rect(x, kKnobInset, kKnobSize, kKnobSize);
}

void QuorToggle::layoutKnob(bool animated) {
    if (animated) {
        knob_->set("frame", knobFrame());
        // On the animated path the fill fades in or out as the knob slides.
        fill_->set("opacity", isOn_ ? 1.0 : 0.0);
    } else {
        knob_->frame = knobFrame();
        fill_->opacity = isOn_ ? 1 : 0;
    }
}

void QuorToggle::setIsOn(bool on) {
    isOn_ = on;
    layoutKnob(false);
}

void QuorToggle::layout() {
    View::layout();
    // The fill covers the whole toggle with the toggle's own corner radius, so it follows the
    // outline.
    fill_->frame = bounds();
    layoutKnob(false);
}

void QuorToggle::mouseDown(const ui::MouseEvent&) {
    // The state is flipped and placed first, then the animated path runs for the new state, and
    // onChange receives the new value last.
    setIsOn(!isOn_);
    layoutKnob(true);
    if (onChange) onChange(isOn_);
}

// ---- Glass buttons

GlassButtonBase::GlassButtonBase(ui::Color base, ui::Color hover, double cornerRadius, double pressScale)
    : View(ui::Rect{}), base_(base), hover_(hover), pressScale_(pressScale) {
    translatesAutoresizingMaskIntoConstraints = false;
    setWantsLayer(true);
    layer().cornerRadius = cornerRadius;
    layer().backgroundColor = base_;
    layer().borderWidth = 1;
    layer().borderColor = ui::Color::white(kButtonBorderAlpha);
}

std::shared_ptr<ui::ImageView> GlassButtonBase::symbolView(const std::string& symbolName, double pointSize,
                                                           ui::FontWeight weight) {
    // A null image means the system lacks the symbol. The caller then gets nullptr and must leave
    // the icon out, as both subclasses do.
    auto symbol = ui::Image::systemSymbol(symbolName, "");
    if (!symbol) return nullptr;
    ui::SymbolConfiguration config;
    config.pointSize = pointSize;
    config.weight = weight;
    auto view = ui::ImageView::withImage(symbol->withSymbolConfiguration(config));
    view->contentTintColor = SettingsPalette::textSecondary();
    view->translatesAutoresizingMaskIntoConstraints = false;
    return view;
}

// Rebuilds the single hover area for the current bounds whenever tracking areas are refreshed.
void GlassButtonBase::updateTrackingAreas() { hoverTrackingArea(*this); }

void GlassButtonBase::mouseEntered(const ui::MouseEvent&) { layer().backgroundColor = hover_; }

void GlassButtonBase::mouseExited(const ui::MouseEvent&) { layer().backgroundColor = base_; }

void GlassButtonBase::mouseDown(const ui::MouseEvent&) {
    // The feedback starts before onClick runs, and onClick may be unset.
    playPressFeedback(*this, pressScale_);
    if (onClick) onClick();
}

GlassButton::GlassButton(const std::string& title, const std::string& symbolName)
    : GlassButtonBase(ui::Color::white(kButtonBaseAlpha), ui::Color::white(kGlassButtonHoverAlpha),
                      kGlassButtonCornerRadius, kGlassButtonPressScale) {
    icon_ = symbolView(symbolName, kGlassButtonSymbolSize, ui::FontWeight::Regular);
    titleLabel_ = ui::TextField::labelWithString("");
    titleLabel_->setFont(ui::Font::systemFont(kGlassButtonTitleSize, ui::FontWeight::Medium));
    titleLabel_->setTextColor(SettingsPalette::textPrimary());
    titleLabel_->setStringValue(title);

    std::vector<std::shared_ptr<ui::View>> content;
    // With no symbol, the title stands alone in the row.
    if (icon_) content.push_back(icon_);
    content.push_back(titleLabel_);
    auto row = ui::StackView::withViews(content, ui::StackView::Orientation::Horizontal);
    row->spacing = kGlassButtonSpacing;
    row->alignment = ui::StackView::Alignment::CenterY;
    row->translatesAutoresizingMaskIntoConstraints = false;
    addSubview(row);
    // Only the height is fixed and the row centred; the owner's constraints set the width.
    ui::LayoutConstraint::activate({
        heightAnchor().constraintEqualToConstant(kHeight),
        row->centerXAnchor().constraintEqualTo(centerXAnchor()),
        row->centerYAnchor().constraintEqualTo(centerYAnchor()),
    });
}

PanelIconButton::PanelIconButton(const std::string& symbolName, double pointSize)
    : GlassButtonBase(ui::Color::white(kButtonBaseAlpha), ui::Color::white(kIconButtonHoverAlpha), kDiameter / 2,
                      kIconButtonPressScale) {
    icon_ = symbolView(symbolName, pointSize, ui::FontWeight::Semibold);
    std::vector<std::shared_ptr<ui::LayoutConstraint>> constraints = {
        widthAnchor().constraintEqualToConstant(kDiameter),
        heightAnchor().constraintEqualToConstant(kDiameter),
    };
    // Without a symbol the button stays an empty circle that can still be clicked.
    if (icon_) {
        addSubview(icon_);
        constraints.push_back(icon_->centerXAnchor().constraintEqualTo(centerXAnchor()));
        constraints.push_back(icon_->centerYAnchor().constraintEqualTo(centerYAnchor()));
    }
    ui::LayoutConstraint::activate(constraints);
}

}  // namespace quor::account
