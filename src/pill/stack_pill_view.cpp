/*
 * Builds and drives the pill's on-screen view: a layer-backed view holding three shadow layers, an
 * accept ring and glow layers behind a cornered container, which stacks the blurred background,
 * the tint gradient, the one-line body label, the icon, the stream caret, the keycap and the
 * status line. setPillState is the hub: each change of state (streaming, complete, accepted)
 * updates the keycap, caret, glow, line breaking and the rendered text. Body text is drawn
 * trimmed, with changed words set in the highlight font once complete. The placeholder dots and
 * the status dots run on repeating main-loop timers that hold the view weakly. Only clicks inside
 * the container reach onClicked.
 */
#include "pill/stack_pill_view.hpp"

#include "pill/pill_metrics.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/ui/image.hpp"

#include <algorithm>

namespace quor::pill {
namespace {

namespace ui = platform::ui;
namespace text = platform::foundation::text;
using platform::foundation::seconds;

// The star icon: a small cluster of stars.
constexpr const char* kStarSymbolName = "sparkles";
constexpr const char* kStarDescription = "Quor";
constexpr double kStarPointSize = 12;
// The star inline in the placeholder text, set a little below the baseline.
const ui::Rect kPlaceholderStarBounds{0, -1.5, 15, 13};
// Two spaces, set in the body font, separate the inline star from the placeholder words.
constexpr const char* kPlaceholderStarGap = "  ";

// The placeholder's and the status line's dots move this often.
constexpr auto kDotsInterval = seconds(0.4);
// Dot counts run 0 to 3: each tick adds one modulo 4, so a count at kFullDots (3) goes back to 0.
constexpr int kDotCycle = 4;  // 0 to 3 dots
constexpr int kFullDots = 3;

// Other pills dim their keycap while text streams.
constexpr double kStreamingKeycapAlpha = 0.45;
// The same duration serves both the dimming while streaming and the return to full alpha on
// completion.
constexpr double kKeycapAlphaDuration = 0.14;

// A negative count gives an empty string; dots(2) gives "..".
std::string dots(int n) { return std::string(static_cast<std::size_t>(std::max(0, n)), '.'); }

// Turns off autoresizing translation because the views are placed by constraints, and masks to
// bounds so the blur and tint are clipped to the continuous capsule corners.
void makeCornered(ui::View& v) {
    v.setWantsLayer(true);
    v.translatesAutoresizingMaskIntoConstraints = false;
    v.layer().cornerCurve = ui::CornerCurve::Continuous;
    v.layer().cornerRadius = metrics::kCapsuleCornerRadius;
    v.layer().masksToBounds = true;
}

// Strips border, bezel and background and blocks editing and selection, so the label draws as bare
// text over the tint.
void makePlainLabel(ui::TextField& label) {
    label.drawsBackground = false;
    label.isBordered = false;
    label.isBezeled = false;
    label.isEditable = false;
    label.isSelectable = false;
}

}  // namespace

// Any mode other than card is named "capsule".
std::string_view layoutModeName(StackPillView::LayoutMode mode) {
    return mode == StackPillView::LayoutMode::card ? "card" : "capsule";
}

std::string_view pillStateName(StackPillView::PillState state) {
    switch (state) {
        case StackPillView::PillState::streaming: return "streaming";
        case StackPillView::PillState::complete: return "complete";
        case StackPillView::PillState::accepted: return "accepted";
    }
    // Reached only with a value outside the enumerators; such a value is named "complete".
    return "complete";
}

// Owning the view through a shared pointer is what lets weakSelf, and with it the timer closures,
// find the view later.
std::shared_ptr<StackPillView> StackPillView::make(Rect frame) { return std::make_shared<StackPillView>(frame); }

StackPillView::StackPillView(Rect frame)
    : View(frame),
      pillContainer_(std::make_shared<View>()),
      blurView_(std::make_shared<VisualEffectView>()),
      tintView_(std::make_shared<View>()),
      innerStrokeLayer_(Layer::make()),
      tintGradientLayer_(GradientLayer::make()),
      iconView_(std::make_shared<ImageView>()),
      bodyLabel_(TextField::labelWithString(" ")),
      streamCaretView_(std::make_shared<View>()),
      keycap_(std::make_shared<KeycapView>()),
      statusLabel_(TextField::labelWithString("")),
      acceptRingLayer_(Layer::make()),
      ambientGlowLayer_(Layer::make()),
      glowBloomLayer_(Layer::make()),
      glowRingLayer_(Layer::make()),
      glowRingMask_(ShapeLayer::make()),
      glowSpinLayer_(GradientLayer::make()),
      shadow1Layer_(Layer::make()),
      shadow2Layer_(Layer::make()),
      shadow3Layer_(Layer::make()) {
    setWantsLayer(true);
    // Sublayers are not clipped to the view, so the shadows, the accept ring and the glow can
    // reach past the pill container into the outer margin.
    layer().masksToBounds = false;

    // Back to front: the shadow casters, the accept ring, the halo and the glow, then the pill.
    for (const auto& shadow : {shadow3Layer_, shadow2Layer_, shadow1Layer_}) {
        shadow->shadowColor = ui::Color::black();
        layer().addSublayer(shadow);
    }
    layer().addSublayer(acceptRingLayer_);
    acceptRingLayer_->cornerCurve = ui::CornerCurve::Continuous;
    // The accept ring starts invisible; the accept animation is what reveals it.
    acceptRingLayer_->opacity = 0;
    buildGlowLayers();

    makeCornered(*pillContainer_);
    makeCornered(*blurView_);
    makeCornered(*tintView_);
    // The container draws a 1-point outer border whose colour applyTheme sets from the theme.
    pillContainer_->layer().borderWidth = 1;
    addSubview(pillContainer_);
    // BehindWindow blending blurs whatever lies under the panel on screen, not the content of this
    // window.
    blurView_->blendingMode = VisualEffectView::BlendingMode::BehindWindow;
    blurView_->state = VisualEffectView::State::Active;
    pillContainer_->addSubview(blurView_);
    blurView_->addSubview(tintView_);

    tintGradientLayer_->startPoint = pillTintGradient().startPoint;
    tintGradientLayer_->endPoint = pillTintGradient().endPoint;
    tintGradientLayer_->cornerCurve = ui::CornerCurve::Continuous;
    tintView_->layer().addSublayer(tintGradientLayer_);
    innerStrokeLayer_->borderWidth = 0.5;
    innerStrokeLayer_->cornerCurve = ui::CornerCurve::Continuous;
    tintView_->layer().addSublayer(innerStrokeLayer_);

    // The body is always a single line, cut off at its end with a truncation mark when it does not
    // fit.
    bodyLabel_->lineBreakMode = ui::LineBreakMode::TruncatingTail;
    bodyLabel_->maximumNumberOfLines = 1;
    bodyLabel_->truncatesLastVisibleLine = true;
    makePlainLabel(*bodyLabel_);
    pillContainer_->addSubview(bodyLabel_);

    iconView_->imageScaling = ui::ImageScaling::ProportionallyDown;
    iconView_->setHidden(true);
    pillContainer_->addSubview(iconView_);
    streamCaretView_->setWantsLayer(true);
    streamCaretView_->layer().cornerRadius = metrics::kCaretCornerRadius;
    // The caret starts transparent; updateCaretForState decides when it shows.
    streamCaretView_->layer().opacity = 0;
    pillContainer_->addSubview(streamCaretView_);
    pillContainer_->addSubview(keycap_);

    makePlainLabel(*statusLabel_);
    statusLabel_->alignment = ui::TextAlignment::Left;
    statusLabel_->maximumNumberOfLines = 1;
    statusLabel_->lineBreakMode = ui::LineBreakMode::Clipping;
    statusLabel_->setHidden(true);
    pillContainer_->addSubview(statusLabel_);

    // The height constraint is kept in a member so the layout pass can later change the pill's
    // height, as when it becomes a card.
    pillHeightConstraint_ = pillContainer_->heightAnchor().constraintEqualToConstant(metrics::kCapsuleHeight);
    const double m = metrics::kOuterMargin;
    // The container is inset by the outer margin on every side, leaving room for shadows and glow,
    // while the blur and tint views fill the container exactly.
    LayoutConstraint::activate({
        pillHeightConstraint_,
        pillContainer_->topAnchor().constraintEqualTo(topAnchor(), m),
        pillContainer_->leadingAnchor().constraintEqualTo(leadingAnchor(), m),
        pillContainer_->trailingAnchor().constraintEqualTo(trailingAnchor(), -m),
        pillContainer_->bottomAnchor().constraintEqualTo(bottomAnchor(), -m),
        blurView_->topAnchor().constraintEqualTo(pillContainer_->topAnchor()),
        blurView_->bottomAnchor().constraintEqualTo(pillContainer_->bottomAnchor()),
        blurView_->leadingAnchor().constraintEqualTo(pillContainer_->leadingAnchor()),
        blurView_->trailingAnchor().constraintEqualTo(pillContainer_->trailingAnchor()),
        tintView_->topAnchor().constraintEqualTo(blurView_->topAnchor()),
        tintView_->bottomAnchor().constraintEqualTo(blurView_->bottomAnchor()),
        tintView_->leadingAnchor().constraintEqualTo(blurView_->leadingAnchor()),
        tintView_->trailingAnchor().constraintEqualTo(blurView_->trailingAnchor()),
    });

    // Order matters: the theme sets colours first, then setPillState(complete) runs while
    // constructing_ is still true, so no glow is applied during construction; glow application
    // starts only once constructing_ is cleared.
    applyTheme(Theme::standard());
    setPillState(PillState::complete);
    measurePillLayout();
    constructing_ = false;
}

StackPillView::~StackPillView() {
    // The timer closures hold the view weakly, so invalidation here only stops further firing.
    if (placeholderTimer_) placeholderTimer_->invalidate();
    if (statusTimer_) statusTimer_->invalidate();
}

// During construction no shared pointer owns the view yet, so this yields an empty weak pointer
// and any timer closure made with it does nothing.
std::weak_ptr<StackPillView> StackPillView::weakSelf() {
    // Empty while the view is not yet owned (during construction).
    return std::static_pointer_cast<StackPillView>(weak_from_this().lock());
}

const Layer& StackPillView::shadowLayer(int index) const {
    // Index 1 or 2 selects that layer; any other index gives shadow3.
    return index == 1 ? *shadow1Layer_ : index == 2 ? *shadow2Layer_ : *shadow3Layer_;
}

// ---- Theme and icon

void StackPillView::applyTheme(const Theme& theme) {
    currentTheme_ = theme;
    // The blur's appearance is dark for every theme; only its material comes from the theme.
    blurView_->appearance = "darkAqua";
    blurView_->material = theme.material;
    // The tint view's own background stays clear: its colour comes from the gradient sublayer.
    tintView_->layer().backgroundColor = ui::Color::clear();
    const TintGradient& tint = pillTintGradient();
    tintGradientLayer_->colors.assign(tint.colors.begin(), tint.colors.end());
    tintGradientLayer_->locations.assign(tint.locations.begin(), tint.locations.end());
    pillContainer_->layer().borderColor = theme.outerBorder;
    innerStrokeLayer_->borderColor = theme.innerStroke;

    // Pairs each shadow layer with its theme offset, radius and opacity so one loop sets all
    // three.
    const struct {
        Layer& layer;
        ui::Size offset;
        double radius;
        double opacity;
    } shadows[] = {
        {*shadow1Layer_, theme.shadow1Offset, theme.shadow1Radius, theme.shadow1Opacity},
        {*shadow2Layer_, theme.shadow2Offset, theme.shadow2Radius, theme.shadow2Opacity},
        {*shadow3Layer_, theme.shadow3Offset, theme.shadow3Radius, theme.shadow3Opacity},
    };
    for (const auto& s : shadows) {
        s.layer.shadowOffset = s.offset;
        s.layer.shadowRadius = s.radius;
        s.layer.shadowOpacity = s.opacity;
    }

    acceptRingLayer_->backgroundColor = theme.acceptedTint;
    streamCaretView_->layer().backgroundColor = theme.accent;
    ambientGlowLayer_->shadowColor = theme.accent;

    // The icon, keycap, status line and body text are redrawn last so they pick up the new accent
    // and ink colours.
    updateIcon();
    keycap_->applyTheme(theme);
    updateStatusLine();
    renderBodyText();
}

std::shared_ptr<ui::Image> StackPillView::configuredStar() const {
    // Returns null when the symbol cannot be loaded; if applying the size, weight and accent
    // palette fails, the unconfigured star is used instead.
    auto star = ui::Image::systemSymbol(kStarSymbolName, kStarDescription);
    if (!star) return nullptr;
    ui::SymbolConfiguration config;
    config.pointSize = kStarPointSize;
    config.weight = ui::FontWeight::Medium;
    config.paletteColors = {currentTheme_.accent};
    auto configured = star->withSymbolConfiguration(config);
    return configured ? configured : star;
}

void StackPillView::updateIcon() {
    // Without a star image the icon keeps whatever image it already had.
    if (auto star = configuredStar()) iconView_->image = star;
}

// ---- State

void StackPillView::setPillState(PillState state) {
    // The previous state is kept so that only a streaming-to-complete change makes a reply keycap
    // pop.
    const PillState old = pillState_;
    pillState_ = state;
    // The accepted state plays the accept animation and leaves the keycap untouched.
    if (state == PillState::accepted) {
        playAcceptAnimation();
    } else {
        updateKeycapForState(state == PillState::complete && old == PillState::streaming);
        if (state == PillState::complete) logPillMeasure();
    }
    updateCaretForState();
    if (!constructing_) applyGlowForState();
    // Complete ends in a full re-measure; streaming and accepted instead reapply the label's line
    // breaking and redraw the text here.
    if (state == PillState::complete) {
        measurePillLayout();
        return;
    }
    applyBodyLabelLineBreak();
    renderBodyText();
}

void StackPillView::updateKeycapForState(bool pop) {
    auto animateKeycapAlpha = [this](double alpha) {
        ui::AnimationContext::runAnimationGroup([&](ui::AnimationContext& context) {
            context.duration = kKeycapAlphaDuration;
            context.timingFunction = ui::TimingFunction::easeInEaseOut();
            keycap_->animator().setAlphaValue(alpha);
        });
    };
    switch (pillState_) {
        case PillState::streaming:
            // A rewrite pill only dims its keycap to 0.45 while streaming; a reply pill shows a
            // busy pulse and a "Drafting" status whose dots start at three and tick on a timer.
            if (!isReplyPill) {
                animateKeycapAlpha(kStreamingKeycapAlpha);
                return;
            }
            keycap_->setReplyArmed(false);
            keycap_->setBusyPulse(true);
            statusMode_ = StatusMode::drafting;
            statusDots_ = kFullDots;
            startStatusTimer();
            updateStatusLine();
            setNeedsLayout();
            return;
        case PillState::complete:
            if (!isReplyPill) {
                animateKeycapAlpha(1.0);
                return;
            }
            keycap_->setBusyPulse(false);
            keycap_->setReplyArmed(true);
            // The arm pop plays only on the streaming-to-complete change passed in by
            // setPillState.
            if (pop) keycap_->playArmPop();
            statusMode_ = StatusMode::ready;
            stopStatusTimer();
            updateStatusLine();
            setNeedsLayout();
            return;
        case PillState::accepted:
            return;
    }
}

// ---- Text

void StackPillView::setBodyText(const std::string& newText) {
    // Leaving the placeholder stops its dots timer so it no longer redraws over the new text.
    if (isShowingPlaceholder_) stopPlaceholderTimer();
    isShowingPlaceholder_ = false;
    bodyText_ = newText;
    measurePillLayout();
}

void StackPillView::showPlaceholder() {
    isShowingPlaceholder_ = true;
    // The placeholder starts with three dots; at one tick every 0.4 seconds it then shows 0, 1, 2
    // and 3 dots again.
    bodyText_ = placeholderBase + dots(kFullDots);
    placeholderDots_ = kFullDots;
    measurePillLayout();
    // Any earlier timer is stopped first, so repeated calls leave exactly one ticking timer.
    stopPlaceholderTimer();
    std::weak_ptr<StackPillView> weak = weakSelf();
    placeholderTimer_ = platform::foundation::mainLoop().scheduleTimer(kDotsInterval, true, [weak](auto&) {
        auto self = weak.lock();
        // The guard makes ticks harmless once the view is gone or real text has replaced the
        // placeholder.
        if (!self || !self->isShowingPlaceholder_) return;
        self->placeholderDots_ = (self->placeholderDots_ + 1) % kDotCycle;
        self->renderBodyText();
    });
}

void StackPillView::stopPlaceholderTimer() {
    if (placeholderTimer_) placeholderTimer_->invalidate();
    placeholderTimer_.reset();
}

std::string StackPillView::shownText() const {
    // Line breaks around the words would be drawn as empty lines (the whole
    // of a one-line capsule): the pill shows the words alone. What Tab writes
    // is still the text as received.
    const std::string words = text::trimming(bodyText_, text::CharacterSet::whitespacesAndNewlines());
    // Whitespace-only text shows a single space so the label never becomes empty; "\n hi \n" shows
    // "hi".
    return words.empty() ? " " : words;
}

AttributedString StackPillView::bodyString(const std::string& value, std::optional<ui::Color> ink, bool card,
                                           const std::vector<UTF16Range>& changed, bool accent) const {
    ui::TextAttributes plain;
    plain.font = metrics::bodyFont();
    plain.foregroundColor = ink;
    plain.kern = metrics::kBodyKern;
    if (card) plain.paragraphStyle = metrics::cardParagraphStyle();
    // With no changed ranges the whole text is one plain run.
    if (changed.empty()) return AttributedString(value, plain);
    ui::TextAttributes set = plain;
    set.font = metrics::highlightFont();
    // Changed words always take the highlight font and, when accent is set, also the theme's
    // accent colour.
    if (accent) set.foregroundColor = currentTheme_.accent;
    // One pass over the text's UTF-16 units: the ranges are in order and never overlap.
    const std::u16string units = text::toUTF16(value);
    AttributedString out;
    std::size_t at = 0;
    for (const auto& range : changed) {
        // A range starting before the end of the previous one is skipped rather than drawn twice.
        if (range.location < at) continue;
        // Alternates plain and highlighted runs: for "ab cd" and the range {3, 2} this appends "ab
        // " plain, then "cd" highlighted, then an empty plain remainder.
        out.append(text::toUTF8(std::u16string_view(units).substr(at, range.location - at)), plain);
        out.append(text::toUTF8(std::u16string_view(units).substr(range.location, range.length)), set);
        at = range.end();
    }
    out.append(text::toUTF8(std::u16string_view(units).substr(at)), plain);
    return out;
}

std::vector<UTF16Range> StackPillView::changedWordHighlight(const std::string& value) const {
    // Highlighting needs a complete pill, a non-empty original text and a value that is not blank.
    if (pillState_ != PillState::complete) return {};
    if (!diffOriginalText || diffOriginalText->empty()) return {};
    if (text::trimming(value, text::CharacterSet::whitespacesAndNewlines()).empty()) return {};
    const std::size_t length = text::utf16Length(value);
    std::vector<UTF16Range> ranges = PillDiff::changedWordRanges(*diffOriginalText, value);
    // Ranges reaching past the value's UTF-16 length are dropped, so bodyString never slices
    // beyond the text.
    std::erase_if(ranges, [length](const UTF16Range& r) { return r.end() > length; });
    return ranges;
}

AttributedString StackPillView::placeholderString(const ui::Color& ink, int dotCount) const {
    AttributedString out;
    if (auto star = configuredStar()) {
        auto attachment = std::make_shared<ui::TextAttachment>();
        attachment->image = star;
        attachment->bounds = kPlaceholderStarBounds;
        out.append(AttributedString::attachment(attachment));
        ui::TextAttributes gap;
        gap.font = metrics::bodyFont();
        out.append(kPlaceholderStarGap, gap);
    }
    ui::TextAttributes attributes;
    attributes.font = metrics::bodyFont();
    attributes.foregroundColor = ink;
    attributes.kern = metrics::kBodyKern;
    out.append(placeholderBase + dots(dotCount), attributes);
    return out;
}

void StackPillView::renderBodyText() {
    // The placeholder is never highlighted; ranges are computed on the trimmed text so they line
    // up with the characters actually drawn.
    renderBodyText(isShowingPlaceholder_ ? std::vector<UTF16Range>{} : changedWordHighlight(shownText()));
}

void StackPillView::renderBodyText(const std::vector<UTF16Range>& changed) {
    // Streaming text uses the streaming ink; complete and accepted text use the resting ink.
    const ui::Color ink =
        pillState_ == PillState::streaming ? currentTheme_.inkStreaming : currentTheme_.inkResting;
    if (isShowingPlaceholder_) {
        bodyLabel_->setAttributedStringValue(placeholderString(ink, placeholderDots_));
    } else {
        bodyLabel_->setAttributedStringValue(
            bodyString(shownText(), ink, currentLayoutMode_ == LayoutMode::card, changed, true));
    }
    setNeedsLayout();
}

// ---- Status line

void StackPillView::updateStatusLine() {
    std::optional<std::pair<std::string, ui::Color>> line;
    // A status line appears only in card layout: a reply pill shows "Drafting" with dots in the
    // accent colour, or "Tab to insert", and a rewrite pill shows "Tab for full text" only once
    // complete and truncated.
    if (currentLayoutMode_ == LayoutMode::card) {
        const ui::Color quiet = currentTheme_.inkResting.withAlpha(kStatusInkAlpha);
        if (isReplyPill && statusMode_ != StatusMode::hidden) {
            if (statusMode_ == StatusMode::drafting) line.emplace("Drafting" + dots(statusDots_), currentTheme_.accent);
            else line.emplace("Tab to insert", quiet);
        } else if (isTruncated_ && pillState_ == PillState::complete) {
            line.emplace("Tab for full text", quiet);
        }
    }
    if (!line) {
        statusLabel_->setHidden(true);
        return;
    }
    ui::TextAttributes attributes;
    attributes.font = metrics::statusFont();
    attributes.foregroundColor = line->second;
    attributes.kern = metrics::kStatusKern;
    statusLabel_->setAttributedStringValue(AttributedString(line->first, attributes));
    statusLabel_->setHidden(false);
}

void StackPillView::startStatusTimer() {
    stopStatusTimer();
    std::weak_ptr<StackPillView> weak = weakSelf();
    statusTimer_ = platform::foundation::mainLoop().scheduleTimer(kDotsInterval, true, [weak](auto&) {
        auto self = weak.lock();
        // Ticks stop advancing once the status leaves drafting, though the timer keeps running
        // until stopStatusTimer.
        if (!self || self->statusMode_ != StatusMode::drafting) return;
        self->statusDots_ = (self->statusDots_ + 1) % kDotCycle;
        self->updateStatusLine();
    });
}

void StackPillView::stopStatusTimer() {
    if (statusTimer_) statusTimer_->invalidate();
    statusTimer_.reset();
}

bool StackPillView::isThinkingGlowEnabled() const {
    return platform::foundation::UserDefaults::standard().boolForKey(kThinkingGlowKey);
}

// ---- Mouse

platform::ui::View* StackPillView::hitTest(ui::Point pointInSuperview) {
    // Only points inside the pill container hit this view; points in the outer margin answer null
    // and fall through to whatever lies beneath.
    const ui::Point local = convertPointFromView(pointInSuperview, superview());
    return pillContainer_->frame().contains(local) ? this : nullptr;
}

void StackPillView::mouseDown(const ui::MouseEvent&) {
    // A click does nothing unless a handler was installed.
    if (onClicked) onClicked();
}

}  // namespace quor::pill
