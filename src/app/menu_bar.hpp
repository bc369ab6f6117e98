#pragma once
// The menu-bar item: the program's only permanent piece of user interface.
// It has no menu; a click asks for the settings panel. While the on-device
// model downloads or is verified, the icon carries a small blue badge with the
// percentage, redrawn on every download-state notification.

#include "platform/foundation/notification_center.hpp"
#include "platform/ui/image.hpp"
#include "platform/ui/status_bar.hpp"

#include <functional>
#include <memory>
#include <string>

namespace quor::app {

// What the model download's state means for the item.
struct DownloadBadgeState {
    enum class Phase { Downloading, Verifying, Other };
    Phase phase = Phase::Other;
    double progress = 0;  // while downloading, 0 to 1
};

class MenuBarController {
public:
    MenuBarController();
    ~MenuBarController();
    MenuBarController(const MenuBarController&) = delete;
    MenuBarController& operator=(const MenuBarController&) = delete;

    std::shared_ptr<platform::ui::StatusItem> statusItem;
    // Set by the application delegate; the item itself never calls the first, third and fourth.
    std::function<void(bool)> onPauseChanged;
    std::function<void()> onOpenSettings;
    std::function<void()> onDebugStreamDraft;
    std::function<void()> onDebugCancelStream;

    // Reads the shared model download manager's state. The launch wiring
    // installs it; without it every refresh shows the plain icon.
    std::function<DownloadBadgeState()> readDownloadState;

    // The button's action.
    void statusItemClicked();
    // The observer of the download-state notification.
    void downloadStateChanged();
    void refreshDownloadBadge();
    // The plain template icon, or the 22 × 18 composite with the percentage badge.
    std::shared_ptr<platform::ui::Image> renderMenuBarIcon(double progress, bool plain) const;

    // The asset "MenuBarIcon", else the "wand.and.stars" symbol, else an empty 18 × 18 image.
    static std::shared_ptr<platform::ui::Image> baseIcon();
    // The whole percentage, truncated, followed by "%" (0.456 gives "45%").
    static std::string badgeText(double progress);
    static constexpr platform::ui::Size kBadgeCanvas{22, 18};

private:
    void setUpStatusItem();
    // baseIcon(), read when the item is set up.
    std::shared_ptr<platform::ui::Image> baseIcon_;
    // Observers outlive the controller (they are never removed); they reach it through this.
    std::shared_ptr<MenuBarController*> self_;
};

}  // namespace quor::app
