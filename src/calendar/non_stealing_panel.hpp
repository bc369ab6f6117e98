#pragma once
// A floating prompt that never takes the keyboard: it never becomes the key
// or the main window, also when clicked, so the application the user types
// in keeps the focus while the prompt is on screen.

#include "platform/ui/window.hpp"

namespace quor::calendar {

class NonStealingPanel : public platform::ui::Panel {
public:
    NonStealingPanel(platform::foundation::Rect contentRect, unsigned styleMask)
        : platform::ui::Panel(contentRect, styleMask) {}

    bool canBecomeKeyWindow() const override { return false; }
    bool canBecomeMainWindow() const override { return false; }
};

}  // namespace quor::calendar
