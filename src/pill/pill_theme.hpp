#pragma once
// The pill's look as one value: the colours of its border, text, keycap,
// accept ring and accent, the three shadow casters under it and the material
// of its blur. There is one standard theme, a dark translucent pill with a
// lilac border and accent; every pill and keycap starts with it. The tint
// gradient over the blur is the same for every theme and lives here too.

#include "platform/ui/graphics.hpp"

#include <array>

namespace quor::pill {

using platform::ui::Color;
using platform::ui::Point;
using platform::ui::Size;

// The system's material number of popovers, the blur behind the pill.
inline constexpr int kPopoverMaterial = 6;

struct PillTheme {
    Color bg;  // carried for completeness; no layer is painted with it
    Color outerBorder;
    Color innerStroke;
    Size shadow1Offset;
    double shadow1Radius = 0;
    double shadow1Opacity = 0;
    Size shadow2Offset;
    double shadow2Radius = 0;
    double shadow2Opacity = 0;
    Size shadow3Offset;
    double shadow3Radius = 0;
    double shadow3Opacity = 0;
    Color inkResting;    // body text when not streaming; the status line at alpha 0.5
    Color inkStreaming;  // body text while streaming; the placeholder's measurement
    Color keycapBg;
    Color keycapInnerHighlight;
    Color keycapInnerLowlight;
    Color keycapInk;
    Color acceptedTint;  // fill of the accept ring
    Color accent;        // icon, caret, halo, changed words, "Drafting"; the armed keycap at alpha 0.18
    int material = kPopoverMaterial;

    static PillTheme standard();
    friend bool operator==(const PillTheme&, const PillTheme&) = default;
};

// The alpha of the accent that tints an armed keycap.
inline constexpr double kArmedKeycapAlpha = 0.18;
// The status line's ink is the resting ink at this alpha.
inline constexpr double kStatusInkAlpha = 0.5;

// The dark horizontal tint over the blur, left to right.
struct TintGradient {
    std::array<Color, 3> colors;
    std::array<double, 3> locations;
    Point startPoint;
    Point endPoint;
};
const TintGradient& pillTintGradient();

}  // namespace quor::pill
