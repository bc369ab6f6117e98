/*
 * Returns each user-interface subsystem to its starting state in a fixed sequence. It clears
 * status items, windows, menus, alerts and images, restores the arrow cursor and the default
 * screens, clears the frontmost query, and deactivates the application.
 */
#include "platform/ui/testing.hpp"

#include "platform/ui/application.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/menu.hpp"
#include "platform/display/screen.hpp"
#include "platform/ui/status_bar.hpp"
#include "platform/ui/window.hpp"

namespace quor::platform::ui {

void resetUserInterfaceForTesting() {
    StatusBar::resetForTesting();
    Window::closeAllForTesting();
    Menu::resetForTesting();
    Alert::resetForTesting();
    Image::resetForTesting();
    Cursor::arrow().set();
    display::Screen::setScreens({});
    Application::shared().setFrontmostQuery(nullptr);
    Application::shared().deactivate();
}

}  // namespace quor::platform::ui
