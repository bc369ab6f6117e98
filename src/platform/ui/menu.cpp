/*
 * Backs pop-up menus and alerts with three process-wide hooks: a menu chooser, an alert chooser
 * and the list of popped-up menu titles, each a function-local static created on first use. popUp
 * and runModal set their state, call the installed chooser, and enter a nested main-loop mode only
 * if the chooser has not answered yet. choose, cancelTracking and respond end that loop by
 * changing the state its predicate reads.
 */
#include "platform/ui/menu.hpp"

#include "platform/foundation/main_loop.hpp"

namespace quor::platform::ui {
namespace {
std::function<void(Menu&)>& menuChooser() {
    static std::function<void(Menu&)> chooser;
    return chooser;
}
std::vector<std::string>& poppedUp() {
    static std::vector<std::string> titles;
    return titles;
}
std::function<void(Alert&)>& alertChooser() {
    static std::function<void(Alert&)> chooser;
    return chooser;
}
}  // namespace

std::shared_ptr<MenuItem> MenuItem::separator() {
    auto item = std::make_shared<MenuItem>();
    item->isSeparatorItem = true;
    item->isEnabled = false;
    return item;
}

std::shared_ptr<MenuItem> Menu::addItem(const std::shared_ptr<MenuItem>& item) {
    items_.push_back(item);
    return item;
}

std::shared_ptr<MenuItem> Menu::addItem(std::string title, std::function<void(MenuItem&)> action,
                                        std::string keyEquivalent) {
    return addItem(std::make_shared<MenuItem>(std::move(title), std::move(action), std::move(keyEquivalent)));
}

std::shared_ptr<MenuItem> Menu::itemWithTitle(const std::string& title) const {
    for (const auto& item : items_) {
        if (item->title == title) return item;
    }
    return nullptr;
}

// Clears any earlier choice before calling the chooser, so an old answer cannot leak into this
// pop-up. A chooser that calls choose or cancelTracking at once clears tracking_, and the nested
// loop is then skipped.
bool Menu::popUp(const MenuItem*, Point location, View*) {
    lastPopUpLocation = location;
    tracking_ = true;
    chosen_ = false;
    choice_.reset();
    poppedUp().push_back(title);
    if (menuChooser()) menuChooser()(*this);
    if (tracking_) {
        foundation::mainLoop().runModal(foundation::RunLoopMode::EventTracking, [this] { return !tracking_; });
    }
    tracking_ = false;
    // The chosen item's action runs once the menu is gone, before the pop-up returns.
    if (chosen_ && choice_ && choice_->action) {
        // The local copy keeps the item alive while its action runs, even if the action pops this
        // menu up again and resets choice_.
        auto item = choice_;
        item->action(*item);
    }
    return chosen_;
}

void Menu::choose(const std::shared_ptr<MenuItem>& item) {
    if (!tracking_) return;
    // A disabled, separator or hidden item is ignored and tracking goes on. A null item ends
    // tracking with nothing chosen.
    if (item && (!item->isEnabled || item->isSeparatorItem || item->isHidden)) return;
    choice_ = item;
    chosen_ = item != nullptr;
    tracking_ = false;
}

void Menu::chooseItemWithTitle(const std::string& title) { choose(itemWithTitle(title)); }

void Menu::cancelTracking() {
    tracking_ = false;
    chosen_ = false;
    choice_.reset();
}

void Menu::setChooser(std::function<void(Menu&)> chooser) { menuChooser() = std::move(chooser); }
std::vector<std::string> Menu::poppedUpTitlesForTesting() { return poppedUp(); }
void Menu::resetForTesting() {
    menuChooser() = nullptr;
    poppedUp().clear();
}

ModalResponse Alert::runModal() {
    running_ = true;
    response_.reset();
    if (alertChooser()) {
        alertChooser()(*this);
    } else {
        response_ = kAlertFirstButtonReturn;
    }
    // The modal loop runs only when the chooser returned without responding.
    if (!response_) {
        foundation::mainLoop().runModal(foundation::RunLoopMode::ModalPanel, [this] { return response_.has_value(); });
    }
    running_ = false;
    return response_.value_or(kAlertFirstButtonReturn);
}

void Alert::respond(ModalResponse r) { response_ = r; }

void Alert::respondWithButtonTitled(const std::string& title) {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        // Every match responds in turn, so with duplicate titles the last one wins. For example,
        // buttons {"OK", "Cancel"} and the title "Cancel" give 1001; no match leaves the response
        // unset.
        if (buttons_[i] == title) respond(kAlertFirstButtonReturn + static_cast<int>(i));
    }
}

void Alert::setChooser(std::function<void(Alert&)> chooser) { alertChooser() = std::move(chooser); }
void Alert::resetForTesting() { alertChooser() = nullptr; }

}  // namespace quor::platform::ui
