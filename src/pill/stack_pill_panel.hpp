#pragma once
// The stack pill's window: a borderless, non-activating panel that never
// becomes key or main, so the application the user types in keeps the
// keyboard, and that goes exactly where it is sent, so the window server never
// pushes it back onto a screen or below the menu bar. Its size and frame are
// set by the pill controller.

#include "platform/ui/window.hpp"

namespace quor::pill {

class StackPillPanel final : public platform::ui::Panel {
public:
    // The content rectangle a new panel starts with, before its first placement.
    static constexpr platform::ui::Rect kInitialContentRect{0, 0, 320, 102};

    StackPillPanel() : Panel(kInitialContentRect, platform::ui::kWindowStyleNonactivatingPanel) {}

    bool canBecomeKeyWindow() const override { return false; }
    bool canBecomeMainWindow() const override { return false; }
    platform::ui::Rect constrainFrameRect(const platform::ui::Rect& frame,
                                          const platform::display::Screen*) const override {
        return frame;
    }
};

}  // namespace quor::pill
