/*
 * Keeps the accessibility banner panel pinned over the bottom of the System Settings window while
 * a repeating timer waits for accessibility trust. make builds the borderless panel with a
 * pass-through content view and the drag banner. startPolling schedules pollTick, which either
 * closes and calls onTrusted once trust arrives, or calls attachToSettings to show, move or hide
 * the panel. attachToSettings finds the settings process, reads its largest window through
 * settingsWindowFrame (flipped into bottom-left screen coordinates) and centres the panel on it.
 * The timer holds the controller weakly, so a tick after destruction does nothing.
 */
#include "account/welcome_window_controller.hpp"

#include "platform/ax/accessibility.hpp"
#include "platform/display/screen.hpp"
#include "platform/events/events.hpp"
#include "platform/workspace/workspace.hpp"

#include <algorithm>

namespace quor::account {

namespace fnd = platform::foundation;
namespace display = platform::display;
namespace events = platform::events;

std::optional<ui::Rect> settingsWindowFrame(int processIdentifier) {
    const auto windows = events::windowListCopyWindowInfo(events::kWindowListOptionOnScreenOnly |
                                                          events::kWindowListExcludeDesktopElements);
    std::optional<ui::Rect> kept;
    for (const auto& w : windows) {
        // Skips windows of other processes, windows not on layer 0, and windows not on screen.
        if (w.ownerPID != processIdentifier || w.layer != 0 || !w.isOnScreen) continue;
        // Strict greater-than keeps the first of equally large windows: of two 800×600 windows,
        // the one listed earlier wins.
        if (!kept || w.bounds.width() * w.bounds.height() > kept->width() * kept->height()) kept = w.bounds;
    }
    if (!kept) return std::nullopt;
    // The window list counts from the top left of the screen at the origin.
    double screenHeight = 0;
    const auto& screens = display::Screen::screens();
    const auto atOrigin = std::find_if(screens.begin(), screens.end(), [](const display::Screen& s) {
        return s.frame.minX() == 0 && s.frame.minY() == 0;
    });
    // Prefers the screen whose frame starts at (0,0) and falls back to the main screen; with
    // neither, the height stays 0 and the y below comes out negative.
    if (atOrigin != screens.end()) screenHeight = atOrigin->frame.height();
    else if (const display::Screen* main = display::Screen::mainScreen()) screenHeight = main->frame.height();
    // Flips y to a bottom-left origin: a 600-high window whose top is at 100 on a 1000-high screen
    // gets minY 1000 − 100 − 600 = 300.
    return ui::Rect(kept->minX(), screenHeight - kept->minY() - kept->height(), kept->width(), kept->height());
}

namespace {

// The panel's content: transparent to the mouse wherever none of its views
// takes a click, so that a click above the banner's card reaches the window beneath.
class PassThroughContentView : public ui::View {
public:
    using View::View;
    ui::View* hitTest(ui::Point pointInSuperview) override {
        ui::View* hit = View::hitTest(pointInSuperview);
        return hit == this ? nullptr : hit;
    }
};

}  // namespace

std::shared_ptr<WelcomeWindowController> WelcomeWindowController::make() {
    auto controller = std::make_shared<WelcomeWindowController>();
    // The panel starts at the origin with kPanelSize; attachToSettings gives it its real frame
    // later.
    auto panel = std::make_unique<DragBannerPanel>(ui::Rect({0, 0}, kPanelSize), ui::kWindowStyleBorderless);
    panel->identifier = "accessibility-banner";
    panel->isFloatingPanel = true;
    panel->level = ui::kFloatingWindowLevel;
    panel->isOpaque = false;
    panel->backgroundColor = ui::Color::clear();
    panel->hasShadow = false;
    panel->hidesOnDeactivate = false;
    panel->collectionBehavior =
        ui::kCollectionCanJoinAllSpaces | ui::kCollectionStationary | ui::kCollectionFullScreenAuxiliary;
    // The controller keeps this panel in panel_ and reuses it after orderOut, so closing must not
    // release it.
    panel->isReleasedWhenClosed = false;
    panel->setContentView(std::make_shared<PassThroughContentView>(ui::Rect({0, 0}, kPanelSize)));
    auto banner = AccessibilityDragBannerView::make(panel->contentView()->bounds());
    // The banner fills the content view and resizes with it, because attachToSettings changes the
    // panel's width.
    banner->autoresizingMask = ui::kViewWidthSizable | ui::kViewHeightSizable;
    panel->contentView()->addSubview(banner);
    controller->panel_ = std::move(panel);
    controller->banner_ = std::move(banner);
    return controller;
}

// Invalidates the timer and hides the panel before panel_ is destroyed; the weak capture already
// makes late ticks do nothing.
WelcomeWindowController::~WelcomeWindowController() {
    if (poll_) poll_->invalidate();
    if (panel_) panel_->orderOut();
}

void WelcomeWindowController::startPolling() {
    // Invalidating an earlier timer first keeps exactly one poll running when startPolling is
    // called again.
    if (poll_) poll_->invalidate();
    // weak_from_this needs the controller to be owned by a shared_ptr, as make provides; holding
    // it weakly lets the controller go away while the timer is still scheduled.
    std::weak_ptr<WelcomeWindowController> weak = weak_from_this();
    poll_ = fnd::mainLoop().scheduleTimer(kWelcomePollInterval, true, [weak](fnd::Timer&) {
        if (auto self = weak.lock()) self->pollTick();
    });
    // Places or hides the panel now instead of waiting 0.3 s for the first tick.
    attachToSettings();
}

// Unlike the destructor, also drops the timer so isPolling turns false; panel_ must exist, as make
// guarantees.
void WelcomeWindowController::close() {
    if (poll_) poll_->invalidate();
    poll_.reset();
    panel_->orderOut();
}

void WelcomeWindowController::pollTick() {
    // Checks trust without prompting, so the poll never raises the system dialog itself.
    if (platform::ax::isProcessTrustedWithOptions({.prompt = false})) {
        // close runs before onTrusted, so the callback sees a stopped poll and a hidden panel.
        close();
        if (onTrusted) onTrusted();
        return;
    }
    attachToSettings();
}

AccessibilityDragBannerView* WelcomeWindowController::findBanner() const {
    for (const auto& view : panel_->contentView()->subviews()) {
        if (auto* banner = dynamic_cast<AccessibilityDragBannerView*>(view.get())) return banner;
    }
    return nullptr;
}

void WelcomeWindowController::attachToSettings() {
    if (!panel_) return;
    const auto running = platform::workspace::Workspace::shared().runningApplicationsWithBundleIdentifier(settingsBundleID);
    // System Settings not running: if the panel had already been shown over it, the user quit it,
    // so the controller closes and reports onDismiss; otherwise it only hides the panel and keeps
    // polling.
    if (running.empty()) {
        if (everAttached) {
            close();
            if (onDismiss) onDismiss();
        } else if (panel_->isVisible()) {
            panel_->orderOut();
        }
        return;
    }
    const auto& settings = running.front();
    const AccessibilityDragBannerView* banner = findBanner();
    // The panel is wanted while System Settings is frontmost, or while a drag from the banner is
    // in progress even after Settings lost the front.
    bool wanted = settings->isActive() || (banner && banner->isDragging());
    std::optional<ui::Rect> frame;
    if (wanted) frame = settingsWindowFrame(settings->processIdentifier());
    // No visible layer-0 window means nothing to sit over, so the panel is hidden.
    if (!frame) wanted = false;
    if (!wanted) {
        if (panel_->isVisible()) panel_->orderOut();
        return;
    }
    everAttached = true;
    // Settings width less 40, clamped to 360…560: a 500-wide window gives 460, a 380-wide one 360,
    // a 900-wide one 560.
    const double width = std::min(std::max(frame->width() - kWidthInset, kMinimumWidth), kMaximumWidth);
    // Centres the panel horizontally and puts its bottom 6 points below the window's bottom edge,
    // so the 260-high panel overlaps the window's lowest 254 points.
    panel_->setFrame(ui::Rect(frame->minX() + (frame->width() - width) / 2, frame->minY() - kOverhang, width,
                              kPanelSize.height),
                     true);
    if (!panel_->isVisible()) panel_->orderFrontRegardless();
}

}  // namespace quor::account
