#pragma once
// The tone panel's colours, defined once for its views and for the styled
// diff of a tone row. The panel is dark, so text is white at an alpha; the
// accent is a soft violet.

#include "platform/ui/graphics.hpp"

namespace quor::tonepanel {

using platform::ui::Color;

// Tint over the blurred surface.
inline constexpr Color panelTintColor = Color::rgb255(28, 28, 32, 0.88);
// Outer border of the surface.
inline constexpr Color panelBorderColor = Color::white(0.10);
// Inner stroke of the surface.
inline constexpr Color panelInnerStrokeColor = Color::black(0.40);
// The line above the footer.
inline constexpr Color panelDividerColor = Color::white(0.075);
// Error title; the title of a ready row.
inline constexpr Color panelPrimaryTextColor = Color::white(0.94);
// Header, error message, titles of rows not ready, quoted text, thinking text,
// a ready row's preview; kept characters of a diff.
inline constexpr Color panelSecondaryTextColor = Color::white(0.55);
// Footers, preview text while streaming, the already-clean text.
inline constexpr Color panelTertiaryTextColor = Color::white(0.40);
// Background of a highlighted row and of the quote box.
inline constexpr Color panelHighlightColor = Color::white(0.06);
// The shortcut badge of a row that is not ready.
inline constexpr Color badgeBackgroundColor = Color::white(0.10);
inline constexpr Color badgeBorderColor = Color::white(0.16);
inline constexpr Color badgeTextColor = Color::white(0.75);
// Accent bar, check mark, quote bar, ready badge digit, thinking symbol;
// added characters of a diff.
inline constexpr Color panelAccentColor = Color::rgb255(168, 155, 242, 1.0);
// Badge background of a ready row.
inline constexpr Color panelAccentFillColor = Color::rgb255(168, 155, 242, 0.18);
// Badge border of a ready row; border of a highlighted row.
inline constexpr Color panelAccentBorderColor = Color::rgb255(168, 155, 242, 0.72);

}  // namespace quor::tonepanel
