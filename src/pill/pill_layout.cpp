// Measurement and layout of the stack pill: capsule or card from the text,
// the pill's size, the frames inside it and the layers around it, and the two
// diagnostic lines that record what was measured and what is shown.

#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "pill/pill_metrics.hpp"
#include "pill/stack_pill_view.hpp"
#include "platform/display/screen.hpp"
#include "platform/foundation/number_format.hpp"
#include "platform/foundation/text.hpp"
#include "platform/ui/window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quor::pill {
namespace {

namespace ui = platform::ui;
namespace text = platform::foundation::text;
using namespace metrics;
using core::boolWord;

// The spreads of the three shadow casters: each casts from a shape this much smaller than the pill.
constexpr double kShadowSpreads[3] = {0, 8, 20};
// The accept ring stands out around the pill by this much.
constexpr double kAcceptRingOutset = 3;
// The icon sits on a card's first line: this far below the text's top inset.
constexpr double kCardIconDrop = 9 + 8;

// Rounds up to whole points for the log lines: 119.2 gives "120", and a margin of -3.5 gives "-3".
std::string wholePoints(double value) { return std::to_string(static_cast<long long>(std::ceil(value))); }

std::string_view lineBreakName(ui::LineBreakMode mode) {
    switch (mode) {
        case ui::LineBreakMode::WordWrapping: return "word_wrapping";
        case ui::LineBreakMode::CharWrapping: return "char_wrapping";
        case ui::LineBreakMode::Clipping: return "clipping";
        case ui::LineBreakMode::TruncatingHead: return "truncating_head";
        case ui::LineBreakMode::TruncatingTail: return "truncating_tail";
        case ui::LineBreakMode::TruncatingMiddle: return "truncating_middle";
    }
    return "unknown";
}

// A text quoted into a log line: backslashes, quotes and line breaks escaped.
std::string escapedForLog(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            // Single quotes are escaped because logPillDisplay wraps both texts in single quotes.
            case '\'': out += "\\'"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// A line break inside the text (not at either end) makes a card.
bool hasInnerLineBreak(const std::string& value) {
    // Trimming first stops breaks at either end from counting. "Hi" followed by a break can still
    // be a capsule, while "Hi", a break, then "there" is always a card.
    const std::string trimmed = text::trimming(value, text::CharacterSet::whitespacesAndNewlines());
    for (char32_t c : text::unicodeScalars(trimmed)) {
        if (text::isNewline(c)) return true;
    }
    return false;
}

}  // namespace

// ---- Measurement

void StackPillView::measurePillLayout() {
    // The changed ranges are computed once and used for both measuring and rendering, so the
    // measured width is the width of the drawn string. A placeholder has no highlights.
    const std::vector<UTF16Range> changed =
        isShowingPlaceholder_ ? std::vector<UTF16Range>{} : changedWordHighlight(shownText());
    const double single = measureSingleLineWidth(changed);
    const double widest = maxCardWidth();
    lastMeasuredSingleLineWidth_ = single;
    lastMeasuredMaxCardWidth_ = widest;

    // A 380 pt line against a 420 pt limit gives a capsule of max(380, kMinimumCapsuleWidth). A
    // 430 pt line gives a card 420 pt wide.
    LayoutMode mode = LayoutMode::card;
    if (!hasInnerLineBreak(bodyText_) && single <= widest) mode = LayoutMode::capsule;
    if (mode == LayoutMode::capsule) {
        lineCount_ = 1;
        isTruncated_ = false;
        cachedPillWidth_ = std::max(single, kMinimumCapsuleWidth);
        cachedPillHeight_ = kCapsuleHeight;
    } else {
        const CardMeasure card = measureCard(widest, changed);
        lineCount_ = card.lineCount;
        isTruncated_ = card.truncated;
        cachedPillWidth_ = widest;
        cachedPillHeight_ = card.height;
    }
    currentLayoutMode_ = mode;

    // updateCaretForState must run after currentLayoutMode_ is set, because it tests the mode.
    // applyBodyLabelLineBreak reads the mode too.
    renderBodyText(changed);
    const bool card = mode == LayoutMode::card;
    bodyLabel_->maximumNumberOfLines = card ? kCardMaxLines : 1;
    bodyLabel_->truncatesLastVisibleLine = true;
    applyBodyLabelLineBreak();
    pillHeightConstraint_->setConstant(cachedPillHeight_);
    updateCaretForState();
    setNeedsLayout();
}

void StackPillView::applyBodyLabelLineBreak() {
    if (pillState_ == PillState::streaming) bodyLabel_->lineBreakMode = ui::LineBreakMode::Clipping;
    else if (currentLayoutMode_ == LayoutMode::card) bodyLabel_->lineBreakMode = ui::LineBreakMode::WordWrapping;
    else bodyLabel_->lineBreakMode = ui::LineBreakMode::TruncatingTail;
}

double StackPillView::keycapWidth() const {
    return std::ceil(std::ceil(keycap_->labelTextWidth()) + kKeycapHorizontalPadding);
}

// The widths are summed in the same order layoutCapsule places them: inset, text, caret gap,
// caret, gap, keycap, trailing inset. A placeholder starts at the plain leading inset, while real
// text starts after the icon.
double StackPillView::measureSingleLineWidth(const std::vector<UTF16Range>& changed) const {
    double textWidth = 0, leading = 0;
    if (isShowingPlaceholder_) {
        textWidth = placeholderString(currentTheme_.inkStreaming, 3).size().width;
        leading = kLeadingInset;
    } else {
        textWidth = bodyString(shownText(), std::nullopt, false, changed).size().width;
        leading = kTextStartWithIcon;
    }
    return std::ceil(textWidth) + leading + kCaretGap + kCaretWidth + kGapBeforeKeycap + keycapWidth() +
           kCapsuleTrailingInset;
}

// The screen used is the pill window's own screen, then the main screen. With no screen at only
// the cap applies.
double StackPillView::maxCardWidth() const {
    const platform::display::Screen* screen = window() ? window()->screen() : nullptr;
    if (!screen) screen = platform::display::Screen::mainScreen();
    if (!screen) return kWidestCap;
    return std::min(kWidestShareOfScreen * screen->frame.width(), kWidestCap);
}

// The line count is ceil(h / kCardLineHeight), so h = 61 with a 20 pt line gives 4 lines. The
// count is clamped to 1 through kCardMaxLines, so a height of 0 still gives one line. A count
// above the maximum marks the card truncated.
StackPillView::CardMeasure StackPillView::measureCard(double widest, const std::vector<UTF16Range>& changed) const {
    const AttributedString measured = bodyString(shownText(), std::nullopt, true, changed);
    // The label's frame is this wide, but its cell draws the text two points
    // in from either side: measured any wider, a text that wraps once more
    // when drawn loses its last line to the label's height.
    double available = widest - kLeadingInset - kCardTrailingInset - kLabelCellPadding;
    if (!isShowingPlaceholder_) available -= kCardIconAllowance;
    const double greatest = std::numeric_limits<double>::max();
    const double h = measured
                         .boundingRect({available, greatest},
                                       AttributedString::kUsesLineFragmentOrigin | AttributedString::kUsesFontLeading)
                         .height();
    const int lines = static_cast<int>(std::ceil(h / kCardLineHeight));
    CardMeasure card;
    card.lineCount = std::clamp(lines, 1, kCardMaxLines);
    card.truncated = lines > kCardMaxLines;
    card.height = card.lineCount * kCardLineHeight + kCardChromeHeight;
    return card;
}

// ---- Layout

void StackPillView::layout() {
    // The inner frames follow the container's bounds and the outer layers follow its frame. Both
    // are set by the base layout first.
    View::layout();
    const Rect b = pillContainer_->bounds();
    if (currentLayoutMode_ == LayoutMode::card) layoutCard(b.width(), b.height());
    else layoutCapsule(b.width(), b.height());
    layoutPillLayers();
}

// Everything is centred vertically. The label frame is the rounded text width plus the cell
// padding, so the cell's inset does not cut the text short. The caret starts kCaretGap after the
// text ends.
void StackPillView::layoutCapsule(double w, double h) {
    streamCaretView_->setHidden(false);
    statusLabel_->setHidden(true);
    iconView_->setHidden(isShowingPlaceholder_);
    double x = kLeadingInset;
    if (!isShowingPlaceholder_) {
        iconView_->setFrame({kLeadingInset, (h - kIconSize) / 2, kIconSize, kIconSize});
        x = kTextStartWithIcon;
    }
    const double tw = std::ceil(bodyLabel_->attributedStringValue().size().width);
    bodyLabel_->setFrame({x, (h - kCapsuleLabelHeight) / 2, tw + kLabelCellPadding, kCapsuleLabelHeight});
    streamCaretView_->setFrame({x + tw + kCaretGap, (h - kCaretHeight) / 2, kCaretWidth, kCaretHeight});
    const double kw = keycapWidth();
    keycap_->setFrame({w - kCapsuleTrailingInset - kw, (h - kKeycapHeight) / 2, kw, kKeycapHeight});
}

// The label's y is h - kCardTopInset - textHeight, so it grows from kCardTopInset below the top
// edge down by lineCount_ lines. The icon's origin is kCardIconDrop below that inset. The keycap
// and status line use fixed bottom offsets, and the status width is clamped at 0 when the pill is
// too narrow.
void StackPillView::layoutCard(double w, double h) {
    streamCaretView_->setHidden(true);
    iconView_->setHidden(isShowingPlaceholder_);
    double x = kLeadingInset;
    if (!isShowingPlaceholder_) {
        iconView_->setFrame({kLeadingInset, h - kCardTopInset - kCardIconDrop, kIconSize, kIconSize});
        x = kTextStartWithIcon;
    }
    const double textHeight = lineCount_ * kCardLineHeight;
    bodyLabel_->setFrame({x, h - kCardTopInset - textHeight, w - x - kCardTrailingInset, textHeight});
    const double kw = keycapWidth();
    keycap_->setFrame({w - kCardTrailingInset - kw, kCardKeycapBottom, kw, kKeycapHeight});
    statusLabel_->setFrame({kLeadingInset, kStatusBottom,
                            std::max(w - kLeadingInset - kw - kCardTrailingInset - kStatusGapBeforeKeycap, 0.0),
                            kStatusHeight});
    updateStatusLine();
}

// The shape shrinks by the spread but always keeps at least 2 pt of width and height, and the
// radius drops by the larger inset. For a 40 pt high wide pill with spread 20 and radius 20: dy =
// min(20, 19) = 19, dx = 20, and the radius becomes max(20 - 20, 0) = 0.
ui::Path StackPillView::pillShadowPath(const Rect& rect, double spread, double radius) {
    const double dx = std::max(std::min(spread, rect.width() / 2 - 1), 0.0);
    const double dy = std::max(std::min(spread, rect.height() / 2 - 1), 0.0);
    const double r = std::max(radius - std::max(dx, dy), 0.0);
    return ui::Path::roundedRect(rect.insetBy(dx, dy), r, r);
}

void StackPillView::layoutPillLayers() {
    const Rect f = pillContainer_->frame();
    const double r = currentLayoutMode_ == LayoutMode::card ? kCardCornerRadius : kCapsuleCornerRadius;
    const Rect local{0, 0, f.width(), f.height()};
    // The stroke sits half a point inside the pill and its radius shrinks by the same half point,
    // so its corners stay concentric with the pill's.
    innerStrokeLayer_->frame = local.insetBy(0.5, 0.5);
    innerStrokeLayer_->cornerRadius = std::max(r - 0.5, 0.0);
    tintView_->layer().cornerRadius = r;
    tintGradientLayer_->frame = local;
    tintGradientLayer_->cornerRadius = r;
    pillContainer_->layer().cornerRadius = r;
    blurView_->layer().cornerRadius = r;

    Layer* shadows[3] = {shadow1Layer_.get(), shadow2Layer_.get(), shadow3Layer_.get()};
    for (int i = 0; i < 3; ++i) {
        // Shadow layers span the view and take their paths in view coordinates, which is why the
        // container's frame is used rather than its bounds.
        shadows[i]->frame = bounds();
        shadows[i]->shadowPath = pillShadowPath(f, kShadowSpreads[i], r);
    }
    acceptRingLayer_->frame = f.insetBy(-kAcceptRingOutset, -kAcceptRingOutset);
    acceptRingLayer_->cornerRadius = r + kAcceptRingOutset;
    layoutGlowLayers(f, r);
}

// ---- Diagnostic lines

void StackPillView::logPillMeasure() {
    // A blank text returns before the flag is set, so waiting for text does not use up the single
    // measure line.
    if (measureLogged_) return;
    if (text::trimming(bodyText_, text::CharacterSet::whitespacesAndNewlines()).empty()) return;
    measureLogged_ = true;
    const bool truncatedWord = currentLayoutMode_ == LayoutMode::card && lineCount_ > 4;
    // The first scalar prints as U+ with at least four hex digits. The zero fallback only covers
    // an empty text, which the blank check already excludes.
    const char32_t first = text::firstScalar(bodyText_).value_or(0);
    core::appLog("INFO", "pill_measure: trace=" + trace.value_or("?") +
                             " mode=" + std::string(layoutModeName(currentLayoutMode_)) +
                             " lines=" + std::to_string(lineCount_) +
                             " text_len=" + std::to_string(text::characterCount(bodyText_)) +
                             " utf16_len=" + std::to_string(text::utf16Length(bodyText_)) +
                             " measured_width_pt=" + wholePoints(lastMeasuredSingleLineWidth_) +
                             " threshold_pt=" + wholePoints(lastMeasuredMaxCardWidth_) +
                             " truncated=" + boolWord(truncatedWord) +
                             " script=" + std::string(scriptClassName(PillDiff::scriptClass(bodyText_))) +
                             " first_scalar=" + text::formatC("U+%04X", static_cast<unsigned>(first)));
}

// The view is laid out first so the label frame matches the current text. truncate_margin_pt is
// the label frame width minus the drawn text width. In a capsule it is about kLabelCellPadding,
// and a negative value means the text is wider than its label.
void StackPillView::logPillDisplay(const std::string& received) {
    layoutSubtreeIfNeeded();
    const double measuredText = std::ceil(bodyLabel_->attributedStringValue().size().width);
    const double attrMeasured = std::ceil(bodyString(shownText(), std::nullopt, false).size().width);
    const double labelFrame = std::ceil(bodyLabel_->frame().width());
    core::appLog("INFO", "pill_display: trace=" + trace.value_or("?") + " received='" + escapedForLog(received) +
                             "' received_len=" + std::to_string(text::characterCount(received)) + " displayed='" +
                             escapedForLog(bodyText_) +
                             "' displayed_len=" + std::to_string(text::characterCount(bodyText_)) +
                             " strings_match=" + boolWord(text::canonicallyEqual(received, bodyText_)) +
                             " mode=" + std::string(layoutModeName(currentLayoutMode_)) +
                             " lines=" + std::to_string(lineCount_) + " measured_text_w=" + wholePoints(measuredText) +
                             " attr_measured_text_w=" + wholePoints(attrMeasured) +
                             " label_frame_w=" + wholePoints(labelFrame) +
                             " truncate_margin_pt=" + wholePoints(labelFrame - measuredText) +
                             " pill_container_w=" + wholePoints(pillContainer_->frame().width()) +
                             " cached_pill_w=" + wholePoints(cachedPillWidth_) +
                             " outer_w=" + wholePoints(frame().width()) +
                             " line_break=" + std::string(lineBreakName(bodyLabel_->lineBreakMode)) +
                             " max_lines=" + std::to_string(bodyLabel_->maximumNumberOfLines));
}

}  // namespace quor::pill
