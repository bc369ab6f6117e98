/*
 * Keeps the desktop's screens in one function-local list, seeded with the standard screen, and
 * flips y against the main screen's height.
 */
#include "platform/display/screen.hpp"

namespace quor::platform::display {
namespace {
std::vector<Screen>& storage() {
    static std::vector<Screen> screens{Screen::standard()};
    return screens;
}
}  // namespace

Screen Screen::standard() {
    Screen s;
    s.frame = Rect(0, 0, 1440, 900);
    s.visibleFrame = Rect(0, 0, 1440, 875);
    return s;
}

Screen Screen::withBars(const Rect& frame, double menuBarHeight, double dockHeight, EdgeInsets safeAreaInsets) {
    Screen s;
    s.frame = frame;
    // With a frame at y 0, a 900-high frame with a 25 menu bar and a 50 Dock gives a visible
    // origin y of 50 and a height of 825.
    s.visibleFrame = Rect(frame.minX(), frame.minY() + dockHeight, frame.width(),
                          frame.height() - menuBarHeight - dockHeight);
    s.safeAreaInsets = safeAreaInsets;
    return s;
}

const std::vector<Screen>& Screen::screens() { return storage(); }

const Screen& Screen::main() {
    static const Screen fallback = standard();
    // With no screens, a static standard screen answers, so a reference is always returned.
    return storage().empty() ? fallback : storage().front();
}

const Screen* Screen::mainScreen() { return storage().empty() ? nullptr : &storage().front(); }

const Screen* Screen::screenContaining(Point p) {
    for (const auto& s : storage()) {
        if (s.frame.contains(p)) return &s;
    }
    return nullptr;
}

void Screen::removeAllScreens() { storage().clear(); }

void Screen::setScreens(std::vector<Screen> screens) {
    if (screens.empty()) screens.push_back(standard());
    storage() = std::move(screens);
}

Point flipToAccessibility(Point p) { return {p.x, Screen::main().frame.height() - p.y}; }

Rect flipToAccessibility(const Rect& r) {
    // The top edge (maxY) becomes the origin: y 100 with height 50 on a 900 screen gives 750.
    return {r.minX(), Screen::main().frame.height() - r.maxY(), r.width(), r.height()};
}

}  // namespace quor::platform::display
