/*
 * Builds and drives one tone row's views: an accent bar, a badge label, and a column holding the
 * title with its check mark above the preview line, all placed by constraints in a row 40 points
 * high. The controller moves the row through startThinking, setStreamingText as text arrives, then
 * markReady or showRowError, and may later call showDiff or showAlreadyClean. Each of these
 * rewrites the preview label, and some also change the selectable flag. The thinking timer and the
 * diff's delayed settle hold the row weakly. setStreamingText, markReady, showRowError and the
 * destructor each stop the timer. Selection and hover meet in updateHighlight.
 */
#include "tonepanel/tone_row_view.hpp"

#include "platform/foundation/crypto.hpp"
#include "platform/foundation/log_sinks.hpp"
#include "platform/foundation/text.hpp"
#include "platform/ui/animation.hpp"
#include "platform/ui/image.hpp"
#include "tonepanel/character_diff.hpp"
#include "tonepanel/panel_colors.hpp"

namespace quor::tonepanel {
namespace ui = platform::ui;
namespace fnd = platform::foundation;
namespace text = platform::foundation::text;

namespace {

constexpr double kRowHeight = 40;
constexpr double kPreviewFontSize = 11.5;
constexpr double kTitleFontSize = 12.5;
constexpr double kBadgeSize = 22;
constexpr double kCheckmarkSize = 12;
constexpr double kAccentBarWidth = 2.5;
// The thinking line's symbol: a cluster of small stars.
constexpr const char* kThinkingSymbol = "sparkles";

// Gives the thinking text and "Already clean ✓" the same 11.5-point font as a plain preview, in
// the colour asked for.
ui::TextAttributes previewAttributes(const ui::Color& color) {
    ui::TextAttributes a;
    a.font = ui::Font::systemFont(kPreviewFontSize);
    a.foregroundColor = color;
    return a;
}

// Every animator() change made inside `changes` fades over `duration`.
void fadeGroup(double duration, const std::function<void()>& changes) {
    ui::AnimationContext::runAnimationGroup([&](ui::AnimationContext& context) {
        context.duration = duration;
        changes();
    });
}

}  // namespace

// Example: "Hi\nthere" becomes "Hi there". A 100-character text keeps characters 1–80 plus "…".
// Exactly 80 stays uncut, since the length is counted with text::characterCount.
std::string previewLine(const std::string& streamed) {
    std::string line = text::replacingOccurrences(streamed, "\n", " ");
    if (text::characterCount(line) > kPreviewCharacterLimit) line = text::prefix(line, kPreviewCharacterLimit) + "…";
    return line;
}

// A row must be owned by a shared_ptr, as here, because weakSelf calls shared_from_this in
// startThinking and showDiff.
std::shared_ptr<ToneRowView> ToneRowView::make(ToneChoice choice, const std::string& badge, const std::string& title,
                                               std::function<void(ToneChoice)> onPick) {
    return std::make_shared<ToneRowView>(choice, badge, title, std::move(onPick));
}

ToneRowView::ToneRowView(ToneChoice choice, const std::string& badge, const std::string& title,
                         std::function<void(ToneChoice)> onPick)
    : View(ui::Rect{}), choice_(choice), onPick_(std::move(onPick)) {
    // Corner, border and background are set up clear. updateHighlight colours the background and
    // border.
    setWantsLayer(true);
    layer().cornerRadius = 8;
    layer().borderWidth = 1;
    layer().backgroundColor = ui::Color::clear();
    layer().borderColor = ui::Color::clear();
    buildContent(badge, title);
}

ToneRowView::~ToneRowView() { stopThinkingTimer(); }

std::weak_ptr<ToneRowView> ToneRowView::weakSelf() {
    return std::static_pointer_cast<ToneRowView>(shared_from_this());
}

void ToneRowView::buildContent(const std::string& badge, const std::string& title) {
    // The bar starts invisible, and only fadeAccentBar shows it.
    accentBar_ = std::make_shared<ui::View>();
    accentBar_->setWantsLayer(true);
    accentBar_->layer().backgroundColor = panelAccentColor;
    accentBar_->layer().cornerRadius = 1.25;
    accentBar_->setAlphaValue(0);
    addSubview(accentBar_);

    badgeLabel_ = ui::TextField::labelWithString(badge);
    badgeLabel_->setFont(ui::Font::monospacedDigitSystemFont(11, ui::FontWeight::Semibold));
    badgeLabel_->setTextColor(badgeTextColor);
    badgeLabel_->alignment = ui::TextAlignment::Center;
    // The badge is a 22-point rounded square with its own fill and border. Clipping keeps the fill
    // inside the 6-point corners.
    badgeLabel_->drawsBackground = true;
    badgeLabel_->backgroundColor = badgeBackgroundColor;
    badgeLabel_->setWantsLayer(true);
    badgeLabel_->layer().cornerRadius = 6;
    badgeLabel_->layer().borderWidth = 1;
    badgeLabel_->layer().borderColor = badgeBorderColor;
    badgeLabel_->layer().masksToBounds = true;
    addSubview(badgeLabel_);

    toneLabel_ = ui::TextField::labelWithString(title);
    toneLabel_->setFont(ui::Font::systemFont(kTitleFontSize, ui::FontWeight::Semibold));
    // The title starts in the secondary colour, and markReady raises it to primary.
    toneLabel_->setTextColor(panelSecondaryTextColor);

    checkmark_ = ui::ImageView::withImage(ui::Image::systemSymbol("checkmark.circle.fill", "Ready"));
    checkmark_->symbolConfiguration = ui::SymbolConfiguration{11, ui::FontWeight::Semibold, {}};
    checkmark_->contentTintColor = panelAccentColor;
    // Hidden until markReady fades it in.
    checkmark_->setAlphaValue(0);

    previewLabel_ = ui::TextField::labelWithString("");
    previewLabel_->setFont(ui::Font::systemFont(kPreviewFontSize));
    previewLabel_->setTextColor(panelTertiaryTextColor);
    previewLabel_->lineBreakMode = ui::LineBreakMode::TruncatingTail;
    previewLabel_->maximumNumberOfLines = 1;

    auto titleLine = ui::StackView::withViews({toneLabel_, checkmark_}, ui::StackView::Orientation::Horizontal);
    titleLine->alignment = ui::StackView::Alignment::CenterY;
    titleLine->spacing = 5;
    auto column = ui::StackView::withViews({titleLine, previewLabel_}, ui::StackView::Orientation::Vertical);
    column->alignment = ui::StackView::Alignment::Leading;
    column->spacing = 1;
    addSubview(column);

    // The bar is inset 7 points top and bottom, so it stands 26 points in a 40-point row. The
    // badge is 10 points from the leading edge, and the column starts 11 points after it and ends
    // 10 before the trailing edge.
    ui::LayoutConstraint::activate({
        accentBar_->leadingAnchor().constraintEqualTo(leadingAnchor()),
        accentBar_->topAnchor().constraintEqualTo(topAnchor(), 7),
        accentBar_->bottomAnchor().constraintEqualTo(bottomAnchor(), -7),
        accentBar_->widthAnchor().constraintEqualToConstant(kAccentBarWidth),
        badgeLabel_->widthAnchor().constraintEqualToConstant(kBadgeSize),
        badgeLabel_->heightAnchor().constraintEqualToConstant(kBadgeSize),
        badgeLabel_->leadingAnchor().constraintEqualTo(leadingAnchor(), 10),
        badgeLabel_->centerYAnchor().constraintEqualTo(centerYAnchor()),
        checkmark_->widthAnchor().constraintEqualToConstant(kCheckmarkSize),
        checkmark_->heightAnchor().constraintEqualToConstant(kCheckmarkSize),
        column->leadingAnchor().constraintEqualTo(badgeLabel_->trailingAnchor(), 11),
        column->trailingAnchor().constraintEqualTo(trailingAnchor(), -10),
        column->topAnchor().constraintEqualTo(topAnchor(), 5),
        column->bottomAnchor().constraintEqualTo(bottomAnchor(), -5),
        // A long preview is cut at the column's edge rather than running past the row.
        previewLabel_->widthAnchor().constraintLessThanOrEqualTo(column->widthAnchor()),
    });
}

// Only the height is fixed; the width comes from whatever holds the row.
ui::Size ToneRowView::intrinsicContentSize() const { return {ui::kNoIntrinsicMetric, kRowHeight}; }

// ---- States

void ToneRowView::startThinking() {
    isSelectable_ = false;
    // The first frame shows three dots right away, before the first tick. Any earlier timer is
    // stopped before a new one starts, so repeated calls never run two.
    thinkingDots_ = 3;
    fadeAccentBar(true);
    renderThinking();
    stopThinkingTimer();
    thinkingTimer_ = fnd::mainLoop().scheduleTimer(
        fnd::seconds(kThinkingDotsInterval), true, [weak = weakSelf()](fnd::Timer&) {
            auto self = weak.lock();
            if (!self) return;
            // Dots cycle 3 → 0 → 1 → 2 → 3 every 0.4 seconds, a full turn in 1.6 seconds.
            self->thinkingDots_ = (self->thinkingDots_ + 1) % 4;
            self->renderThinking();
        },
        fnd::kCommonModes);
}

void ToneRowView::renderThinking() {
    ui::AttributedString line;
    // Without the symbol, the line is plain text. If configuring the symbol yields nothing, the
    // plain symbol is used.
    if (ui::Image::hasSystemSymbol(kThinkingSymbol)) {
        auto symbol = ui::Image::systemSymbol(kThinkingSymbol, "Quor");
        auto configured = symbol->withSymbolConfiguration({10.5, ui::FontWeight::Medium, {panelAccentColor}});
        auto attachment = std::make_shared<ui::TextAttachment>();
        attachment->image = configured ? configured : symbol;
        // The attachment is moved down 1.5 points against the text.
        attachment->bounds = {0, -1.5, 13, 11.5};
        line.append(ui::AttributedString::attachment(attachment));
        line.append("  ", previewAttributes(panelSecondaryTextColor));
    }
    // Example: with 2 dots the text reads "Quor is thinking..".
    line.append("Quor is thinking" + std::string(static_cast<std::size_t>(thinkingDots_), '.'),
                previewAttributes(panelSecondaryTextColor));
    previewLabel_->setAttributedStringValue(line);
}

void ToneRowView::stopThinkingTimer() {
    if (!thinkingTimer_) return;
    thinkingTimer_->invalidate();
    thinkingTimer_.reset();
}

void ToneRowView::setStreamingText(const std::string& streamed) {
    // Without this, the next tick would write the thinking text over the streamed preview.
    stopThinkingTimer();
    // Only the length is traced, never the text itself.
    fnd::consoleTraceLine("[row] tone=" + std::string(engines::toneString(choice_)) +
                     " setStreaming text_len=" + std::to_string(text::characterCount(streamed)));
    previewLabel_->setStringValue(previewLine(streamed));
}

void ToneRowView::markReady() {
    stopThinkingTimer();
    // The row becomes selectable and takes the accent colours at once. The check mark then fades
    // in and the bar fades out together over 0.22 seconds.
    isSelectable_ = true;
    toneLabel_->setTextColor(panelPrimaryTextColor);
    previewLabel_->setTextColor(panelSecondaryTextColor);
    badgeLabel_->setTextColor(panelAccentColor);
    badgeLabel_->backgroundColor = panelAccentFillColor;
    badgeLabel_->layer().borderColor = panelAccentBorderColor;
    fadeGroup(kReadyFadeDuration, [this] {
        checkmark_->animator().setAlphaValue(1);
        accentBar_->animator().setAlphaValue(0);
    });
}

void ToneRowView::showRowError(const std::string& message) {
    stopThinkingTimer();
    // The message is set as given, without previewLine, so only the label's tail truncation
    // shortens it.
    isSelectable_ = false;
    previewLabel_->setStringValue(message);
    previewLabel_->setTextColor(ui::Color::systemRed());
    fadeGroup(kAccentFadeDuration, [this] {
        accentBar_->animator().setAlphaValue(0);
        checkmark_->animator().setAlphaValue(0);
    });
}

void ToneRowView::showAlreadyClean() {
    // Leaves the timer, the selectable flag and the colours as they are.
    previewLabel_->setAttributedStringValue(
        ui::AttributedString("Already clean ✓", previewAttributes(panelTertiaryTextColor)));
}

void ToneRowView::showDiff(const std::string& oldText, const std::string& newText) {
    // Each call stores a fresh token, and the delayed settle acts only while its token is still
    // the row's. Example: diff A at 0 and diff B at 0.5. A's settle at 1.0 finds B's token and
    // does nothing, and B settles at 1.5.
    auto ops = characterDiff(oldText, newText);
    previewLabel_->setAttributedStringValue(renderDiff(ops, true));
    const std::string token = fnd::newUUIDString();
    diffFadeToken_ = token;
    fnd::mainLoop().asyncAfter(fnd::seconds(kDiffFadeDelay), [weak = weakSelf(), token, ops = std::move(ops)] {
        auto self = weak.lock();
        if (!self || self->diffFadeToken_ != token) return;
        self->previewLabel_->setAttributedStringValue(renderDiff(ops, false));
    });
}

void ToneRowView::fadeAccentBar(bool in) {
    fadeGroup(kAccentFadeDuration, [this, in] { accentBar_->animator().setAlphaValue(in ? 1 : 0); });
}

// ---- Highlight and mouse

void ToneRowView::setSelected(bool selected) {
    selected_ = selected;
    updateHighlight();
}

void ToneRowView::updateHighlight() {
    // Selection always highlights. Hover highlights only a selectable row, so hovering a row that
    // is thinking or failed shows nothing.
    highlighted_ = selected_ || (hovering_ && isSelectable_);
    layer().backgroundColor = highlighted_ ? panelHighlightColor : ui::Color::clear();
    layer().borderColor = highlighted_ ? panelAccentBorderColor : ui::Color::clear();
}

void ToneRowView::updateTrackingAreas() {
    // Replaces the previous area so areas do not pile up as the bounds change.
    if (trackingArea_) removeTrackingArea(trackingArea_);
    trackingArea_ = std::make_shared<ui::TrackingArea>();
    trackingArea_->rect = bounds();
    trackingArea_->options = ui::kTrackingMouseEnteredAndExited | ui::kTrackingActiveAlways | ui::kTrackingInVisibleRect;
    trackingArea_->owner = this;
    addTrackingArea(trackingArea_);
}

void ToneRowView::mouseEntered(const ui::MouseEvent&) {
    hovering_ = true;
    updateHighlight();
}

void ToneRowView::mouseExited(const ui::MouseEvent&) {
    hovering_ = false;
    updateHighlight();
}

void ToneRowView::mouseDown(const ui::MouseEvent&) {
    // Nothing happens until the row is selectable and a handler is set; the pick reports this
    // row's tone.
    if (isSelectable_ && onPick_) onPick_(choice_);
}

}  // namespace quor::tonepanel
