#pragma once
// Where the tone panel opens: beside the pointer, kept inside the visible
// part of the screen the pointer is on.

#include "platform/foundation/geometry.hpp"

namespace quor::tonepanel {

// The panel's top edge sits this far below the pointer, its left edge this far right of it,
inline constexpr double kPanelBelowPointer = 14;
inline constexpr double kPanelRightOfPointer = 8;
// and it keeps this margin inside the screen's visible frame.
inline constexpr double kPanelScreenMargin = 4;

// The frame of a width × height panel for the pointer at `mouse` (window-
// system coordinates, y up): below and right of the pointer, pulled inside the
// visible frame of the first screen that holds the pointer (else the main
// screen), the upper clamps last so that they win when the panel does not
// fit. Without any screen the frame stays where the pointer put it.
platform::foundation::Rect panelFrameNearCursor(double width, double height, platform::foundation::Point mouse);

}  // namespace quor::tonepanel
