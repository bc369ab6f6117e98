#pragma once
// Menus and alerts. A pop-up menu runs a nested event-tracking loop until an
// item is chosen or the menu is dismissed; an alert runs a modal loop until a
// button is chosen. Who chooses is the desktop: a test or a scenario installs
// a chooser, which answers at once or later on the main loop (by calling
// `Menu::choose`/`Menu::cancelTracking` or `Alert::respond`). Without one, a
// menu is dismissed and an alert answers with its first button.

#include "platform/ui/graphics.hpp"
#include "platform/ui/image.hpp"

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor::platform::ui {

class View;

class MenuItem {
public:
    MenuItem() = default;
    MenuItem(std::string title, std::function<void(MenuItem&)> action, std::string keyEquivalent = {})
        : title(std::move(title)), action(std::move(action)), keyEquivalent(std::move(keyEquivalent)) {}
    static std::shared_ptr<MenuItem> separator();

    std::string title;
    std::function<void(MenuItem&)> action;
    std::string keyEquivalent;
    std::any representedObject;
    int tag = 0;
    bool isEnabled = true;
    bool isHidden = false;
    bool isSeparatorItem = false;
    enum class State { Off, On, Mixed } state = State::Off;
    std::shared_ptr<Image> image;
    std::shared_ptr<class Menu> submenu;
};

class Menu {
public:
    explicit Menu(std::string title = {}) : title(std::move(title)) {}

    std::string title;
    bool autoenablesItems = true;
    const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
    std::shared_ptr<MenuItem> addItem(const std::shared_ptr<MenuItem>& item);
    std::shared_ptr<MenuItem> addItem(std::string title, std::function<void(MenuItem&)> action,
                                      std::string keyEquivalent = {});
    void removeAllItems() { items_.clear(); }
    std::shared_ptr<MenuItem> itemWithTitle(const std::string& title) const;

    // Pops the menu up at `location` of `view` (window coordinates when none)
    // and tracks it until a choice; returns true when an item was chosen (its
    // action has run by then).
    bool popUp(const MenuItem* positioningItem, Point location, View* view);
    bool isTracking() const { return tracking_; }
    // Ends the tracking with this item (its action runs) or with none.
    void choose(const std::shared_ptr<MenuItem>& item);
    void chooseItemWithTitle(const std::string& title);
    void cancelTracking();

    // The desktop's chooser, called when a menu starts tracking.
    static void setChooser(std::function<void(Menu&)> chooser);
    // The menus popped up so far (tests read what was offered).
    static std::vector<std::string> poppedUpTitlesForTesting();
    static void resetForTesting();

    // Where the last pop-up appeared.
    Point lastPopUpLocation;

private:
    std::vector<std::shared_ptr<MenuItem>> items_;
    bool tracking_ = false;
    bool chosen_ = false;
    std::shared_ptr<MenuItem> choice_;
};

// The value an alert's modal run returns: the first button is 1000, the second 1001, ...
using ModalResponse = int;
inline constexpr ModalResponse kAlertFirstButtonReturn = 1000;
inline constexpr ModalResponse kAlertSecondButtonReturn = 1001;
inline constexpr ModalResponse kAlertThirdButtonReturn = 1002;

class Alert {
public:
    enum class Style { Warning, Informational, Critical };

    std::string messageText;
    std::string informativeText;
    Style alertStyle = Style::Warning;
    std::shared_ptr<Image> icon;
    const std::vector<std::string>& buttons() const { return buttons_; }
    void addButtonWithTitle(std::string title) { buttons_.push_back(std::move(title)); }

    // Runs the modal loop until the desktop's chooser answers.
    ModalResponse runModal();
    bool isRunning() const { return running_; }
    void respond(ModalResponse response);
    void respondWithButtonTitled(const std::string& title);

    static void setChooser(std::function<void(Alert&)> chooser);
    static void resetForTesting();

private:
    std::vector<std::string> buttons_;
    bool running_ = false;
    std::optional<ModalResponse> response_;
};

}  // namespace quor::platform::ui
