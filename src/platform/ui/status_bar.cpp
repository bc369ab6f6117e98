/*
 * Keeps one process-wide StatusBar in a function-local unique_ptr and places its items along the
 * top of the main screen. Each StatusItem owns a borderless, non-opaque window at the status level
 * whose content view holds a StatusBarButton. layoutItems walks the items in insertion order and
 * sets each visible item's window frame and button frame. Each new item therefore lands to the
 * left of the earlier ones, starting kSystemItemsWidth short of the screen's right edge. A click
 * pops up the item's menu when one is set; otherwise it performs the button's click.
 */
#include "platform/ui/status_bar.hpp"

#include "platform/ui/graphics_context.hpp"
#include "platform/ui/menu.hpp"

#include <algorithm>

namespace quor::platform::ui {
namespace {
// system() dereferences this pointer on every call, so after resetForTesting replaces it, later
// calls reach the new bar.
std::unique_ptr<StatusBar>& sharedBar() {
    static std::unique_ptr<StatusBar> bar = std::make_unique<StatusBar>();
    return bar;
}
constexpr double kItemPadding = 4;  // on each side of the button's image
}  // namespace

Size StatusBarButton::intrinsicContentSize() const {
    const Size s = Button::intrinsicContentSize();
    // Adds kItemPadding on both sides of the button's own width, so a 16-point image gives 24
    // points; the height is always the bar's thickness.
    return {s.width + 2 * kItemPadding, StatusBar::system().thickness()};
}

void StatusBarButton::draw(GraphicsContext& g, const Rect&) {
    const Rect b = bounds();
    // The highlight is inset 2 points top and bottom so it does not touch the bar's edges.
    if (isHighlighted) g.fill(Path::roundedRect(b.insetBy(0, 2), 4, 4), Color::black(0.1));
    if (image) {
        // The image is centred in the bounds at its own size and is never scaled.
        const Size s = image->size();
        // Template images take the menu bar's text colour; others keep their own colours.
        g.drawImage(*image, {(b.width() - s.width) / 2, (b.height() - s.height) / 2, s.width, s.height}, 1,
                    Color::black(0.85));
    }
}

StatusItem::StatusItem(double len) : length(len), button_(std::make_shared<StatusBarButton>()) {
    // The window starts as a 1 x 1 placeholder; its real frame comes from StatusBar::layoutItems.
    window_ = std::make_unique<Window>(Rect(0, 0, 1, 1), kWindowStyleBorderless);
    window_->level = kStatusWindowLevel;
    window_->isOpaque = false;
    window_->backgroundColor = Color::clear();
    window_->hasShadow = false;
    window_->contentView()->addSubview(button_);
    // The mask lets the button follow the content view, although layoutItems also sets the
    // button's frame directly.
    button_->autoresizingMask = kViewWidthSizable | kViewHeightSizable;
}

double StatusItem::width() const {
    // Negative lengths are sentinels: kVariableStatusItemLength fits the button's content, and
    // kSquareStatusItemLength makes a square as wide as the bar is tall.
    if (length == kVariableStatusItemLength) return button_->intrinsicContentSize().width;
    if (length == kSquareStatusItemLength) return StatusBar::system().thickness();
    return length;
}

void StatusItem::click() {
    if (menu) {
        const Rect f = window_->frame();
        // The menu opens at the window's minimum-x, minimum-y corner, and the button's action is
        // not sent.
        menu->popUp(nullptr, {f.minX(), f.minY()}, nullptr);
        return;
    }
    button_->performClick();
}

StatusBar& StatusBar::system() { return *sharedBar(); }
void StatusBar::resetForTesting() { sharedBar() = std::make_unique<StatusBar>(); }

double StatusBar::thickness() const {
    const display::Screen& s = display::Screen::main();
    // The bar's height is the gap between the screen's top and its visible area's top, never less
    // than 22. A gap of 25 gives 25, and no gap gives 22.
    return std::max(22.0, s.frame.maxY() - s.visibleFrame.maxY());
}

std::shared_ptr<StatusItem> StatusBar::statusItemWithLength(double length) {
    auto item = std::make_shared<StatusItem>(length);
    // Appending puts the new item to the left of every existing item at the next layout.
    items_.push_back(item);
    layoutItems();
    item->window().orderFront();
    return item;
}

void StatusBar::removeStatusItem(const std::shared_ptr<StatusItem>& item) {
    // Removes every entry equal to the pointer. The window is ordered out even when the item was
    // not in the list.
    items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
    if (item) item->window().orderOut();
    layoutItems();
}

void StatusBar::layoutItems() {
    const display::Screen& s = display::Screen::main();
    const double h = thickness();
    // With a screen whose maxX is 1440, placement starts at 1260, so a 24-point item occupies 1236
    // to 1260.
    double right = s.frame.maxX() - kSystemItemsWidth;
    for (const auto& item : items_) {
        // Hidden items take no space, but their windows keep whatever frame they last had.
        if (!item->isVisible) continue;
        const double w = item->width();
        right -= w;
        item->window().setFrame({right, s.frame.maxY() - h, w, h}, true);
        item->button()->setFrame({0, 0, w, h});
    }
}

}  // namespace quor::platform::ui
