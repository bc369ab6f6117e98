/*
 * Builds the tone panel's view tree. `make` constructs the view and then `buildContent`, which
 * puts a `ToneSurfaceView` behind a vertical stack pinned to all four edges. It then fills the
 * stack with either the error layout or the streaming layout, picked from the `PanelState` kind.
 * The streaming layout stores its two tone rows in `rows_` and its footer in `footerLabel_`, which
 * `setSelected`, `row` and `footerLabel` read later. The error layout leaves both empty.
 * `fittingPanelHeight` measures a built view at the fixed width, and `quotedLine` prepares the
 * single line shown in the quote box.
 */
#include "tonepanel/floating_panel_view.hpp"

#include "platform/foundation/text.hpp"
#include "tonepanel/panel_colors.hpp"
#include "tonepanel/tone_surface_view.hpp"

#include <algorithm>

namespace quor::tonepanel {
namespace ui = platform::ui;
namespace text = platform::foundation::text;

namespace {

// The full-width parts of the stack are this much narrower than the panel (its side insets).
constexpr double kSideInsets = 28;
// The quote box keeps this fixed height because its text is held to one line.
constexpr double kQuoteBoxHeight = 34;

// A one-line label with the given system font size, weight and colour. It is used for the header,
// the titles and the footers.
std::shared_ptr<ui::TextField> label(const std::string& value, double size, ui::FontWeight weight,
                                     const ui::Color& color) {
    auto field = ui::TextField::labelWithString(value);
    field->setFont(ui::Font::systemFont(size, weight));
    field->setTextColor(color);
    return field;
}

// A horizontal line one point high. It sets no width, so each caller ties it to the stack's width
// minus the side insets.
std::shared_ptr<ui::View> makeDivider() {
    auto divider = std::make_shared<ui::View>();
    divider->setWantsLayer(true);
    divider->layer().backgroundColor = panelDividerColor;
    divider->heightAnchor().constraintEqualToConstant(1)->setActive(true);
    return divider;
}

// A rounded box holding a 2×14 accent bar, 10 points in from its left edge and centred vertically,
// and the quote 8 points after the bar, ending 10 points before the right edge.
std::shared_ptr<ui::View> makeQuotedTextView(const std::string& selected) {
    auto box = std::make_shared<ui::View>();
    box->setWantsLayer(true);
    box->layer().backgroundColor = panelHighlightColor;
    box->layer().cornerRadius = 9;
    box->layer().borderWidth = 1;
    box->layer().borderColor = ui::Color::white(0.05);

    auto bar = std::make_shared<ui::View>();
    bar->setWantsLayer(true);
    bar->layer().backgroundColor = panelAccentColor;
    bar->layer().cornerRadius = 1;
    box->addSubview(bar);

    auto quote = ui::TextField::labelWithString(quotedLine(selected));
    quote->setFont(ui::Font::systemFont(12.5).italicized());
    quote->setTextColor(panelSecondaryTextColor);
    // With one line and tail truncation, text still wider than the box after the character limit
    // is cut at its end instead of wrapping, so the box never grows past `kQuoteBoxHeight`.
    quote->lineBreakMode = ui::LineBreakMode::TruncatingTail;
    quote->maximumNumberOfLines = 1;
    quote->drawsBackground = false;
    box->addSubview(quote);

    ui::LayoutConstraint::activate({
        box->heightAnchor().constraintEqualToConstant(kQuoteBoxHeight),
        bar->widthAnchor().constraintEqualToConstant(2),
        bar->heightAnchor().constraintEqualToConstant(14),
        bar->leadingAnchor().constraintEqualTo(box->leadingAnchor(), 10),
        bar->centerYAnchor().constraintEqualTo(box->centerYAnchor()),
        quote->leadingAnchor().constraintEqualTo(bar->trailingAnchor(), 8),
        quote->trailingAnchor().constraintEqualTo(box->trailingAnchor(), -10),
        quote->centerYAnchor().constraintEqualTo(box->centerYAnchor()),
    });
    return box;
}

}  // namespace

// Example: "  Hi\nthere " becomes "  Hi there ", is trimmed to "Hi there" and returns “Hi there”.
// The limit is applied to `characterCount`, not to the byte length.
std::string quotedLine(const std::string& selected) {
    std::string line = text::trimmed(text::replacingOccurrences(selected, "\n", " "));
    // Only text longer than the limit changes: exactly 60 characters stays whole, while 61 keeps
    // the first 60 and gains "…".
    if (text::characterCount(line) > kQuoteCharacterLimit) line = text::prefix(line, kQuoteCharacterLimit) + "…";
    return "\u201C" + line + "\u201D";
}

// The temporary width constraint makes wrapping content, such as the error message, lay out at the
// panel's width. `fittingSize` is read before the constraint is removed, because once it is gone
// the width would no longer bound the measurement. Example: content needing 120 points returns
// 160.
double fittingPanelHeight(FloatingPanelView& view) {
    auto width = view.widthAnchor().constraintEqualToConstant(kPanelWidth);
    width->setActive(true);
    view.layoutSubtreeIfNeeded();
    const double height = view.fittingSize().height;
    width->setActive(false);
    view.translatesAutoresizingMaskIntoConstraints = true;
    return std::max(height, kMinimumPanelHeight);
}

// `buildContent` runs here and not in the constructor, because `buildStreamingLayout` calls
// `shared_from_this`, which needs the view to be owned by a `shared_ptr` already.
std::shared_ptr<FloatingPanelView> FloatingPanelView::make(PanelState state, std::function<void(ToneChoice)> onPick) {
    auto view = std::make_shared<FloatingPanelView>(std::move(state), std::move(onPick));
    view->buildContent();
    return view;
}

// The frame starts `kPanelWidth` wide and 1 point high; the real height comes from measuring the
// content. `masksToBounds` clips the surface and the stack to the rounded corners.
FloatingPanelView::FloatingPanelView(PanelState state, std::function<void(ToneChoice)> onPick)
    : View(ui::Rect{0, 0, kPanelWidth, 1}), state_(std::move(state)), onPick_(std::move(onPick)) {
    setWantsLayer(true);
    layer().cornerRadius = ToneSurfaceView::kCornerRadius;
    layer().masksToBounds = true;
}

void FloatingPanelView::buildContent() {
    // The surface takes the current bounds and resizes with the view, and it is inserted below so
    // the stack draws over it.
    auto surface = ToneSurfaceView::make(bounds());
    surface->autoresizingMask = ui::kViewWidthSizable | ui::kViewHeightSizable;
    addSubview(surface, Ordering::Below, nullptr);

    auto stack = std::make_shared<ui::StackView>();
    stack->orientation = ui::StackView::Orientation::Vertical;
    stack->alignment = ui::StackView::Alignment::Leading;
    stack->spacing = 7;
    // Top 14, left 14, bottom 12, right 14. The two side insets add up to `kSideInsets` (28), so a
    // child sized to the stack width minus 28 (332 at 360) exactly fills the space between them.
    stack->edgeInsets = {14, 14, 12, 14};
    addSubview(stack);
    ui::LayoutConstraint::activate({
        stack->leadingAnchor().constraintEqualTo(leadingAnchor()),
        stack->trailingAnchor().constraintEqualTo(trailingAnchor()),
        stack->topAnchor().constraintEqualTo(topAnchor()),
        stack->bottomAnchor().constraintEqualTo(bottomAnchor()),
    });
    // The layout is decided once, here, from the state's kind.
    if (state_.kind() == PanelState::Kind::error) {
        buildErrorLayout(*stack);
    } else {
        buildStreamingLayout(*stack);
    }
}

// The message wraps to at most three lines. Only the message and the divider are stretched; the
// title and the hint keep their natural width because the stack aligns to the leading edge.
void FloatingPanelView::buildErrorLayout(ui::StackView& stack) {
    auto message = ui::TextField::wrappingLabelWithString(state_.message());
    message->setFont(ui::Font::systemFont(12));
    message->setTextColor(panelSecondaryTextColor);
    message->maximumNumberOfLines = 3;
    auto divider = makeDivider();

    stack.addArrangedSubview(label("Quor couldn't rewrite that", 13, ui::FontWeight::Semibold, panelPrimaryTextColor));
    stack.addArrangedSubview(message);
    stack.addArrangedSubview(divider);
    stack.addArrangedSubview(label("Esc to dismiss", 11, ui::FontWeight::Regular, panelTertiaryTextColor));
    // Each of these children gets a width of the stack width × 1 − 28.
    for (const auto& wide : {std::shared_ptr<ui::View>(message), divider}) {
        wide->widthAnchor().constraintEqualTo(stack.widthAnchor(), 1, -kSideInsets)->setActive(true);
    }
}

void FloatingPanelView::buildStreamingLayout(ui::StackView& stack) {
    auto quote = makeQuotedTextView(state_.original());
    // The rows forward a pick only while this view exists and has a receiver.
    auto forward = [weak = std::weak_ptr<View>(shared_from_this())](ToneChoice tone) {
        // The cast is valid because the weak pointer was taken from this `FloatingPanelView`.
        // Holding the view only weakly means the closure does not extend its lifetime.
        auto self = std::static_pointer_cast<FloatingPanelView>(weak.lock());
        if (self && self->onPick_) self->onPick_(tone);
    };
    // The strings "1" and "2" are each row's shortcut badge text.
    auto professional = ToneRowView::make(ToneChoice::professional, "1", "Professional", forward);
    auto friendly = ToneRowView::make(ToneChoice::friendly, "2", "Friendly", forward);
    auto divider = makeDivider();
    // The footer is kept in a member so `footerLabel()` can hand it out.
    footerLabel_ = label("Generating · Esc to cancel", 11, ui::FontWeight::Regular, panelTertiaryTextColor);

    stack.addArrangedSubview(label("Rewrite as", 11, ui::FontWeight::Semibold, panelSecondaryTextColor));
    stack.addArrangedSubview(quote);
    stack.addArrangedSubview(professional);
    stack.addArrangedSubview(friendly);
    stack.addArrangedSubview(divider);
    stack.addArrangedSubview(footerLabel_);
    // The rows are registered by tone; `setSelected` and `row` look them up here.
    rows_[ToneChoice::professional] = professional;
    rows_[ToneChoice::friendly] = friendly;
    for (const auto& wide : {quote, std::shared_ptr<ui::View>(professional), std::shared_ptr<ui::View>(friendly), divider}) {
        wide->widthAnchor().constraintEqualTo(stack.widthAnchor(), 1, -kSideInsets)->setActive(true);
    }
    // Both rows start thinking as soon as the layout is built.
    professional->startThinking();
    friendly->startThinking();
}

void FloatingPanelView::setSelected(ToneChoice tone) {
    // The matching row gets true and every other row false. In the error layout `rows_` is empty,
    // so nothing happens.
    for (const auto& [choice, row] : rows_) row->setSelected(choice == tone);
}

ToneRowView* FloatingPanelView::row(ToneChoice tone) const {
    const auto it = rows_.find(tone);
    // Returns null for a tone with no row, which is every tone in the error layout.
    return it == rows_.end() ? nullptr : it->second.get();
}

}  // namespace quor::tonepanel
