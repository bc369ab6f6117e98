#pragma once
// The geometry of the reply-pill positioning test: points and rectangles kept
// on a screen's visible part, and the compact rectangle text of its log line.
// Window-system coordinates (origin bottom left, y upward).

#include "accessibility/accessibility_manager.hpp"
#include "platform/foundation/geometry.hpp"

#include <string>

namespace quor::diagnostics {

using platform::foundation::Point;
using platform::foundation::Rect;

// How far inside a screen's visible frame a clamped point stays.
inline constexpr double kVisibleScreenInset = 4;

// The point kept 4 points inside the visible frame of the first screen that
// holds it, else of the main screen; unchanged without screens.
Point clampPointToVisibleScreen(Point point);
// The rectangle cut to the visible frame of the screen that holds its
// midpoint, else of the main screen; unchanged when nothing of it is visible
// or without screens.
Rect clampRectToVisibleScreen(const Rect& rect);
// "{minX,minY,width×height}" in whole numbers; "nan" for a value that is not finite.
std::string compactRectText(const Rect& rect);

// How far a caret anchor's base point sits above the caret, and how far the
// preview moves right of its base.
inline constexpr double kPreviewCaretLift = 20;
inline constexpr double kPreviewIndent = 8;

// Where the positioning test's preview reply pill goes for a resolved anchor:
// above a caret, else at the top left of the field's (or else the compose
// body's) visible rectangle; moved right by 8 and kept on the visible screen.
Point previewReplyPoint(const accessibility::AccessibilityManager::PillAnchor& resolved, const Rect& composeFrame);

}  // namespace quor::diagnostics
