#pragma once
// The look shared by the sign-in window and the settings panel: the fixed
// colour palette, colours made from hexadecimal text, and the three small
// layout helpers (the section caption, letter spacing of a label, a view added
// to a vertical stack at full width). Main thread only.

#include "platform/ui/controls.hpp"
#include "platform/ui/graphics.hpp"

#include <memory>
#include <string_view>

namespace quor::account {

namespace ui = platform::ui;

// Six hexadecimal digits (red, green, blue) read the way a hexadecimal number
// scanner reads them: leading white space and a "0x" prefix are skipped, the
// digits end at the first other character, a text without a leading number
// (empty, "#…", a colour name) reads as 0, so black; only the low 24 bits
// count, and a number too large for 64 bits reads as all ones (white). The
// alpha is used as given.
ui::Color colorFromHex(std::string_view hex, double alpha);

// The seven colours of the glass look, each made once on first use and kept
// for the life of the process.
struct SettingsPalette {
    static const ui::Color& textPrimary();        // F3F5F8: button titles, headings
    static const ui::Color& textSecondary();      // AEB4BF: secondary text, glass-button icons
    static const ui::Color& textTertiary();       // 767F8E: captions and small notes
    static const ui::Color& textMuted();          // 9AA2AF: muted sub-lines
    static const ui::Color& accentOrange();       // FF6B35: toggle and progress fill, glows
    static const ui::Color& accentOrangeLight();  // FF8254: start of the progress gradient
    static const ui::Color& accentTeal();         // 4ECDC4: teal accent text
};

// Letter spacing applied to a section caption, in points.
inline constexpr double kCaptionKerning = 0.6;
inline constexpr double kCaptionFontSize = 10;

// Replaces the label's text by the same text carrying its font, its colour and
// `kerning` points of extra advance after each character.
void applyKerning(ui::TextField& label, double kerning);

// A new non-editable section caption: the text upper-cased by full Unicode
// case mapping ("ß" becomes "SS"), 10 pt semibold, textTertiary, kerned.
std::shared_ptr<ui::TextField> captionLabel(std::string_view text);

// Adds `view` to the stack and pins its leading and trailing edges to the stack's.
void addArrangedFullWidth(const std::shared_ptr<ui::View>& view, ui::StackView& stack);

}  // namespace quor::account
