// The typing monitor's view of where the typing goes: an application switch
// or a focus change ends the burst (the buffer no longer describes the
// field), and the last click is remembered so that a proposal can sit where
// the user clicked into the field, when that click plausibly started the
// typing.

#include "accessibility/accessibility_manager.hpp"
#include "ambient/ambient_log.hpp"
#include "ambient/ambient_trigger_controller.hpp"
#include "core/logger.hpp"
#include "platform/foundation/number_format.hpp"

#include <any>

namespace quor::ambient {

namespace ax = platform::ax;
namespace ev = platform::events;
namespace fnd = platform::foundation;
namespace workspace = platform::workspace;
using accessibility::formatPoint;

namespace {

std::string secondsText(Duration d) { return fnd::text::formatC("%.2f", fnd::toSeconds(d)); }

}  // namespace

void AmbientTriggerController::handleAppActivation(const fnd::Notification& notification) {
    clearBuffer("app_switch");
    workspace::RunningApplicationRef application;
    if (const auto it = notification.userInfo.find(std::string(workspace::kApplicationKey));
        it != notification.userInfo.end()) {
        if (const auto* app = std::any_cast<workspace::RunningApplicationRef>(&it->second)) application = *app;
    }
    if (!application) application = workspace::Workspace::shared().frontmostApplication();
    installFocusObserver(application);
}

void AmbientTriggerController::installFocusObserver(const workspace::RunningApplicationRef& application) {
    if (!application) {
        removeFocusObserver();
        return;
    }
    const ax::ProcessID pid = application->processIdentifier();
    if (pid == focusObservedPid_ && focusObserver_) return;
    removeFocusObserver();

    std::weak_ptr<AmbientTriggerController*> weak = self_;
    ax::ObserverRef observer;
    const ax::Error created = ax::observerCreate(
        pid,
        [weak](ax::Observer&, const ax::UIElement&, std::string_view notification, void* refcon) {
            if (!refcon) return;
            if (auto self = weak.lock()) (*self)->handleFocusChange(notification);
        },
        observer);
    if (created != ax::Error::success || !observer) {
        core::appLog("DEBUG", "Ambient: focus_observer create_failed code=" + std::to_string(ax::code(created)) +
                                  " pid=" + std::to_string(pid));
        return;
    }
    const ax::Error added = ax::observerAddNotification(observer, ax::createApplication(pid),
                                                        ax::kAXFocusedUIElementChangedNotification, this);
    if (added != ax::Error::success) {
        core::appLog("DEBUG", "Ambient: focus_observer add_failed code=" + std::to_string(ax::code(added)) +
                                  " pid=" + std::to_string(pid));
        return;
    }
    // The default mode only: a focus change during a menu's tracking waits
    // for the menu to close.
    ax::runLoopAddSource(ax::observerGetRunLoopSource(observer), fnd::kDefaultMode);
    focusObserver_ = std::move(observer);
    focusObservedPid_ = pid;
}

void AmbientTriggerController::removeFocusObserver() {
    if (focusObserver_) ax::runLoopRemoveSource(ax::observerGetRunLoopSource(focusObserver_), fnd::kDefaultMode);
    focusObserver_.reset();
    focusObservedPid_ = 0;
}

void AmbientTriggerController::handleFocusChange(std::string_view notification) {
    if (notification != ax::kAXFocusedUIElementChangedNotification) return;
    clearBuffer("focus_change");
}

bool AmbientTriggerController::secureFieldFocused() const {
    const auto focused = accessibility::AccessibilityManager::shared().focusedElement();
    return focused && accessibility::isSecureTextField(*focused);
}

void AmbientTriggerController::handleMouseDown(const ev::AppEvent& event) {
    const Point appKit = ev::AppEvent::mouseLocation();
    const Point quartz = event.cgEvent() ? ev::eventGetLocation(event.cgEvent()) : Point{};
    lastMouseDownLocation_ = appKit;
    lastMouseDownAt_ = fnd::clock().wallTime();
    core::appLog("DEBUG", "Ambient: mouse_down cg_raw=" + formatPoint(quartz) + " appkit=" + formatPoint(appKit));
}

std::optional<Point> AmbientTriggerController::trustedClickPoint() const {
    if (!lastMouseDownLocation_ || !lastMouseDownAt_) {
        core::appLog("DEBUG", "Ambient: trusted_click=nil reason=no_click_on_file");
        return std::nullopt;
    }
    const Duration age = fnd::clock().wallTime() - *lastMouseDownAt_;
    if (age > kTrustedClickMaxAge) {
        core::appLog("DEBUG", "Ambient: trusted_click=nil reason=click_too_old age=" +
                                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(age).count()) + "s");
        return std::nullopt;
    }
    if (!typingStartedAt_) {
        core::appLog("DEBUG", "Ambient: trusted_click=nil reason=no_typing_started");
        return std::nullopt;
    }
    // Negative when the click came after the typing began.
    const Duration gap = *typingStartedAt_ - *lastMouseDownAt_;
    if (gap < kTrustedClickEarliestGap) {
        core::appLog("DEBUG", "Ambient: trusted_click=nil reason=click_after_typing gap=" + secondsText(gap) + "s");
        return std::nullopt;
    }
    if (gap > kTrustedClickWindow) {
        core::appLog("DEBUG", "Ambient: trusted_click=nil reason=click_too_long_before_typing gap=" + secondsText(gap) +
                                  "s window=" + fnd::text::formatC("%.1f", fnd::toSeconds(kTrustedClickWindow)) +
                                  "s");
        return std::nullopt;
    }
    core::appLog("DEBUG", "Ambient: trusted_click=ok point=" + formatPoint(*lastMouseDownLocation_) +
                              " gap=" + secondsText(gap) + "s");
    return lastMouseDownLocation_;
}

}  // namespace quor::ambient
