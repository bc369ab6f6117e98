#pragma once
// The tone panel's colours, defined once for its views and for the styled
// diff of a tone row. The panel is dark, so text is white at an alpha.

#include "platform/ui/graphics.hpp"

namespace quor::tonepanel {

// Header, quoted text, thinking text, a ready row's preview; kept characters of a diff.
inline constexpr platform::ui::Color panelSecondaryTextColor = platform::ui::Color::white(0.55);
// Footers, preview text while streaming, the already-clean text.
inline constexpr platform::ui::Color panelTertiaryTextColor = platform::ui::Color::white(0.40);
// Accent bar, check mark, quote bar, ready badge digit; added characters of a diff.
inline constexpr platform::ui::Color panelAccentColor = platform::ui::Color::rgb255(168, 155, 242, 1.0);

}  // namespace quor::tonepanel
