/*
 * Draws a Google mark and a sign-in button that puts the mark and title in a centred row on a
 * rounded coloured background. The button keeps its own enabled flag, and its hover, exit and
 * press handlers check it. It reuses the hover tracking area and the press pulse from the glass
 * controls. Its width grows with the title through its constraints.
 */
#include "account/google_sign_in_button.hpp"

#include "platform/ui/graphics_context.hpp"

namespace quor::account {

namespace {

constexpr const char* kButtonBaseHex = "3B82F6";
constexpr const char* kButtonHoverHex = "4C8DF7";
constexpr const char* kGlyphBlueHex = "4285F4";
constexpr double kButtonCornerRadius = 11;
constexpr double kButtonTitleSize = 14;
constexpr double kContentSpacing = 9;
constexpr double kContentMinimumInset = 18;
constexpr double kPressScale = 0.97;
constexpr double kGlyphCornerRadius = 4;
constexpr double kGlyphLetterSize = 14;

}  // namespace

GoogleGlyphView::GoogleGlyphView() : View(ui::Rect(0, 0, kSize, kSize)) {
    translatesAutoresizingMaskIntoConstraints = false;
    ui::LayoutConstraint::activate(
        {widthAnchor().constraintEqualToConstant(kSize), heightAnchor().constraintEqualToConstant(kSize)});
}

void GoogleGlyphView::draw(ui::GraphicsContext& context, const ui::Rect&) {
    const ui::Rect b = bounds();
    // The whole bounds are filled white before the letter is drawn.
    context.fill(ui::Path::roundedRect(b, kGlyphCornerRadius, kGlyphCornerRadius), ui::Color::white());
    ui::TextAttributes a;
    a.font = ui::Font::boldSystemFont(kGlyphLetterSize);
    a.foregroundColor = colorFromHex(kGlyphBlueHex, 1);
    const ui::AttributedString g("G", a);
    const ui::Size size = g.size();
    // Centring example: 18×18 bounds and a letter measuring 10×17 give an origin of (4, 0.5).
    context.drawText(g, ui::Point{(b.width() - size.width) / 2, (b.height() - size.height) / 2});
}

GoogleSignInButton::GoogleSignInButton(const std::string& title)
    : View(ui::Rect{}), base_(colorFromHex(kButtonBaseHex, 1)), hover_(colorFromHex(kButtonHoverHex, 1)) {
    translatesAutoresizingMaskIntoConstraints = false;
    setWantsLayer(true);
    layer().cornerRadius = kButtonCornerRadius;
    layer().backgroundColor = base_;

    label_ = ui::TextField::labelWithString(title);
    label_->setFont(ui::Font::systemFont(kButtonTitleSize, ui::FontWeight::Semibold));
    label_->setTextColor(ui::Color::white());
    label_->alignment = ui::TextAlignment::Center;

    auto glyph = std::make_shared<GoogleGlyphView>();
    auto row = ui::StackView::withViews({glyph, label_}, ui::StackView::Orientation::Horizontal);
    row->spacing = kContentSpacing;
    row->alignment = ui::StackView::Alignment::CenterY;
    row->translatesAutoresizingMaskIntoConstraints = false;
    addSubview(row);
    // The row is centred with its leading edge at least 18 in. So once the row is wider than 164
    // the button grows past 200: a 250-wide row needs at least 286.
    ui::LayoutConstraint::activate({
        heightAnchor().constraintEqualToConstant(kHeight),
        widthAnchor().constraintGreaterThanOrEqualToConstant(kMinimumWidth),
        row->centerXAnchor().constraintEqualTo(centerXAnchor()),
        row->centerYAnchor().constraintEqualTo(centerYAnchor()),
        row->leadingAnchor().constraintGreaterThanOrEqualTo(leadingAnchor(), kContentMinimumInset),
    });
}

void GoogleSignInButton::setEnabled(bool enabled) {
    isEnabled_ = enabled;
    // Only opacity shows the state; the hover and press handlers read isEnabled_.
    layer().opacity = enabled ? 1 : kDisabledOpacity;
}

void GoogleSignInButton::updateTrackingAreas() { hoverTrackingArea(*this); }

void GoogleSignInButton::mouseEntered(const ui::MouseEvent&) {
    // A disabled button keeps the base colour under the pointer.
    if (isEnabled_) layer().backgroundColor = hover_;
}

void GoogleSignInButton::mouseExited(const ui::MouseEvent&) {
    // Each time the pointer leaves, this restores the base colour, the opacity for the current
    // state and the white label.
    layer().backgroundColor = base_;
    layer().opacity = isEnabled_ ? 1 : kDisabledOpacity;
    label_->setTextColor(ui::Color::white());
}

void GoogleSignInButton::mouseDown(const ui::MouseEvent&) {
    // A disabled button gives neither feedback nor a callback.
    if (!isEnabled_) return;
    playPressFeedback(*this, kPressScale);
    if (onClick) onClick();
}

}  // namespace quor::account
