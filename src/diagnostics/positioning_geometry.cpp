/*
 * Keeps preview points and rectangles on a screen's visible frame and places the preview reply
 * pill for a resolved anchor. screenFor picks the screen for both clamps, and previewReplyPoint
 * clamps its base rectangle first and its final point last.
 */
#include "diagnostics/positioning_geometry.hpp"

#include "accessibility/accessibility_manager.hpp"
#include "platform/display/screen.hpp"

#include <algorithm>

namespace quor::diagnostics {
namespace display = platform::display;

namespace {
const display::Screen* screenFor(Point point) {
    if (const auto* screen = display::Screen::screenContaining(point)) return screen;
    // Falls back to the main screen when no screen contains the point; the result is null only
    // when neither exists.
    return display::Screen::mainScreen();
}
}  // namespace

Point clampPointToVisibleScreen(Point point) {
    const auto* screen = screenFor(point);
    if (!screen) return point;
    const auto& visible = screen->visibleFrame;
    // Each coordinate is clamped to [min+4, max−4]; e.g. a visible x range of 0..1440 turns x=−30
    // into 4 and x=1500 into 1436.
    return {std::min(visible.maxX() - kVisibleScreenInset, std::max(visible.minX() + kVisibleScreenInset, point.x)),
            std::min(visible.maxY() - kVisibleScreenInset, std::max(visible.minY() + kVisibleScreenInset, point.y))};
}

Rect clampRectToVisibleScreen(const Rect& rect) {
    const auto* screen = screenFor({rect.midX(), rect.midY()});
    // A rectangle that misses its screen's visible frame, or whose cut is empty, comes back
    // unchanged rather than collapsed.
    if (!screen || !rect.intersects(screen->visibleFrame)) return rect;
    const auto cut = rect.intersection(screen->visibleFrame);
    return cut.isEmpty() ? rect : cut;
}

std::string compactRectText(const Rect& rect) {
    using accessibility::wholeNumber;
    return "{" + wholeNumber(rect.minX()) + "," + wholeNumber(rect.minY()) + "," + wholeNumber(rect.size.width) +
           "×" + wholeNumber(rect.size.height) + "}";
}

Point previewReplyPoint(const accessibility::AccessibilityManager::PillAnchor& resolved, const Rect& composeFrame) {
    using Kind = accessibility::AccessibilityManager::PillAnchor::Kind;
    Point base;
    switch (resolved.kind) {
        case Kind::caret:
        case Kind::caretCentered:
            // Caret anchors use their point raised by the lift, since y grows upward here.
            base = {resolved.point.x, resolved.point.y + kPreviewCaretLift};
            break;
        case Kind::fieldFrame:
        case Kind::fieldFrameInsideTop: {
            const auto r = clampRectToVisibleScreen(resolved.rect);
            // (minX, maxY) is the top left corner in these coordinates.
            base = {r.minX(), r.maxY()};
            break;
        }
        // Every other anchor kind falls back to the compose frame.
        default: {
            const auto r = clampRectToVisibleScreen(composeFrame);
            base = {r.minX(), r.maxY()};
            break;
        }
    }
    return clampPointToVisibleScreen({base.x + kPreviewIndent, base.y});
}

}  // namespace quor::diagnostics
