#pragma once
// The settings drop-down: a dark slab that drops from the top edge of the
// main screen, over the menu bar and the camera notch, 600 pt wide along the
// top and narrowing over its first 70 pt to a 540 pt body with rounded lower
// corners, like the notch itself. The controller opens and closes it on each
// click of the menu-bar item, closes it when it loses key status (unless the
// content asks it to stay, as while the pause menu is open), and re-fits its
// height when the content changes. Main thread only.

#include "account/settings_pages.hpp"
#include "platform/ui/window.hpp"

#include <memory>
#include <optional>

namespace quor::account {

// The window's width and its body's width (the width less two 30 pt ears).
inline constexpr double kNotchPanelWidth = 600;
inline constexpr double kNotchPanelInitialHeight = 720;
inline constexpr double kNotchPanelBodyWidth = 540;
// How far each ear reaches in from the side, how far down it bends, and the
// radius of the body's lower corners.
inline constexpr double kNotchEarWidth = 30;
inline constexpr double kNotchEarDepth = 70;
inline constexpr double kNotchCornerRadius = 28;
// The panel's fill behind its content.
inline constexpr const char* kNotchGlassHex = "0A0B0E";
// Gap between the menu bar (or the notch) and the content; the floor of that
// bar's height for a hidden menu bar; the inset without any screen.
inline constexpr double kNotchContentGap = 8;
inline constexpr double kNotchMinimumBarHeight = 12;
inline constexpr double kNotchInsetWithoutScreen = 36;
// A toggle this soon after a dismissal is the same click that took key status away.
inline constexpr double kNotchToggleDebounceSeconds = 0.25;
inline constexpr double kNotchFadeInSeconds = 0.16;
inline constexpr double kNotchFadeOutSeconds = 0.12;

// Where the content starts below the top edge: max(safe-area top, menu-bar
// height, 12) + 8, or 36 without a main screen.
double notchTopInset();

// The notch-shaped outline of a panel of this size, in its own coordinates
// (y up); none when either side is 1 pt or less.
std::optional<platform::ui::Path> notchMaskPath(double width, double height);

// Borderless, above the menu bar, on every space: key but never main, and
// never pushed below the menu bar.
class NotchPanelWindow : public platform::ui::Window {
public:
    NotchPanelWindow();
    bool canBecomeKeyWindow() const override { return true; }
    bool canBecomeMainWindow() const override { return false; }
    platform::ui::Rect constrainFrameRect(const platform::ui::Rect& frame,
                                          const platform::display::Screen*) const override {
        return frame;
    }
};

class SettingsWindowController : public platform::ui::WindowDelegate,
                                 public std::enable_shared_from_this<SettingsWindowController> {
public:
    // Builds the window and its content, and hooks the content to it.
    static std::shared_ptr<SettingsWindowController> make(SettingsHooks hooks = {});

    // Opens the panel when closed, closes it when open.
    void toggle();
    void windowDidResignKey(platform::ui::Window&) override;

    NotchPanelWindow& window() { return *window_; }
    SettingsViewController& content() { return *content_; }
    platform::ui::View& glass() { return *glass_; }
    const std::shared_ptr<platform::ui::ShapeLayer>& shapeMask() const { return shapeMask_; }
    bool suppressDismiss() const { return suppressDismiss_; }
    double topInset() const { return topInset_; }

    // Internal steps, open for the tests.
    void show();
    void dismiss();
    void updateMask();
    void resizeToFit();
    void setDismissSuppressed(bool suppressed);

    explicit SettingsWindowController(SettingsHooks hooks);

private:
    void build();
    // Sets the frame for the content's fitting height, flush with the screen's top.
    void placePanel(const platform::display::Screen& screen);

    std::shared_ptr<SettingsViewController> content_;
    std::shared_ptr<NotchPanelWindow> window_;
    std::shared_ptr<platform::ui::View> glass_;
    std::shared_ptr<platform::ui::ShapeLayer> shapeMask_ = platform::ui::ShapeLayer::make();
    std::optional<double> lastDismiss_;  // uptime seconds
    bool suppressDismiss_ = false;
    double topInset_ = kNotchInsetWithoutScreen;
};

}  // namespace quor::account
