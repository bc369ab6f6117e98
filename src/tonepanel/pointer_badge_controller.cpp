/*
 * Shows a small badge window that follows the pointer while a text field in the frontmost
 * application has focus. Focus is learned from several triggers: an accessibility observer on the
 * frontmost app, app-activation notifications, delayed evaluations after global mouse-downs and
 * key-downs, and a repeating poll that compares the cached role and subrole. Every show or hide
 * goes through `applyGate`, which compares `isGateOpen` with the window's visibility. `start`
 * installs the observers, timers and monitors; `stop` and the destructor remove them. Callbacks
 * that reach the controller hold only a weak reference, so late events after its destruction do
 * nothing.
 */
#include "tonepanel/pointer_badge_controller.hpp"

#include "accessibility/accessibility_manager.hpp"
#include "core/cursor_glyph.hpp"
#include "core/logger.hpp"
#include "platform/display/screen.hpp"
#include "platform/foundation/shared_instance.hpp"
#include "platform/ui/animation.hpp"
#include "tonepanel/pointer_badge_log.hpp"

#include <algorithm>
#include <any>
#include <cmath>

namespace quor::tonepanel {
namespace fnd = platform::foundation;
namespace ax = platform::ax;
namespace ev = platform::events;
namespace ui = platform::ui;
namespace ws = platform::workspace;
namespace display = platform::display;
using fnd::Point;
using fnd::Rect;

namespace {

// The slot is allocated once and never freed, so it stays usable during static destruction. It is
// given a factory that builds the controller through `make`.
fnd::SharedInstance<CursorGlyphController>& sharedSlot() {
    static auto* slot = new fnd::SharedInstance<CursorGlyphController>([] { return CursorGlyphController::make(); });
    return *slot;
}

// CGRectIntegral: the smallest whole-number rectangle that holds `r`.
Rect integralRect(const Rect& r) {
    // Example: {10.4, 20.6, 24, 24} has maxX 34.4 and maxY 44.6, which gives {10, 20, 25, 25}.
    const double minX = std::floor(r.minX());
    const double minY = std::floor(r.minY());
    return {minX, minY, std::ceil(r.maxX()) - minX, std::ceil(r.maxY()) - minY};
}

// "(x,y)" of an origin, each whole (a value that is not finite reads "nan").
std::string originText(Point p) {
    return "(" + accessibility::wholeNumber(p.x) + "," + accessibility::wholeNumber(p.y) + ")";
}

const char* word(bool value) { return value ? "true" : "false"; }

// The focused element of an application, silently: none when it cannot be read.
ax::Error copyFocusedElement(ws::ProcessID pid, std::optional<ax::UIElement>& element) {
    // `element` is set only when the read succeeds and yields a value. `pollTick` ignores the
    // status and checks only whether `element` was set.
    std::optional<ax::Value> value;
    const ax::Error status =
        ax::copyAttributeValue(ax::createApplication(pid), ax::kAXFocusedUIElementAttribute, value);
    if (status == ax::Error::success && value) element = value->asElement();
    return status;
}

}  // namespace

// The switch covers every enumerator; the final return handles a value outside the enum.
const char* focusTriggerWord(FocusTrigger trigger) {
    switch (trigger) {
        case FocusTrigger::authoritative: return "authoritative";
        case FocusTrigger::mouse: return "mouse";
        case FocusTrigger::keydown: return "keydown";
    }
    return "authoritative";
}

// The offset places the badge beside the pointer. The lower clamps run first and the upper ones
// last, so near a small screen's far edge the upper clamp wins. The result is then rounded outward
// to whole points.
Rect badgeFrameNearPointer(Point pointer) {
    const display::Screen* screen = display::Screen::screenContaining(pointer);
    if (!screen) screen = display::Screen::mainScreen();
    double x = pointer.x + kGlyphPointerOffsetX;
    double y = pointer.y - kGlyphPointerOffsetY;
    if (screen) {
        const Rect& visible = screen->visibleFrame;
        x = std::min(std::max(x, visible.minX() + kGlyphScreenMargin), visible.maxX() - kGlyphFarEdgeInset);
        y = std::min(std::max(y, visible.minY() + kGlyphScreenMargin), visible.maxY() - kGlyphFarEdgeInset);
    }
    return integralRect({x, y, kGlyphSize, kGlyphSize});
}

// ---- The shared instance.

CursorGlyphController& CursorGlyphController::shared() { return sharedSlot().get(); }

// `stop` runs before the reset, so the old instance removes its observers and monitors and hides
// its badge before the slot drops it.
void CursorGlyphController::resetSharedForTesting() {
    shared().stop();
    sharedSlot().reset();
}

std::shared_ptr<CursorGlyphController> CursorGlyphController::make() {
    return std::shared_ptr<CursorGlyphController>(new CursorGlyphController());
}

// Releases whatever is still registered, including the tooltip timer, without the gate and logging
// steps that `stop` performs.
CursorGlyphController::~CursorGlyphController() {
    if (activationObserver_) ws::Workspace::shared().notificationCenter().removeObserver(*activationObserver_);
    for (auto* timer : {&pollTimer_, &mouseLogTimer_, &tooltipTimer_}) {
        if (*timer) (*timer)->invalidate();
    }
    for (auto* monitor : {&globalMouseMonitor_, &localMouseMonitor_, &globalMouseDownMonitor_, &localMouseDownMonitor_,
                          &globalKeyDownMonitor_, &localKeyDownMonitor_}) {
        if (*monitor) ev::removeMonitor(*monitor);
    }
    detachFocusObserver();
}

// ---- Labels.

std::string CursorGlyphController::applicationLabel(const ws::RunningApplicationRef& app) {
    // Example: an app with no bundle identifier and pid 412 gives "unknown_412".
    if (!app) return "unknown";
    if (const auto& bundle = app->bundleIdentifier(); bundle && !bundle->empty()) return *bundle;
    return "unknown_" + std::to_string(app->processIdentifier());
}

std::string CursorGlyphController::frontmostLabel() {
    return applicationLabel(ws::Workspace::shared().frontmostApplication());
}

std::string CursorGlyphController::observedLabel() const {
    // Prefers the app the observer is attached to, then its pid, and falls back to the frontmost
    // app only when nothing is observed.
    if (observedBundleID_ && !observedBundleID_->empty()) return *observedBundleID_;
    if (observedPID_ != 0) return "unknown_" + std::to_string(observedPID_);
    return frontmostLabel();
}

bool CursorGlyphController::isExcludedBundle(const ws::RunningApplicationRef& app) const {
    // Nothing is excluded when the app, its bundle identifier or the `isTerminalEditorBundle`
    // predicate is missing.
    if (!app || !app->bundleIdentifier() || !isTerminalEditorBundle) return false;
    return isTerminalEditorBundle(*app->bundleIdentifier());
}

// Unlike the gate, this ignores focus and the enabled setting, because the triggers exist to find
// out whether a text field is focused.
bool CursorGlyphController::triggersMayAct() const { return isStarted_ && !isPaused_ && !isPanelActive_; }

// ---- The gate.

bool CursorGlyphController::isGateOpen() const {
    // All six conditions must hold. A change in any of them takes effect only when something next
    // calls `applyGate`.
    return isStarted_ && !isPaused_ && !isPanelActive_ && isTextFieldFocused_ && core::isCursorGlyphEnabled() &&
           !isExcludedBundle(ws::Workspace::shared().frontmostApplication());
}

// With no window and a closed gate it returns before creating anything. When visibility already
// matches it returns as well, so only real transitions are logged and acted on.
void CursorGlyphController::applyGate(const std::string& reason, const std::string& label) {
    const bool wanted = isGateOpen();
    if (!window_ && !wanted) return;
    const bool current = window_ && window_->isVisible();
    if (current == wanted) return;
    glyphLogEvent("state_transition",
                  {{"from", word(current)}, {"to", word(wanted)}, {"reason", "\"" + reason + "\""}, {"bundle", label}});
    if (wanted) {
        show();
    } else {
        hide();
    }
}

// ---- Start, stop, pause, the tone panel.

void CursorGlyphController::start() {
    // Calling `start` again while started does nothing.
    if (isStarted_) return;
    isStarted_ = true;
    auto& center = ws::Workspace::shared().notificationCenter();
    activationObserver_ = center.addObserver(std::string(ws::kDidActivateApplicationNotification),
                                             [weak = weakSelf()](const fnd::Notification& n) {
                                                 if (auto self = weak.lock()) self->handleAppActivation(n);
                                             });
    startTimers();
    installInputMonitors();
    // An app that is already frontmost raises no activation notification, so `start` attaches to
    // it and evaluates it directly.
    if (auto front = ws::Workspace::shared().frontmostApplication()) {
        attachFocusObserver(front);
        evaluateFocus(front, FocusTrigger::authoritative);
    }
}

// Any existing timer is invalidated before it is replaced, so a second call never leaves two
// timers running.
void CursorGlyphController::startTimers() {
    auto& loop = fnd::mainLoop();
    if (pollTimer_) pollTimer_->invalidate();
    pollTimer_ = loop.scheduleTimer(
        fnd::seconds(kGlyphPollInterval), true,
        [weak = weakSelf()](fnd::Timer&) {
            if (auto self = weak.lock()) self->pollTick();
        },
        fnd::kCommonModes);
    if (mouseLogTimer_) mouseLogTimer_->invalidate();
    mouseLogTimer_ = loop.scheduleTimer(
        fnd::seconds(kGlyphMouseActivityInterval), true,
        [weak = weakSelf()](fnd::Timer&) {
            if (auto self = weak.lock()) self->mouseActivityTick();
        },
        fnd::kCommonModes);
}

// Each monitor is installed only if it is missing. Mouse-moved monitors are separate: `show`
// installs them and `hide` removes them.
void CursorGlyphController::installInputMonitors() {
    // The local monitors only let the program's own events through unchanged.
    const auto passThrough = [](const ev::AppEvent& e) -> std::optional<ev::AppEvent> { return e; };
    const auto mouseDown = ev::eventMaskBit(ev::EventType::leftMouseDown);
    const auto keyDown = ev::eventMaskBit(ev::EventType::keyDown);
    if (!globalMouseDownMonitor_) {
        globalMouseDownMonitor_ =
            ev::addGlobalMonitorForEventsMatchingMask(mouseDown, [weak = weakSelf()](const ev::AppEvent&) {
                if (auto self = weak.lock()) self->handleMouseDown();
            });
    }
    if (!localMouseDownMonitor_)
        localMouseDownMonitor_ = ev::addLocalMonitorForEventsMatchingMask(mouseDown, passThrough);
    if (!globalKeyDownMonitor_) {
        globalKeyDownMonitor_ =
            ev::addGlobalMonitorForEventsMatchingMask(keyDown, [weak = weakSelf()](const ev::AppEvent&) {
                if (auto self = weak.lock()) self->handleKeyDown();
            });
    }
    if (!localKeyDownMonitor_) localKeyDownMonitor_ = ev::addLocalMonitorForEventsMatchingMask(keyDown, passThrough);
}

// The label is read first, while the frontmost app is known. `isStarted_` and
// `isTextFieldFocused_` are cleared before `applyGate`, so the gate is closed and a visible badge
// is hidden. The window itself is kept for a later start.
void CursorGlyphController::stop() {
    const std::string label = frontmostLabel();
    isStarted_ = false;
    if (activationObserver_) {
        ws::Workspace::shared().notificationCenter().removeObserver(*activationObserver_);
        activationObserver_.reset();
    }
    detachFocusObserver();
    if (pollTimer_) pollTimer_->invalidate();
    pollTimer_.reset();
    // Resets the cached role and subrole, so the next poll compares against these placeholders
    // instead of a role from before the stop.
    cachedFocusedRole_ = "?";
    cachedFocusedSubrole_ = "-";
    noopPollTicks_ = 0;
    if (mouseLogTimer_) mouseLogTimer_->invalidate();
    mouseLogTimer_.reset();
    mouseMoveCount_ = 0;
    if (pendingPositionItem_) pendingPositionItem_->cancel();
    pendingPositionItem_.reset();
    isTextFieldFocused_ = false;
    applyGate("stopped", label);
    removeMouseMovedMonitors();
    for (auto* monitor :
         {&globalMouseDownMonitor_, &localMouseDownMonitor_, &globalKeyDownMonitor_, &localKeyDownMonitor_}) {
        if (*monitor) ev::removeMonitor(*monitor);
        monitor->reset();
    }
    for (auto* item : {&pendingMouseDownEval_, &pendingKeyDownEval_}) {
        if (*item) (*item)->cancel();
        item->reset();
    }
}

// Unpausing re-evaluates the frontmost app, since focus may have moved during the pause. Pausing
// logs and closes the gate only on the first call; a repeated pause changes nothing.
void CursorGlyphController::setPaused(bool paused) {
    const bool wasPaused = isPaused_;
    isPaused_ = paused;
    if (!paused) {
        if (auto front = ws::Workspace::shared().frontmostApplication())
            evaluateFocus(front, FocusTrigger::authoritative);
        return;
    }
    if (wasPaused) return;
    const std::string label = frontmostLabel();
    glyphLogEvent("exclusion", {{"bundle", label}, {"reason", "paused"}});
    applyGate("paused", label);
}

// Only a change from inactive to active logs and hides the badge. Going inactive just clears the
// flag, and the next trigger decides whether to show again.
void CursorGlyphController::setPanelActive(bool active) {
    const bool wasActive = isPanelActive_;
    isPanelActive_ = active;
    if (!active || wasActive) return;
    glyphLogEvent("exclusion", {{"bundle", "quor_panel"}, {"reason", "panel_active"}});
    applyGate("excluded: panel_active", "quor_panel");
}

// ---- The focus observer.

void CursorGlyphController::attachFocusObserver(const ws::RunningApplicationRef& app) {
    // For an excluded app the observer is dropped so that app's focus events are ignored, focus is
    // marked lost and the gate is closed.
    const std::string label = applicationLabel(app);
    if (isExcludedBundle(app)) {
        detachFocusObserver();
        isTextFieldFocused_ = false;
        glyphLogNote(label, "-", false, "excluded app");
        glyphLogEvent("exclusion", {{"bundle", label}, {"reason", "excluded_app"}});
        applyGate("excluded app", label);
        return;
    }
    const ws::ProcessID pid = app->processIdentifier();
    // An observer already attached to the same pid is kept, so reactivating the same app does not
    // rebuild it.
    if (observedPID_ == pid && axObserver_) return;
    detachFocusObserver();
    ax::ObserverRef observer;
    const auto callback = [weak = weakSelf()](ax::Observer&, const ax::UIElement& element, std::string_view name,
                                              void*) {
        if (auto self = weak.lock()) self->handleFocusNotification(element, name);
    };
    // On failure the old observer is already detached and `observedPID_` is 0, so a later call for
    // the same pid passes the check above and tries again.
    if (const ax::Error error = ax::observerCreate(pid, callback, observer); error != ax::Error::success) {
        const std::string code = std::to_string(ax::code(error));
        core::appLog("DEBUG", "CursorGlyph: AXObserverCreate failed (" + code + ") for pid " + std::to_string(pid));
        glyphLogEvent("ax_error", {{"api", "AXObserverCreate"}, {"error_code", code}, {"context", label}});
        return;
    }
    // The source is added and the fields are set only after both creating the observer and
    // registering for focus changes succeed.
    const ax::Error added = ax::observerAddNotification(observer, ax::createApplication(pid),
                                                        ax::kAXFocusedUIElementChangedNotification, this);
    if (added != ax::Error::success) {
        const std::string code = std::to_string(ax::code(added));
        core::appLog("DEBUG",
                     "CursorGlyph: AXObserverAddNotification failed (" + code + ") for pid " + std::to_string(pid));
        glyphLogEvent("ax_error", {{"api", "AXObserverAddNotification"}, {"error_code", code}, {"context", label}});
        return;
    }
    ax::runLoopAddSource(ax::observerGetRunLoopSource(observer), fnd::kDefaultMode);
    axObserver_ = observer;
    observedPID_ = pid;
    observedBundleID_ = app->bundleIdentifier();
}

void CursorGlyphController::detachFocusObserver() {
    if (axObserver_) ax::runLoopRemoveSource(ax::observerGetRunLoopSource(axObserver_), fnd::kDefaultMode);
    axObserver_.reset();
    observedPID_ = 0;
    observedBundleID_.reset();
}

// ---- Triggers.

void CursorGlyphController::handleAppActivation(const fnd::Notification& notification) {
    // The activated app comes from the notification's user info. The pointer form of
    // `std::any_cast` yields null on a type mismatch, so a missing, wrongly typed or empty entry
    // is ignored.
    const auto entry = notification.userInfo.find(std::string(ws::kApplicationKey));
    if (entry == notification.userInfo.end()) return;
    const auto* app = std::any_cast<ws::RunningApplicationRef>(&entry->second);
    if (!app || !*app) return;
    attachFocusObserver(*app);
    // The observer is attached at once, but evaluation waits `kGlyphActivationEvalDelay`. The app
    // is captured by value, so the evaluation targets the app that was activated even if another
    // has become frontmost since.
    fnd::mainLoop().asyncAfter(fnd::seconds(kGlyphActivationEvalDelay), [weak = weakSelf(), app = *app] {
        if (auto self = weak.lock()) self->evaluateFocus(app, FocusTrigger::authoritative);
    });
}

void CursorGlyphController::handleFocusNotification(const ax::UIElement& element, std::string_view notification) {
    if (notification != ax::kAXFocusedUIElementChangedNotification) return;
    const std::string label = observedLabel();
    std::optional<ax::Value> role;
    // When the role cannot be read as a string, the log shows "?".
    const bool roleRead =
        ax::copyAttributeValue(element, ax::kAXRoleAttribute, role) == ax::Error::success && role && role->asString();
    glyphLogEvent("ax_notification", {{"bundle", label}, {"role", roleRead ? *role->asString() : "?"}});
    glyphLogEvent("eval_started", {{"trigger", "notification"}, {"bundle", label}});
    glyphLogEvent("eval_focused_element", {{"bundle", label}, {"element_present", "true"}});
    cacheFocusedRole(element);
    evaluateFocusedElement(element, "notification");
}

// Each mouse-down cancels the pending evaluation, so a burst of clicks leads to one evaluation,
// `kGlyphMouseDownEvalDelay` after the last click.
void CursorGlyphController::handleMouseDown() {
    if (!triggersMayAct()) return;
    if (pendingMouseDownEval_) pendingMouseDownEval_->cancel();
    glyphLogEvent("mouse_down_trigger");
    pendingMouseDownEval_ = fnd::mainLoop().asyncAfter(fnd::seconds(kGlyphMouseDownEvalDelay), [weak = weakSelf()] {
        if (auto self = weak.lock()) self->runMouseDownEvaluation();
    });
}

// The conditions are checked again because the panel or a pause may have begun during the delay.
// "mouse_caught_focus" is logged only when focus goes from false to true.
void CursorGlyphController::runMouseDownEvaluation() {
    pendingMouseDownEval_.reset();
    if (!triggersMayAct()) return;
    auto front = ws::Workspace::shared().frontmostApplication();
    if (!front) return;
    const std::string label = applicationLabel(front);
    glyphLogEvent("mouse_triggered_eval", {{"bundle", label}});
    const bool wasFocused = isTextFieldFocused_;
    evaluateFocus(front, FocusTrigger::mouse);
    if (!wasFocused && isTextFieldFocused_) {
        glyphLogEvent("mouse_caught_focus", {{"bundle", label}, {"role", cachedFocusedRole_}});
    }
}

// Key-downs within `kGlyphKeyDownMinSpacing` of the last evaluation that actually ran are dropped.
// That timestamp is set in `runKeyDownEvaluation`, so keys arriving while an evaluation is still
// pending are debounced, not throttled.
void CursorGlyphController::handleKeyDown() {
    if (!triggersMayAct()) return;
    if (isExcludedBundle(ws::Workspace::shared().frontmostApplication())) return;
    const auto now = fnd::clock().uptime();
    if (lastKeyTriggeredEvalAt_ && now - *lastKeyTriggeredEvalAt_ < fnd::seconds(kGlyphKeyDownMinSpacing)) return;
    if (pendingKeyDownEval_) pendingKeyDownEval_->cancel();
    glyphLogEvent("keydown_trigger");
    pendingKeyDownEval_ = fnd::mainLoop().asyncAfter(fnd::seconds(kGlyphKeyDownEvalDelay), [weak = weakSelf()] {
        if (auto self = weak.lock()) self->runKeyDownEvaluation();
    });
}

void CursorGlyphController::runKeyDownEvaluation() {
    pendingKeyDownEval_.reset();
    if (!triggersMayAct()) return;
    auto front = ws::Workspace::shared().frontmostApplication();
    if (!front) return;
    lastKeyTriggeredEvalAt_ = fnd::clock().uptime();
    const std::string label = applicationLabel(front);
    glyphLogEvent("keydown_triggered_eval", {{"bundle", label}});
    const bool wasFocused = isTextFieldFocused_;
    evaluateFocus(front, FocusTrigger::keydown);
    if (!wasFocused && isTextFieldFocused_) {
        glyphLogEvent("keydown_caught_focus", {{"bundle", label}, {"role", cachedFocusedRole_}});
    }
}

// If no focused element can be read while the badge is shown, the tick only logs and returns, so a
// failed read neither hides the badge nor counts as unchanged. A tick with an unchanged role and
// subrole counts toward the heartbeat, and a change triggers a full evaluation.
void CursorGlyphController::pollTick() {
    auto front = ws::Workspace::shared().frontmostApplication();
    if (!front) return;
    const auto countUnchanged = [this] {
        // After `kGlyphPollHeartbeatTicks` consecutive unchanged ticks, one heartbeat is logged
        // and the count restarts from zero.
        if (++noopPollTicks_ < kGlyphPollHeartbeatTicks) return;
        glyphLogEvent("poll_heartbeat", {{"ticks", std::to_string(noopPollTicks_)}});
        noopPollTicks_ = 0;
    };
    std::optional<ax::UIElement> element;
    copyFocusedElement(front->processIdentifier(), element);
    if (!element) {
        if (window_ && window_->isVisible()) {
            const std::string bundle = observedBundleID_ ? *observedBundleID_ : applicationLabel(front);
            glyphLogEvent("poll_nil_while_shown", {{"bundle", bundle}});
            return;
        }
        countUnchanged();
        return;
    }
    const std::string previousRole = cachedFocusedRole_;
    const std::string previousSubrole = cachedFocusedSubrole_;
    cacheFocusedRole(*element);
    if (cachedFocusedRole_ == previousRole && cachedFocusedSubrole_ == previousSubrole) {
        countUnchanged();
        return;
    }
    // A change resets the unchanged-tick count, so the heartbeat measures only quiet stretches.
    noopPollTicks_ = 0;
    const std::string label = applicationLabel(front);
    glyphLogEvent("poll_caught_change",
                  {{"bundle", label}, {"previous_role", previousRole}, {"new_role", cachedFocusedRole_}});
    glyphLogEvent("eval_started", {{"trigger", "poll"}, {"bundle", label}});
    glyphLogEvent("eval_focused_element",
                  {{"bundle", label}, {"trigger", "poll"}, {"element_present", "true"}, {"ax_status", "0"}});
    evaluateFocusedElement(*element, "poll");
}

// Logs how many moves were seen since the last tick and resets the counter; a tick with no moves
// logs nothing.
void CursorGlyphController::mouseActivityTick() {
    if (mouseMoveCount_ < 1) return;
    const int count = std::exchange(mouseMoveCount_, 0);
    glyphLogEvent("mouse_active", {{"count", std::to_string(count)}});
}

// ---- Showing, hiding and following the pointer.

CursorGlyphWindow& CursorGlyphController::ensureWindow() {
    // The window and view are created once, on first show, and reused. Their callbacks reach the
    // controller only through a weak reference.
    if (window_) return *window_;
    window_ = std::make_shared<CursorGlyphWindow>();
    view_ = std::make_shared<CursorGlyphView>(Rect{0, 0, kGlyphSize, kGlyphSize});
    view_->onClick = [weak = weakSelf()] {
        if (auto self = weak.lock()) self->handleClick();
    };
    view_->onHoverChange = [weak = weakSelf()](bool hovering) {
        if (auto self = weak.lock()) self->handleHover(hovering);
    };
    window_->setContentView(view_);
    return *window_;
}

// The frame is placed without animation so the badge appears at the pointer at once. Mouse-moved
// monitors are installed only if absent.
void CursorGlyphController::show() {
    const Rect frame = badgeFrameNearPointer(ev::AppEvent::mouseLocation());
    auto& window = ensureWindow();
    window.setFrame(frame, false);
    view_->isHovering = false;
    view_->setPulsing(true);
    window.setAlphaValue(1);
    window.orderFrontRegardless();
    if (!globalMouseMonitor_) installMouseMovedMonitors();
    glyphLogEvent("window_show", {{"position", originText(window.frame().origin)}});
}

// The origin is captured before the window is ordered out so the log can report the last position.
// The view is reset to not hovering and pulsing, and mouse-move tracking stops.
void CursorGlyphController::hide() {
    std::optional<Point> origin;
    if (window_) origin = window_->frame().origin;
    if (tooltipTimer_) tooltipTimer_->invalidate();
    tooltipTimer_.reset();
    if (tooltipPanel_) tooltipPanel_->orderOut();
    if (view_) {
        view_->isHovering = false;
        view_->setPulsing(true);
    }
    if (window_) window_->orderOut();
    removeMouseMovedMonitors();
    if (origin) {
        glyphLogEvent("window_hide", {{"last_position", originText(*origin)}});
    } else {
        glyphLogEvent("window_hide");
    }
}

void CursorGlyphController::installMouseMovedMonitors() {
    const auto moved = ev::eventMaskBit(ev::EventType::mouseMoved);
    globalMouseMonitor_ = ev::addGlobalMonitorForEventsMatchingMask(moved, [weak = weakSelf()](const ev::AppEvent&) {
        if (auto self = weak.lock()) self->handleMouseMoved();
    });
    localMouseMonitor_ = ev::addLocalMonitorForEventsMatchingMask(
        moved, [weak = weakSelf()](const ev::AppEvent& e) -> std::optional<ev::AppEvent> {
            if (auto self = weak.lock()) self->handleMouseMoved();
            return e;
        });
}

void CursorGlyphController::removeMouseMovedMonitors() {
    for (auto* monitor : {&globalMouseMonitor_, &localMouseMonitor_}) {
        if (*monitor) ev::removeMonitor(*monitor);
        monitor->reset();
    }
}

// Every move counts toward the activity log. An open gate requests a throttled reposition; a
// closed gate sends the move through `applyGate`, which hides a shown badge.
void CursorGlyphController::handleMouseMoved() {
    ++mouseMoveCount_;
    if (isGateOpen()) {
        requestPositionUpdate();
    } else {
        applyGate("mouse moved, gate now closed", frontmostLabel());
    }
}

// Updates run at most once per interval. Example: the last update was at t and a move arrives at t
// + a with a < interval, so one update is scheduled after interval − a, at t + interval. Further
// moves before then are dropped because an item is pending.
void CursorGlyphController::requestPositionUpdate() {
    const auto now = fnd::clock().uptime();
    const auto interval = fnd::seconds(kGlyphPositionInterval);
    if (!lastPositionUpdate_ || now - *lastPositionUpdate_ >= interval) {
        lastPositionUpdate_ = now;
        if (pendingPositionItem_) pendingPositionItem_->cancel();
        pendingPositionItem_.reset();
        updatePosition();
        return;
    }
    if (pendingPositionItem_) return;
    pendingPositionItem_ = fnd::mainLoop().asyncAfter(interval - (now - *lastPositionUpdate_), [weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        // The deferred update records its own time, so the next move measures the interval from
        // it.
        self->lastPositionUpdate_ = fnd::clock().uptime();
        self->pendingPositionItem_.reset();
        self->updatePosition();
    });
}

// When the gate has closed or the window is missing or hidden, `applyGate` is used instead, to
// hide or show the badge as the gate requires.
void CursorGlyphController::updatePosition() {
    const bool open = isGateOpen();
    if (open && window_ && window_->isVisible()) {
        const Rect frame = badgeFrameNearPointer(ev::AppEvent::mouseLocation());
        window_->setFrame(frame, true);
        if (tooltipPanel_ && tooltipPanel_->isVisible()) {
            // A visible tooltip moves with the badge, keeping its own size.
            tooltipPanel_->setFrame(tooltipFrameBesideBadge(frame, tooltipPanel_->frame().size), true);
        }
        return;
    }
    applyGate(open ? "position update, window missing" : "position update, gate closed", frontmostLabel());
}

// The tooltip is dismissed and focus marked lost, so the badge hides before `onClickRewrite` runs.
void CursorGlyphController::handleClick() {
    if (tooltipTimer_) tooltipTimer_->invalidate();
    tooltipTimer_.reset();
    if (tooltipPanel_) tooltipPanel_->orderOut();
    isTextFieldFocused_ = false;
    applyGate("glyph clicked", observedLabel());
    if (onClickRewrite) onClickRewrite();
}

// Entering the badge stops its pulse and starts a one-shot tooltip timer. Leaving cancels a
// pending timer, hides the tooltip and restarts the pulse.
void CursorGlyphController::handleHover(bool hovering) {
    if (tooltipTimer_) tooltipTimer_->invalidate();
    tooltipTimer_.reset();
    if (!hovering) {
        if (tooltipPanel_) tooltipPanel_->orderOut();
        if (view_) view_->setPulsing(true);
        return;
    }
    if (view_) view_->setPulsing(false);
    tooltipTimer_ =
        fnd::mainLoop().scheduleTimer(fnd::seconds(kGlyphTooltipDelay), false, [weak = weakSelf()](fnd::Timer&) {
            if (auto self = weak.lock()) self->showTooltip();
        });
}

// The badge may have hidden during the hover delay, so nothing is shown without a visible window.
// The tooltip panel is built once and reused, placed beside the badge at its current size, and
// faded in from alpha 0 over `kGlyphTooltipFadeIn`.
void CursorGlyphController::showTooltip() {
    tooltipTimer_.reset();
    if (!window_ || !window_->isVisible()) return;
    if (!tooltipPanel_) tooltipPanel_ = makeTooltipPanel(kGlyphTooltipText);
    auto& tooltip = *tooltipPanel_;
    tooltip.setFrame(tooltipFrameBesideBadge(window_->frame(), tooltip.frame().size), false);
    tooltip.setAlphaValue(0);
    tooltip.orderFrontRegardless();
    ui::AnimationContext::runAnimationGroup([&tooltip](ui::AnimationContext& context) {
        context.duration = kGlyphTooltipFadeIn;
        tooltip.animator().setAlphaValue(1);
    });
}

}  // namespace quor::tonepanel
