/*
 * Reads colour text with a scan that follows an unsigned 64-bit hexadecimal number parser, and
 * builds the seven palette colours from such text as function-local statics on their first call.
 * The label helpers depend on order: captionLabel sets font, colour and upper-cased text before
 * applyKerning copies those into an attributed string, and addArrangedFullWidth adds a view to its
 * stack before pinning the view's edges to it.
 */
#include "account/settings_palette.hpp"

#include "platform/foundation/text.hpp"

#include <cstdint>
#include <limits>

namespace quor::account {
namespace text = platform::foundation::text;

namespace {

bool isScannerWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The unsigned 64-bit hexadecimal scan: 0 when no digit follows the optional
// prefix, all ones when the number overflows.
std::uint64_t scanHexNumber(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isScannerWhitespace(s[i])) ++i;
    // Both prefix characters must be present: "0x" with nothing after it reads as 0, and a lone
    // "0" is read as a digit.
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) i += 2;
    std::uint64_t value = 0;
    bool overflowed = false;
    for (; i < s.size(); ++i) {
        const int digit = hexDigitValue(s[i]);
        if (digit < 0) break;
        // Once value is above max >> 4, the next shift would push set bits out of the top. The
        // flag stays set while the loop keeps consuming the remaining digits. Example: seventeen
        // digits "10000000000000000" hold 0x1000000000000000 after sixteen, which is above
        // 0x0FFFFFFFFFFFFFFF, so the result is all ones.
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) overflowed = true;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return overflowed ? std::numeric_limits<std::uint64_t>::max() : value;
}

}  // namespace

ui::Color colorFromHex(std::string_view hex, double alpha) {
    const std::uint64_t n = scanHexNumber(hex);
    // Each channel is one byte of n divided by 255. Example: "1FF6B35" scans to 0x1FF6B35, giving
    // bytes 0xFF, 0x6B and 0x35; the leading 1 lies above bit 23 and is dropped.
    return ui::Color::rgb(static_cast<double>((n >> 16) & 0xff) / 255.0, static_cast<double>((n >> 8) & 0xff) / 255.0,
                          static_cast<double>(n & 0xff) / 255.0, alpha);
}

const ui::Color& SettingsPalette::textPrimary() {
    static const ui::Color c = colorFromHex("F3F5F8", 1);
    return c;
}
const ui::Color& SettingsPalette::textSecondary() {
    static const ui::Color c = colorFromHex("AEB4BF", 1);
    return c;
}
const ui::Color& SettingsPalette::textTertiary() {
    static const ui::Color c = colorFromHex("767F8E", 1);
    return c;
}
const ui::Color& SettingsPalette::textMuted() {
    static const ui::Color c = colorFromHex("9AA2AF", 1);
    return c;
}
const ui::Color& SettingsPalette::accentOrange() {
    static const ui::Color c = colorFromHex("FF6B35", 1);
    return c;
}
const ui::Color& SettingsPalette::accentOrangeLight() {
    static const ui::Color c = colorFromHex("FF8254", 1);
    return c;
}
const ui::Color& SettingsPalette::accentTeal() {
    static const ui::Color c = colorFromHex("4ECDC4", 1);
    return c;
}

void applyKerning(ui::TextField& label, double kerning) {
    // Font and colour are read from the label at call time, so they must already be set; the
    // kerned text carries whatever the label had then.
    ui::TextAttributes a;
    a.font = label.font();
    a.foregroundColor = label.textColor();
    a.kern = kerning;
    label.setAttributedStringValue(ui::AttributedString(label.stringValue(), a));
}

std::shared_ptr<ui::TextField> captionLabel(std::string_view caption) {
    auto label = ui::TextField::labelWithString("");
    label->setFont(ui::Font::systemFont(kCaptionFontSize, ui::FontWeight::Semibold));
    label->setTextColor(SettingsPalette::textTertiary());
    // The upper-cased text is set before kerning because applyKerning builds its attributed string
    // from the label's current stringValue.
    label->setStringValue(text::uppercased(caption));
    applyKerning(*label, kCaptionKerning);
    return label;
}

void addArrangedFullWidth(const std::shared_ptr<ui::View>& view, ui::StackView& stack) {
    // The view joins the stack first, and only then are its anchors tied to the stack's.
    stack.addArrangedSubview(view);
    ui::LayoutConstraint::activate({view->leadingAnchor().constraintEqualTo(stack.leadingAnchor()),
                                    view->trailingAnchor().constraintEqualTo(stack.trailingAnchor())});
}

}  // namespace quor::account
