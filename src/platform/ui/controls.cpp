/*
 * Implements the controls declared in controls.hpp, each measuring and painting itself through the
 * view hooks it overrides. A text field keeps an attributed value that is restyled from its font
 * and colour unless the caller supplied the attributes, and routes sizing, baselines, truncation
 * and drawing through measureText with the options from layoutOptions. Image views fit their image
 * by the scaling mode, and buttons size themselves from image plus title and fire their action on
 * a mouse-up that follows a highlighted mouse-down. The progress indicator paints a bar or twelve
 * timed spokes, and a visual-effect view paints a flat fill. A stack view lays its visible
 * arranged subviews along one axis, handing out spare room by its distribution and placing them
 * across the axis by its alignment, baselines included.
 */
#include "platform/ui/controls.hpp"

#include "platform/foundation/clock.hpp"
#include "platform/foundation/text.hpp"
#include "platform/ui/graphics_context.hpp"
#include "platform/ui/window.hpp"

#include <algorithm>
#include <cmath>

namespace quor::platform::ui {

// ---- Text fields

TextField::TextField(Rect frame) : View(frame) {}

// Relies on the field's defaults (not editable, clipping, one line), so only the value is set.
std::shared_ptr<TextField> TextField::labelWithString(const std::string& text) {
    auto f = std::make_shared<TextField>();
    f->setStringValue(text);
    return f;
}

std::shared_ptr<TextField> TextField::wrappingLabelWithString(const std::string& text) {
    auto f = std::make_shared<TextField>();
    f->lineBreakMode = LineBreakMode::WordWrapping;
    // Zero lifts the line limit, and any limit other than one lets wraps() report true for word
    // wrapping.
    f->maximumNumberOfLines = 0;
    f->setStringValue(text);
    return f;
}

std::shared_ptr<TextField> TextField::labelWithAttributedString(const AttributedString& text) {
    auto f = std::make_shared<TextField>();
    // Marks the value as caller-styled, so later setFont or setTextColor calls leave its
    // attributes untouched.
    f->setAttributedStringValue(text);
    return f;
}

std::shared_ptr<TextField> TextField::textFieldWithString(const std::string& text) {
    auto f = std::make_shared<TextField>();
    f->isEditable = f->isSelectable = f->isBezeled = f->isBordered = f->drawsBackground = true;
    f->setStringValue(text);
    return f;
}

// Overwrites the attributes of the whole value with the field's font and colour; caller-styled
// values are skipped so their runs survive.
void TextField::restyle() {
    if (styledByCaller_) return;
    TextAttributes a;
    a.font = font_;
    a.foregroundColor = textColor_;
    value_.setAttributes(a);
}

void TextField::setStringValue(const std::string& text) {
    // Cleared before restyle() so the new plain value does get the field's font and colour.
    styledByCaller_ = false;
    value_ = AttributedString(text);
    restyle();
}

void TextField::setAttributedStringValue(const AttributedString& text) {
    value_ = text;
    styledByCaller_ = true;
}

void TextField::setFont(const Font& f) {
    font_ = f;
    restyle();
}

void TextField::setTextColor(const Color& c) {
    textColor_ = c;
    restyle();
}

void TextField::insertText(const std::string& text) {
    if (!isEditable) return;
    // Typed text takes the field's own font and colour.
    styledByCaller_ = false;
    // Rebuilding from the plain string drops any caller runs, so the whole value takes the field's
    // style.
    value_ = AttributedString(value_.string() + text);
    restyle();
    // Called after the value is rebuilt, so the handler sees the new text.
    if (onChange) onChange(stringValue());
}

void TextField::deleteBackward() {
    if (!isEditable) return;
    const std::string s = stringValue();
    // An empty field neither changes nor notifies onChange.
    if (s.empty()) return;
    // setStringValue also clears the caller-styled flag and restyles.
    setStringValue(foundation::text::dropLast(s, 1));
    if (onChange) onChange(stringValue());
}

void TextField::submit() {
    if (onSubmit) onSubmit(stringValue());
}

bool TextField::wraps() const {
    // WordWrapping with a limit of one line still counts as not wrapping, so the field is measured
    // on one line.
    return (lineBreakMode == LineBreakMode::WordWrapping || lineBreakMode == LineBreakMode::CharWrapping) &&
           maximumNumberOfLines != 1;
}

EdgeInsets TextField::textInsets() const {
    // Bordered and bezelled fields pad their text more than plain labels do.
    if (isBezeled || isBordered) return {3, 4, 3, 4};
    return {0, 2, 0, 2};  // a label's cell keeps two points on each side
}

TextLayoutOptions TextField::layoutOptions(std::optional<double> textWidth) const {
    TextLayoutOptions o;
    o.width = textWidth;
    o.maximumNumberOfLines = maximumNumberOfLines;
    // A value that carries its own paragraph style keeps that style's break
    // mode: the window system's text cells leave such a value's style alone.
    bool styled = false;
    // measuredText() may be the attributed placeholder, so a styled placeholder also suppresses
    // the field's own break mode.
    for (const auto& run : measuredText().runs()) styled = styled || run.attributes.paragraphStyle.has_value();
    if (!styled) o.lineBreakMode = lineBreakMode;
    o.truncatesLastVisibleLine = truncatesLastVisibleLine;
    // Natural leaves the options' default alignment in place.
    if (alignment != TextAlignment::Natural) o.alignment = alignment;
    return o;
}

namespace {
// The small tolerance keeps float noise from adding a point: 17.0000000001 rounds to 17, while
// 17.2 rounds to 18.
double up(double v) { return std::ceil(v - 1e-9); }
}  // namespace

const AttributedString& TextField::measuredText() const {
    // Only the attributed placeholder affects sizing; a plain placeholderString is drawn but never
    // measured.
    return value_.empty() && placeholderAttributedString ? *placeholderAttributedString : value_;
}

Size TextField::intrinsicContentSize() const {
    const EdgeInsets in = textInsets();
    const AttributedString& shown = measuredText();
    std::optional<double> width;
    // A width limit applies only to wrapping fields with a positive preferredMaxLayoutWidth; e.g.
    // 200 leaves 200 minus the side insets for the text.
    if (wraps() && preferredMaxLayoutWidth > 0) width = preferredMaxLayoutWidth - in.left - in.right;
    auto m = measureText(shown, layoutOptions(width));
    // Empty text still takes one line of the font, so an empty field does not collapse to zero
    // height.
    if (shown.empty()) m.size.height = font_.lineHeight();
    // Editable fields report no intrinsic width and take their width from layout.
    if (isEditable) return {kNoIntrinsicMetric, up(m.size.height) + in.top + in.bottom};
    return {up(m.size.width) + in.left + in.right, up(m.size.height) + in.top + in.bottom};
}

Size TextField::measure(std::optional<double> width) {
    const Size natural = intrinsicContentSize();
    // Without a width, a negative intrinsic width (as editable fields report) is replaced by the
    // frame's current width.
    if (!width) return natural.width < 0 ? Size{frame().width(), natural.height} : natural;
    const EdgeInsets in = textInsets();
    const AttributedString& shown = measuredText();
    // Clamped at zero so a width narrower than the insets never passes a negative text width.
    auto m = measureText(shown, layoutOptions(std::max(0.0, *width - in.left - in.right)));
    if (shown.empty()) m.size.height = font_.lineHeight();
    return {*width, up(m.size.height) + in.top + in.bottom};
}

double TextField::firstBaselineFromTop() const {
    // Measured unconstrained and always from value_, so a placeholder never moves the baseline.
    return textInsets().top + measureText(value_, layoutOptions(std::nullopt)).firstBaseline;
}

double TextField::lastBaselineFromBottom() const {
    const EdgeInsets in = textInsets();
    const auto m = measureText(value_, layoutOptions(frame().width() - in.left - in.right));
    // The distance from the last line's baseline to the bottom of the text, plus what lies below the text.
    const double lastLineHeight = m.lineCount > 0 ? m.size.height / m.lineCount : 0;
    // Descent is that line height minus the first line's baseline; a baseline of 12 in a 16-point
    // line gives 4.
    const double descent = lastLineHeight - m.firstBaseline;
    // Since text sits at the top of the cell, any spare frame height lies below the last line:
    // frame 30, insets 3 and 3, text 16 gives in.bottom + 8 + 4.
    return in.bottom + std::max(0.0, frame().height() - in.top - in.bottom - m.size.height) + descent;
}

bool TextField::isTruncated() {
    const EdgeInsets in = textInsets();
    const double w = frame().width() - in.left - in.right;
    const auto m = measureText(value_, layoutOptions(w));
    // A truncation flag from layout settles it; otherwise size is compared with half a point of
    // tolerance.
    if (m.truncated) return true;
    // Non-wrapping text is measured with no options, so its full single-line width is compared
    // with the room.
    if (!wraps()) return measureText(value_).size.width > w + 0.5;
    return m.size.height > frame().height() - in.top - in.bottom + 0.5;
}

void TextField::draw(GraphicsContext& g, const Rect&) {
    const Rect b = bounds();
    if (drawsBackground) g.fillRect(b, backgroundColor);
    // The stroke is inset half a point so the whole one-point line falls inside the bounds.
    if (isBezeled || isBordered) g.stroke(Path::rect(b.insetBy(0.5, 0.5)), Color::black(0.2), 1);
    const EdgeInsets in = textInsets();
    const double w = b.width() - in.left - in.right;
    AttributedString shown = value_;
    // The placeholder shows only while the value is empty; the attributed one wins, and a plain
    // one is drawn in the field's font at 25% black.
    if (value_.empty()) {
        if (placeholderAttributedString) shown = *placeholderAttributedString;
        else if (!placeholderString.empty()) {
            TextAttributes a;
            a.font = font_;
            a.foregroundColor = Color::black(0.25);
            shown = AttributedString(placeholderString, a);
        }
    }
    if (shown.empty()) return;
    const auto m = measureText(shown, layoutOptions(w));
    // The text sits at the top of the cell.
    const double top = in.top;
    // Anchors the text box to the top in either orientation: unflipped, a 22-point field with top
    // inset 3 and 16-point text gets y = 3.
    const Rect box = g.isFlipped() ? Rect(in.left, top, w, m.size.height)
                                   : Rect(in.left, b.height() - top - m.size.height, w, m.size.height);
    g.save();
    // Clipping to the bounds keeps overlong text from painting outside the field.
    g.clip(Path::rect(b));
    g.drawText(shown, box, layoutOptions(w));
    g.restore();
}

// ---- Image views

std::shared_ptr<ImageView> ImageView::withImage(std::shared_ptr<Image> image) {
    auto v = std::make_shared<ImageView>();
    v->image = std::move(image);
    // The frame follows the image only here; assigning image later leaves the frame as it is.
    if (v->image) v->setFrameSize(v->image->size());
    return v;
}

Size ImageView::intrinsicContentSize() const {
    if (!image) return {kNoIntrinsicMetric, kNoIntrinsicMetric};
    return image->size();
}

Rect ImageView::imageRect() const {
    if (!image) return {};
    const Rect b = bounds();
    Size s = image->size();
    // A symbol configuration applies only to images with a symbol name, and the plain size stays
    // when no configured image comes back.
    if (symbolConfiguration && !image->symbolName().empty()) {
        if (auto configured = image->withSymbolConfiguration(*symbolConfiguration)) s = configured->size();
    }
    // Degenerate sizes yield an empty rect, which also avoids dividing by zero below.
    if (s.width <= 0 || s.height <= 0) return {};
    double w = s.width, h = s.height;
    switch (imageScaling) {
        // Fills the bounds exactly, ignoring the aspect ratio.
        case ImageScaling::AxesIndependently: return b;
        case ImageScaling::None: break;
        case ImageScaling::ProportionallyDown: {
            // Capped at 1 so the image only shrinks: 64x32 in 32x32 gives k = 0.5, a 32x16 rect at
            // (0, 8).
            const double k = std::min({1.0, b.width() / w, b.height() / h});
            w *= k, h *= k;
            break;
        }
        case ImageScaling::ProportionallyUpOrDown: {
            // Can also enlarge: 16x16 in 40x20 gives k = min(2.5, 1.25) = 1.25, i.e. 20x20.
            const double k = std::min(b.width() / w, b.height() / h);
            w *= k, h *= k;
            break;
        }
    }
    // Centred in the bounds; with None, a larger image gets a negative origin and overflows.
    return {(b.width() - w) / 2, (b.height() - h) / 2, w, h};
}

void ImageView::draw(GraphicsContext& g, const Rect&) {
    if (!image) return;
    std::shared_ptr<const Image> shown = image;
    if (symbolConfiguration && !image->symbolName().empty()) {
        if (auto configured = image->withSymbolConfiguration(*symbolConfiguration)) shown = configured;
    }
    // The tint falls back to the label colour when none is set.
    const Color tint = contentTintColor.value_or(Color::labelColor());
    g.drawImage(*shown, imageRect(), 1, tint);
}

// ---- Buttons

Button::Button(Rect frame) : View(frame) {}

std::shared_ptr<Button> Button::withTitle(const std::string& title, std::function<void()> action) {
    auto b = std::make_shared<Button>();
    b->title = title;
    b->action = std::move(action);
    // Sized once from the title; later title changes do not resize the button.
    b->setFrameSize(b->intrinsicContentSize());
    return b;
}

std::shared_ptr<Button> Button::withImage(std::shared_ptr<Image> image, std::function<void()> action) {
    auto b = std::make_shared<Button>();
    b->image = std::move(image);
    // Image buttons start borderless, so their size has no bezel padding.
    b->isBordered = false;
    b->action = std::move(action);
    b->setFrameSize(b->intrinsicContentSize());
    return b;
}

void Button::performClick() {
    if (!isEnabled) return;
    if (action) action();
}

void Button::mouseDown(const MouseEvent&) {
    // Only enabled buttons highlight, and mouseUp acts only on a highlight.
    if (isEnabled) isHighlighted = true;
}

void Button::mouseUp(const MouseEvent& e) {
    const bool wasHighlighted = isHighlighted;
    isHighlighted = false;
    // The event's window location is converted into this view's coordinates for the hit test.
    const Point p = convertPointFromView(e.locationInWindow, nullptr);
    // Acts only when the press highlighted the button and the release lands inside it, so dragging
    // out cancels the click.
    if (wasHighlighted && bounds().contains(p)) performClick();
}

Size Button::intrinsicContentSize() const {
    double w = 0, h = 0;
    if (image) w += image->size().width, h = std::max(h, image->size().height);
    TextAttributes attrs;
    attrs.font = font;
    const AttributedString t = attributedTitle ? *attributedTitle : AttributedString(title, attrs);
    if (!t.empty()) {
        const auto m = measureText(t);
        // A 4-point gap separates image and title only when both are present.
        w += std::ceil(m.size.width) + (image ? 4 : 0);
        h = std::max(h, std::ceil(m.size.height));
    }
    // Bordered buttons add 24 points of width and keep at least 21 of height: a 40x16 title gives
    // 64x22, a 10-point-high one gives height 21.
    if (isBordered) return {w + 24, std::max(h + 6, 21.0)};
    return {w, h};
}

void Button::draw(GraphicsContext& g, const Rect&) {
    const Rect b = bounds();
    if (isBordered) {
        // A bezelColor replaces both fills, so the highlight is not shown while it is set.
        const Color fill = bezelColor.value_or(isHighlighted ? Color::black(0.15) : Color::white());
        const Path p = Path::roundedRect(b.insetBy(0.5, 0.5), 5, 5);
        g.fill(p, fill);
        g.stroke(p, Color::black(0.18), 1);
    }
    TextAttributes attrs;
    attrs.font = font;
    // These attributes only style the plain title; an attributedTitle keeps its own, even when
    // disabled.
    attrs.foregroundColor = isEnabled ? contentTintColor.value_or(Color::labelColor()) : Color::black(0.3);
    const AttributedString t = attributedTitle ? *attributedTitle : AttributedString(title, attrs);
    const auto m = t.empty() ? TextMeasurement{} : measureText(t);
    const double imgW = image ? image->size().width : 0, gap = image && !t.empty() ? 4 : 0;
    const double total = imgW + gap + m.size.width;
    // Image, gap and title are centred as one group; the image comes first.
    double x = (b.width() - total) / 2;
    if (image) {
        const Size s = image->size();
        g.drawImage(*image, {x, (b.height() - s.height) / 2, s.width, s.height}, isEnabled ? 1 : 0.4,
                    contentTintColor.value_or(Color::labelColor()));
        x += imgW + gap;
    }
    if (!t.empty()) {
        g.drawText(t, Rect(x, (b.height() - m.size.height) / 2, m.size.width + 1, m.size.height),
                   TextLayoutOptions{});
    }
}

// ---- Progress indicator

void ProgressIndicator::startAnimation() {
    // Restarting a running spinner keeps its start time, so its phase does not jump.
    if (animating_) return;
    animating_ = true;
    startedAt_ = foundation::mediaTime();
}

// startedAt_ is left as is; the next start overwrites it.
void ProgressIndicator::stopAnimation() { animating_ = false; }

Size ProgressIndicator::intrinsicContentSize() const {
    if (style == Style::Spinning) return {controlSize, controlSize};
    // A bar has a fixed 6-point height and takes its width from layout.
    return {kNoIntrinsicMetric, 6};
}

void ProgressIndicator::draw(GraphicsContext& g, const Rect&) {
    const Rect b = bounds();
    const Color tint = tintColor.value_or(Color::black(0.55));
    if (style == Style::Bar) {
        g.fill(Path::roundedRect(b, b.height() / 2, b.height() / 2), Color::black(0.1));
        // The fraction is clamped to 0...1 and is 0 when the range is empty or inverted; 25 in
        // 0...100 fills a quarter.
        const double f = maxValue > minValue ? std::clamp((doubleValue - minValue) / (maxValue - minValue), 0.0, 1.0) : 0;
        if (f > 0) g.fill(Path::roundedRect({0, 0, b.width() * f, b.height()}, b.height() / 2, b.height() / 2), tint);
        return;
    }
    // A stopped spinner shown when stopped is drawn still, with the lead at spoke 0.
    if (!animating_ && !isDisplayedWhenStopped) return;
    // Twelve spokes; the brightest turns once a second.
    const double d = std::min(b.width(), b.height()), cx = b.midX(), cy = b.midY();
    // Steps twelve times a second: 1.5 s elapsed gives floor(18) % 12 = 6.
    const int lead = animating_ ? static_cast<int>(std::floor((foundation::mediaTime() - startedAt_) * 12)) % 12 : 0;
    for (int i = 0; i < 12; ++i) {
        // Spoke 0 points straight up, and each later index is 30 degrees further clockwise in y-up
        // space.
        const double a = M_PI / 2 - i * M_PI / 6;
        // Spokes run from 22% to 46% of the smaller side.
        const double r0 = d * 0.22, r1 = d * 0.46;
        Path spoke;
        spoke.moveTo({cx + r0 * std::cos(a), cy + r0 * std::sin(a)});
        spoke.lineTo({cx + r1 * std::cos(a), cy + r1 * std::sin(a)});
        // Age counts back from the lead spoke; alpha drops 1/14 per step, so the oldest (age 11)
        // keeps 3/14 of the tint's alpha.
        const int age = (i - lead + 12) % 12;
        // Line width scales with the size but never falls below one point.
        g.stroke(spoke, tint.withAlpha(tint.alpha * (1.0 - age / 14.0)), std::max(1.0, d * 0.09));
    }
}

// ---- Visual-effect views

Color VisualEffectView::fillColor() const {
    std::string look = appearance;
    if (look.empty()) {
        // With no own appearance it follows the window's; with neither, the look is empty and
        // light.
        if (Window* w = window()) look = w->appearance;
    }
    // Material 13 is dark regardless of appearance.
    const bool dark = look == "darkAqua" || material == 13;
    return dark ? Color::rgb255(32, 32, 36, 0.72) : Color::rgb255(246, 246, 248, 0.82);
}

void VisualEffectView::draw(GraphicsContext& g, const Rect&) { g.fillRect(bounds(), fillColor()); }

// ---- Stack views

std::shared_ptr<StackView> StackView::withViews(const std::vector<std::shared_ptr<View>>& views,
                                                Orientation orientation) {
    auto s = std::make_shared<StackView>();
    s->orientation = orientation;
    for (const auto& v : views) s->addArrangedSubview(v);
    return s;
}

// Appending is inserting at the current end.
void StackView::addArrangedSubview(const std::shared_ptr<View>& view) { insertArrangedSubview(view, arranged_.size()); }

void StackView::insertArrangedSubview(const std::shared_ptr<View>& view, std::size_t index) {
    if (!view) return;
    // Removing first makes re-adding a move, not a duplicate; the index is then clamped against
    // the shortened list.
    removeArrangedSubview(view.get());
    index = std::min(index, arranged_.size());
    arranged_.insert(arranged_.begin() + static_cast<std::ptrdiff_t>(index), view);
    // Only views not already children are added; removeArrangedSubview leaves a view as a subview.
    if (view->superview() != this) addSubview(view);
    // The stack sets frames itself, so autoresizing masks must not become constraints.
    view->translatesAutoresizingMaskIntoConstraints = false;
    setNeedsLayout();
}

void StackView::removeArrangedSubview(const View* view) {
    // Any custom spacing recorded after the view stays in customSpacing_.
    arranged_.erase(std::remove_if(arranged_.begin(), arranged_.end(), [&](const auto& v) { return v.get() == view; }),
                    arranged_.end());
}

// Keyed by pointer, searched linearly: an existing entry is overwritten, otherwise one is
// appended.
void StackView::setCustomSpacing(double s, const View* after) {
    for (auto& [v, value] : customSpacing_) {
        if (v == after) {
            value = s;
            return;
        }
    }
    customSpacing_.emplace_back(after, s);
}

double StackView::customSpacingAfter(const View* view) const {
    for (const auto& [v, value] : customSpacing_) {
        if (v == view) return value;
    }
    // spacingAfter treats any negative value as none, so a negative custom spacing falls back to
    // the stack's spacing.
    return -1;  // none: the stack's spacing
}

double StackView::spacingAfter(const View* v) const {
    const double c = customSpacingAfter(v);
    return c >= 0 ? c : spacing;
}

bool StackView::managesSubviewLayout(const View& v) const {
    // Hidden arranged views count too, even when detached.
    return std::any_of(arranged_.begin(), arranged_.end(), [&](const auto& a) { return a.get() == &v; });
}

std::vector<std::shared_ptr<View>> StackView::visibleArranged() const {
    std::vector<std::shared_ptr<View>> out;
    for (const auto& v : arranged_) {
        // Hidden views stay in the list when detachesHiddenViews is off.
        if (!(detachesHiddenViews && v->isHidden())) out.push_back(v);
    }
    return out;
}

namespace {
// One arranged view's size during layout, split into along and across the stack's axis.
struct Slot {
    View* view;
    double along, across;  // size along the axis and across it
};
}  // namespace

Size StackView::measure(std::optional<double> width) {
    const bool vertical = orientation == Orientation::Vertical;
    const auto views = visibleArranged();
    const EdgeInsets in = edgeInsets;
    double along = 0, across = 0;
    std::optional<double> innerW;
    if (width) innerW = *width - in.left - in.right;
    for (std::size_t i = 0; i < views.size(); ++i) {
        View& v = *views[i];
        // The offered width is used when given, but the height is always the frame's.
        const Size container{width.value_or(frame().width()), frame().height()};
        Size s;
        if (vertical) {
            std::optional<double> w;
            if (alignment == Alignment::Width && innerW) w = innerW;
            s = sizeForSubview(v, container, w, std::nullopt);
            // A view wider than the inner width is measured again at that width, so wrapping text
            // can grow taller instead.
            if (innerW && s.width > *innerW) s = sizeForSubview(v, container, innerW, std::nullopt);
            // Views that follow the container's size do not widen the stack's natural cross size.
            if (!subviewFollowsSize(v, true)) across = std::max(across, s.width);
            along += s.height;
        } else {
            s = sizeForSubview(v, container, std::nullopt, std::nullopt);
            if (!subviewFollowsSize(v, false)) across = std::max(across, s.height);
            along += s.width;
        }
        // Spacing goes only between views: two views 20 and 30 high with spacing 8 and no insets
        // measure 58.
        if (i + 1 < views.size()) along += spacingAfter(&v);
    }
    if (vertical) {
        // A given width is returned as is; otherwise the widest view plus side insets.
        return {width.value_or(across + in.left + in.right), along + in.top + in.bottom};
    }
    return {width.value_or(along + in.left + in.right), across + in.top + in.bottom};
}

void StackView::layout() {
    View::layout();
    const bool vertical = orientation == Orientation::Vertical;
    const auto views = visibleArranged();
    for (const auto& v : arranged_) {
        // Detached hidden views are collapsed so nothing of them shows.
        if (v->isHidden() && detachesHiddenViews) v->setFrameSize({0, 0});
    }
    const Rect b = bounds();
    const EdgeInsets in = edgeInsets;
    const double innerW = b.width() - in.left - in.right, innerH = b.height() - in.top - in.bottom;
    std::vector<Slot> slots;
    double total = 0;
    for (const auto& v : views) {
        Size s;
        if (vertical) {
            std::optional<double> w;
            if (alignment == Alignment::Width) w = innerW;
            s = sizeForSubview(*v, b.size, w, std::nullopt);
            // As in measure, an over-wide view is measured again at the inner width.
            if (s.width > innerW) s = sizeForSubview(*v, b.size, innerW, std::nullopt);
            slots.push_back({v.get(), s.height, s.width});
        } else {
            std::optional<double> h;
            if (alignment == Alignment::Height) h = innerH;
            s = sizeForSubview(*v, b.size, std::nullopt, h);
            slots.push_back({v.get(), s.width, s.height});
        }
        total += slots.back().along;
    }
    // The room along the axis, not counting insets.
    const double room = (vertical ? innerH : innerW);
    double gapExtra = 0;
    if (!slots.empty()) {
        double spacingTotal = 0;
        for (std::size_t i = 0; i + 1 < slots.size(); ++i) spacingTotal += spacingAfter(slots[i].view);
        if (distribution == Distribution::FillEqually) {
            // Natural sizes are ignored: room 300 and two 8-point gaps give each of three views
            // 94.67.
            const double each = (room - spacingTotal) / slots.size();
            for (auto& s : slots) s.along = each;
        } else if (room > total + spacingTotal &&
                   (distribution == Distribution::Fill || distribution == Distribution::GravityAreas)) {
            // The view that holds on least to its size takes the extra room; in a
            // gravity-area stack only one that holds on less than the stack does.
            Slot* loosest = nullptr;
            for (auto& s : slots) {
                // The first view with the lowest hugging priority wins ties, since the comparison
                // is strict.
                if (!loosest || s.view->contentHuggingPriority(!vertical) < loosest->view->contentHuggingPriority(!vertical)) {
                    loosest = &s;
                }
            }
            // In a gravity-area stack, only a view below 250 takes the extra room; otherwise it
            // stays unused.
            if (distribution == Distribution::Fill || loosest->view->contentHuggingPriority(!vertical) < 250) {
                loosest->along += room - total - spacingTotal;
            }
        } else if (distribution == Distribution::EqualSpacing && slots.size() > 1 && room > total + spacingTotal) {
            // Extra room is split over the gaps: room 300, views 200, spacing 16 and three views
            // give 42 more per gap.
            gapExtra = (room - total - spacingTotal) / (slots.size() - 1);
        }
    }
    // Baseline alignment: the deepest baseline of the row sets the line the others follow.
    double firstBaseline = 0, lastBaseline = 0;
    const bool baselines = !vertical && (alignment == Alignment::FirstBaseline || alignment == Alignment::LastBaseline);
    if (baselines) {
        for (const auto& s : slots) {
            firstBaseline = std::max(firstBaseline, s.view->firstBaselineFromTop());
            // The frame is sized before lastBaselineFromBottom is read, because that method
            // measures against the frame.
            s.view->setFrameSize({s.along, s.across});
            // Records the largest distance from a view's top down to its last baseline.
            lastBaseline = std::max(lastBaseline, s.across - s.view->lastBaselineFromBottom());
        }
    }
    // Positions along the axis run from the top (vertical) or the leading edge.
    double cursor = vertical ? in.top : in.left;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const Slot& s = slots[i];
        if (vertical) {
            double x = in.left;
            const Alignment a = alignment.value_or(Alignment::CenterX);
            if (a == Alignment::Trailing) x = b.width() - in.right - s.across;
            else if (a == Alignment::CenterX) x = in.left + (innerW - s.across) / 2;
            const double yTop = cursor;
            // Unflipped views count y from the bottom, so the top offset is turned around.
            const double y = isFlipped() ? yTop : b.height() - yTop - s.along;
            s.view->setFrame({x, y, s.across, s.along});
        } else {
            double yTop = in.top;
            const Alignment a = alignment.value_or(Alignment::CenterY);
            if (a == Alignment::Bottom) yTop = b.height() - in.bottom - s.across;
            else if (a == Alignment::CenterY) yTop = in.top + (innerH - s.across) / 2;
            else if (a == Alignment::FirstBaseline) yTop = in.top + firstBaseline - s.view->firstBaselineFromTop();
            else if (a == Alignment::LastBaseline) {
                // Sized again because lastBaselineFromBottom depends on the frame height.
                s.view->setFrameSize({s.along, s.across});
                yTop = in.top + lastBaseline - (s.across - s.view->lastBaselineFromBottom());
            }
            const double y = isFlipped() ? yTop : b.height() - yTop - s.across;
            s.view->setFrame({cursor, y, s.along, s.across});
        }
        // Equal-spacing extra goes only between views, never after the last.
        cursor += s.along + (i + 1 < slots.size() ? spacingAfter(s.view) + gapExtra : 0);
    }
}

}  // namespace quor::platform::ui
