#pragma once
// The tone panel's window: a panel that takes the keyboard (so the panel's
// keys reach it while the user's application stays in front) but never
// becomes the main window. Its style, level and behaviour are set by the
// panel controller.

#include "platform/ui/window.hpp"

namespace quor::tonepanel {

class FloatingPanel final : public platform::ui::Panel {
public:
    FloatingPanel(platform::ui::Rect contentRect, unsigned styleMask) : Panel(contentRect, styleMask) {}

    bool canBecomeKeyWindow() const override { return true; }
    bool canBecomeMainWindow() const override { return false; }
};

}  // namespace quor::tonepanel
