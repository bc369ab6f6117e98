#pragma once
// The screens of the desktop. Window-system coordinates have their origin at
// the bottom left of the main screen, y growing upwards; accessibility
// coordinates have it at the top left of the main screen, y growing downwards.
// The conversion between them is defined here once.

#include "platform/foundation/geometry.hpp"

#include <vector>

namespace quor::platform::display {

using foundation::EdgeInsets;
using foundation::Point;
using foundation::Rect;
using foundation::Size;

struct Screen {
    Rect frame;          // window-system coordinates
    Rect visibleFrame;   // the frame less the menu bar and the Dock
    EdgeInsets safeAreaInsets;

    // The screens in order; the first one is the main screen (the menu bar's).
    static const std::vector<Screen>& screens();
    static const Screen& main();
    // Sets the desktop's screens (the simulated desktop, tests). Never empty:
    // an empty list restores the default single screen.
    static void setScreens(std::vector<Screen> screens);
    // A 1440×900 screen with a 25-point menu bar and no Dock.
    static Screen standard();
    // A screen at `frame` whose visible frame leaves out a menu bar at the top
    // (main screen only) and a Dock of `dockHeight` at the bottom.
    static Screen withBars(const Rect& frame, double menuBarHeight, double dockHeight,
                           EdgeInsets safeAreaInsets = {});

    // The main screen, or none when the desktop has no screen at all.
    static const Screen* mainScreen();
    // The first screen whose frame holds the point, or none.
    static const Screen* screenContaining(Point p);
    // A desktop without screens (a closed laptop with no display): `screens()`
    // is empty, `mainScreen()` none; `main()` still answers the standard screen.
    static void removeAllScreens();
};

// Converts a point or a rectangle between window-system and accessibility
// coordinates (the same formula serves both directions).
Point flipToAccessibility(Point p);
Rect flipToAccessibility(const Rect& r);
inline Point flipFromAccessibility(Point p) { return flipToAccessibility(p); }
inline Rect flipFromAccessibility(const Rect& r) { return flipToAccessibility(r); }

}  // namespace quor::platform::display
