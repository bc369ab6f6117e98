#pragma once
// The pill's fixed dimensions and text styles, shared by its rendering, its
// measurement and its layout: the capsule and card sizes, the insets around
// the icon, text and keycap, and the fonts and kerning of the body text and
// the status line. Lengths are points.

#include "platform/ui/attributed_string.hpp"
#include "platform/ui/font.hpp"

namespace quor::pill::metrics {

using platform::ui::Font;
using platform::ui::FontWeight;

// The view is this much larger than the pill on every side; the margin holds the shadows and glows.
inline constexpr double kOuterMargin = 32;

inline constexpr double kCapsuleHeight = 38;
inline constexpr double kMinimumCapsuleWidth = 140;
// The widest pill: this share of the screen's width, never more than the cap
// (the cap alone when there is no screen).
inline constexpr double kWidestShareOfScreen = 0.6;
inline constexpr double kWidestCap = 520;
inline constexpr double kCapsuleCornerRadius = 19;
inline constexpr double kCardCornerRadius = 16;

// Card lines are exactly this high; a card shows one to five of them, and its
// height adds the top and bottom furniture (text inset, keycap row).
inline constexpr double kCardLineHeight = 18;
inline constexpr int kCardMaxLines = 5;
inline constexpr double kCardChromeHeight = 54;
inline constexpr double kCardTopInset = 12;

inline constexpr double kLeadingInset = 14;
inline constexpr double kIconSize = 16;
// Where the text starts when the icon shows (the icon, then a gap).
inline constexpr double kTextStartWithIcon = 36;
// What the icon takes from a card's text width (the placeholder carries its own icon).
inline constexpr double kCardIconAllowance = 22;
inline constexpr double kCapsuleTrailingInset = 6;
inline constexpr double kCardTrailingInset = 14;
// After the text in a capsule: the caret's gap and width, then the gap before the keycap.
inline constexpr double kCaretGap = 1.5;
inline constexpr double kCaretWidth = 1.5;
inline constexpr double kCaretHeight = 14;
inline constexpr double kCaretCornerRadius = 1;
inline constexpr double kGapBeforeKeycap = 10;
inline constexpr double kCapsuleLabelHeight = 18;
// A label's cell keeps two points on each side of its text.
inline constexpr double kLabelCellPadding = 4;

inline constexpr double kKeycapHeight = 22;
inline constexpr double kKeycapHorizontalPadding = 16;
inline constexpr double kCardKeycapBottom = 10;
inline constexpr double kStatusBottom = 13;
inline constexpr double kStatusHeight = 16;
inline constexpr double kStatusGapBeforeKeycap = 10;

// The body text: 13 pt, changed words in semibold, tightened a little.
inline constexpr double kBodyFontSize = 13;
inline constexpr double kBodyKern = -0.08;
inline Font bodyFont() { return Font::systemFont(kBodyFontSize, FontWeight::Regular); }
inline Font highlightFont() { return Font::systemFont(kBodyFontSize, FontWeight::Semibold); }

// The status line of a card.
inline constexpr double kStatusFontSize = 11;
inline constexpr double kStatusKern = -0.04;
inline Font statusFont() { return Font::systemFont(kStatusFontSize, FontWeight::Medium); }

// Card text wraps by words in lines of exactly one card line height.
inline platform::ui::ParagraphStyle cardParagraphStyle() {
    platform::ui::ParagraphStyle style;
    style.minimumLineHeight = kCardLineHeight;
    style.maximumLineHeight = kCardLineHeight;
    style.lineBreakMode = platform::ui::LineBreakMode::WordWrapping;
    return style;
}

}  // namespace quor::pill::metrics
