#pragma once
// The system status bar in the menu bar and its items. An item is a button in
// a small window at the status level, placed right to left from the menu
// bar's right end; a click sends the button's action, or pops up the item's
// menu when it has one.

#include "platform/ui/controls.hpp"
#include "platform/ui/window.hpp"

#include <memory>
#include <vector>

namespace quor::platform::ui {

class Menu;

inline constexpr double kVariableStatusItemLength = -1;
inline constexpr double kSquareStatusItemLength = -2;

class StatusBarButton : public Button {
public:
    StatusBarButton() { isBordered = false; }
    Size intrinsicContentSize() const override;
    void draw(GraphicsContext& context, const Rect& dirty) override;
};

class StatusItem {
public:
    explicit StatusItem(double length);

    double length;
    bool isVisible = true;
    std::shared_ptr<Menu> menu;
    const std::shared_ptr<StatusBarButton>& button() const { return button_; }
    // The window that holds the button (its frame is the item's place in the menu bar).
    Window& window() { return *window_; }
    // The item's width in the menu bar.
    double width() const;
    // A click on the item, as the user makes it.
    void click();

private:
    std::shared_ptr<StatusBarButton> button_;
    std::unique_ptr<Window> window_;
};

class StatusBar {
public:
    static StatusBar& system();
    static void resetForTesting();

    std::shared_ptr<StatusItem> statusItemWithLength(double length);
    void removeStatusItem(const std::shared_ptr<StatusItem>& item);
    const std::vector<std::shared_ptr<StatusItem>>& items() const { return items_; }
    // The menu bar's height on the main screen.
    double thickness() const;
    // Places the items' windows (after a change of width or of the screens).
    void layoutItems();
    // Where the program's items end on the right: the system's own items sit to their right.
    static constexpr double kSystemItemsWidth = 180;

private:
    std::vector<std::shared_ptr<StatusItem>> items_;
};

}  // namespace quor::platform::ui
