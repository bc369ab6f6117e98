#pragma once
// The accessibility permission window: while the signed-in user lacks
// accessibility access, a borderless floating panel sits over the bottom of
// the System Settings window (while System Settings is in front, or while the
// user drags from the banner), and a 0.3 s poll watches for access. Granted:
// the controller closes and calls `onTrusted`. System Settings quit after the
// panel had shown: it closes and calls `onDismiss`. It shows no other window.
// Main thread only.

#include "account/accessibility_drag_banner_view.hpp"

#include "platform/foundation/clock.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/ui/window.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quor::account {

// The trust poll's interval.
inline constexpr platform::foundation::Duration kWelcomePollInterval = platform::foundation::seconds(0.3);
inline constexpr const char* kSystemSettingsBundleID = "com.apple.systempreferences";

// The frame of the largest on-screen ordinary (layer 0) window of a process,
// the first of equal ones, in window-system coordinates; none without one.
std::optional<ui::Rect> settingsWindowFrame(int processIdentifier);

// A panel that can become the key window (so a drag can start from it) but never the main one.
class DragBannerPanel : public ui::Panel {
public:
    DragBannerPanel(ui::Rect contentRect, unsigned styleMask) : Panel(contentRect, styleMask) {}
    bool canBecomeKeyWindow() const override { return true; }
    bool canBecomeMainWindow() const override { return false; }
};

class WelcomeWindowController : public std::enable_shared_from_this<WelcomeWindowController> {
public:
    static constexpr ui::Size kPanelSize{540, 260};
    // The panel is the System Settings window's width less this, within the limits.
    static constexpr double kWidthInset = 40;
    static constexpr double kMinimumWidth = 360;
    static constexpr double kMaximumWidth = 560;
    // How far the panel reaches below the System Settings window.
    static constexpr double kOverhang = 6;

    // Builds the panel and its banner; nothing is shown yet.
    static std::shared_ptr<WelcomeWindowController> make();
    ~WelcomeWindowController();

    // Access was granted; called after the controller closed itself.
    std::function<void()> onTrusted;
    // System Settings quit after the panel had shown; called after the controller closed itself.
    std::function<void()> onDismiss;

    // The panel has been placed over System Settings at least once. The
    // delegate clears it before each `startPolling`.
    bool everAttached = false;
    std::string settingsBundleID = kSystemSettingsBundleID;

    // Restarts the 0.3 s poll and places (or hides) the panel at once.
    void startPolling();
    // Stops the poll and orders the panel out.
    void close();
    // Shows the panel over the System Settings window while it is wanted, hides it otherwise.
    void attachToSettings();

    bool isPolling() const { return poll_ && poll_->isValid(); }
    ui::Window& window() { return *panel_; }
    AccessibilityDragBannerView& banner() { return *banner_; }

    WelcomeWindowController() = default;

private:
    void pollTick();
    // The first drag banner among the content view's subviews; none without one.
    AccessibilityDragBannerView* findBanner() const;

    std::unique_ptr<DragBannerPanel> panel_;
    std::shared_ptr<AccessibilityDragBannerView> banner_;
    std::shared_ptr<platform::foundation::Timer> poll_;
};

}  // namespace quor::account
