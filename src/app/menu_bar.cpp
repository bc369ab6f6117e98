/*
 * The constructor builds the status item, connecting its click to onOpenSettings and the
 * download-state notification to a badge refresh. Both closures hold a weak pointer to self_, a
 * shared cell that the destructor sets to null, so a click or notification after destruction does
 * nothing. Each refresh asks readDownloadState for the phase, turns it into a progress and a plain
 * flag, and replaces the button image with the result of renderMenuBarIcon.
 */
#include "app/menu_bar.hpp"

#include "engines/model_download_notifications.hpp"
#include "engines/progress_percent.hpp"
#include "platform/ui/graphics_context.hpp"

#include <cmath>
#include <string>

namespace quor::app {

namespace ui = platform::ui;

// self_ is created in the initializer list because setUpStatusItem copies weak pointers to it into
// the closures.
MenuBarController::MenuBarController() : self_(std::make_shared<MenuBarController*>(this)) { setUpStatusItem(); }

MenuBarController::~MenuBarController() { *self_ = nullptr; }

void MenuBarController::setUpStatusItem() {
    auto item = ui::StatusBar::system().statusItemWithLength(ui::kVariableStatusItemLength);
    std::weak_ptr<MenuBarController*> weak = self_;
    item->button()->action = [weak] {
        if (auto self = weak.lock(); self && *self) (*self)->statusItemClicked();
    };
    statusItem = item;
    baseIcon_ = baseIcon();
    // The item starts with the plain icon; the badge appears only after a download-state
    // notification.
    statusItem->button()->image = renderMenuBarIcon(0, true);
    ui::StatusBar::system().layoutItems();
    platform::foundation::NotificationCenter::defaultCenter().addObserver(
        engines::quorModelDownloadStateChanged, [weak](const platform::foundation::Notification&) {
            if (auto self = weak.lock(); self && *self) (*self)->downloadStateChanged();
        });
}

void MenuBarController::statusItemClicked() {
    if (onOpenSettings) onOpenSettings();
}

void MenuBarController::downloadStateChanged() { refreshDownloadBadge(); }

void MenuBarController::refreshDownloadBadge() {
    if (!statusItem) return;
    // Without a reader, the default state has phase Other, which gives the plain icon.
    const DownloadBadgeState state = readDownloadState ? readDownloadState() : DownloadBadgeState{};
    double progress = 0;
    bool plain = true;
    if (state.phase == DownloadBadgeState::Phase::Downloading) {
        progress = state.progress;
        plain = false;
    } else if (state.phase == DownloadBadgeState::Phase::Verifying) {
        // Verifying has no progress of its own, so the badge stays at a fixed 0.99.
        progress = 0.99;
        plain = false;
    }
    statusItem->button()->image = renderMenuBarIcon(progress, plain);
    ui::StatusBar::system().layoutItems();
}

std::shared_ptr<ui::Image> MenuBarController::baseIcon() {
    if (auto asset = ui::Image::named("MenuBarIcon")) return asset;
    if (auto symbol = ui::Image::systemSymbol("wand.and.stars", "Quor")) return symbol;
    return ui::Image::empty({18, 18});
}

std::string MenuBarController::badgeText(double progress) {
    // A progress that is no number shows no percentage.
    return engines::progressPercentText(progress).value_or("");
}

std::shared_ptr<ui::Image> MenuBarController::renderMenuBarIcon(double progress, bool plain) const {
    // The icon was read once, with the controller: the badge is redrawn on every progress step.
    auto base = baseIcon_;
    // This changes the shared baseIcon_ object itself, not a copy, so the template flag is set
    // again on every call before the icon is used.
    base->setTemplate(true);
    if (plain) return base;
    ui::TextAttributes attributes;
    attributes.font = ui::Font::systemFont(8, ui::FontWeight::Bold);
    attributes.foregroundColor = ui::Color::white();
    const ui::AttributedString text(badgeText(progress), attributes);
    auto image = ui::Image::withDrawing(kBadgeCanvas, [base, text](ui::GraphicsContext& g) {
        g.drawImage(*base, {0, 0, 18, 18});
        const ui::Size size = text.size();
        // The badge is right-aligned with 2 points of padding on each side. For text 14 wide and
        // 10 high, the badge sits at x 4 with width 18 and height 12, and the text is drawn at x
        // 6, y 1.
        const ui::Rect badge{kBadgeCanvas.width - size.width - 4, 0, size.width + 4, size.height + 2};
        g.fill(ui::Path::roundedRect(badge, 3, 3), ui::Color::systemBlue());
        g.drawText(text, ui::Point{badge.minX() + 2, badge.minY() + 1});
    });
    // The composite keeps its colours: the badge stays blue in the menu bar.
    image->setTemplate(false);
    return image;
}

}  // namespace quor::app
