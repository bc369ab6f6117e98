/*
 * Computes the panel's frame just below and to the right of the pointer, then clamps it into the
 * visible frame of the pointer's screen, falling back to the main screen.
 */
#include "tonepanel/panel_frame.hpp"

#include "platform/display/screen.hpp"

#include <algorithm>

namespace quor::tonepanel {
namespace display = platform::display;
using platform::foundation::Point;
using platform::foundation::Rect;

Rect panelFrameNearCursor(double width, double height, Point mouse) {
    Point origin{mouse.x + kPanelRightOfPointer, mouse.y - height - kPanelBelowPointer};
    const display::Screen* screen = display::Screen::screenContaining(mouse);
    if (!screen) screen = display::Screen::mainScreen();
    if (screen) {
        const Rect visible = screen->visibleFrame;
        // Example: a visible x range of 0–1440, width 360 and `mouse.x` 1200 give 1208, which the
        // upper clamp lowers to 1440 − 360 − 4 = 1076.
        origin.x = std::min(std::max(origin.x, visible.minX() + kPanelScreenMargin),
                            visible.maxX() - width - kPanelScreenMargin);
        origin.y = std::min(std::max(origin.y, visible.minY() + kPanelScreenMargin),
                            visible.maxY() - height - kPanelScreenMargin);
    }
    return {origin.x, origin.y, width, height};
}

}  // namespace quor::tonepanel
