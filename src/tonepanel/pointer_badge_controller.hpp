#pragma once
// The pointer badge's controller: decides when the small rewrite button beside
// the mouse pointer is shown. It watches the frontmost application's keyboard
// focus through an accessibility observer, application activation, mouse
// downs, key downs and a half-second poll; each trigger ends in a focus
// evaluation (pointer_badge_focus.cpp) whose decision goes through one gate.
// While shown, the badge follows the pointer at most sixty times a second,
// explains itself in a tooltip when hovered and turns a click into the
// delegate's rewrite callback. Every trigger, evaluation and transition is
// traced in glyph.log.
//
// The switch `com.quor.glyph.enabled` only decides whether the badge may be
// shown; everything else runs whenever the controller is started. One shared
// instance; main thread only; every timer, monitor, observer and work item
// holds it weakly.

#include "platform/ax/accessibility.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/geometry.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/ui/window.hpp"
#include "platform/workspace/workspace.hpp"
#include "tonepanel/pointer_badge_view.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quor::tonepanel {

// The badge sits this far right of and below the pointer, and at least this
// far inside the visible frame of the pointer's screen.
inline constexpr double kGlyphPointerOffsetX = 18;
inline constexpr double kGlyphPointerOffsetY = 8;
inline constexpr double kGlyphScreenMargin = 4;
// The badge's left and bottom edges stay this far from the visible frame's
// right and top edges: its own 14 points and the margin.
inline constexpr double kGlyphFarEdgeInset = 18;

// Triggers: the two timers, the delays of the event-driven evaluations and
// the spacing of key-driven ones, and the pointer-following rate.
inline constexpr double kGlyphPollInterval = 0.5;
inline constexpr double kGlyphMouseActivityInterval = 1.0;
inline constexpr double kGlyphActivationEvalDelay = 0.2;
inline constexpr double kGlyphMouseDownEvalDelay = 0.2;
inline constexpr double kGlyphKeyDownEvalDelay = 0.05;
inline constexpr double kGlyphKeyDownMinSpacing = 0.2;
inline constexpr double kGlyphPositionInterval = 1.0 / 60;
// Unchanged poll ticks between two heartbeat lines.
inline constexpr int kGlyphPollHeartbeatTicks = 10;
// Hover: the tooltip appears after this long over the dot, fading in over the second.
inline constexpr double kGlyphTooltipDelay = 0.4;
inline constexpr double kGlyphTooltipFadeIn = 0.12;

// The badge's frame for a pointer at `pointer` (window-system coordinates).
platform::foundation::Rect badgeFrameNearPointer(platform::foundation::Point pointer);

// The words a trigger writes into its evaluation's lines.
enum class FocusTrigger { authoritative, mouse, keydown };
const char* focusTriggerWord(FocusTrigger trigger);

class CursorGlyphController : public std::enable_shared_from_this<CursorGlyphController> {
public:
    static CursorGlyphController& shared();
    // Stops the shared badge and forgets it (tests).
    static void resetSharedForTesting();
    static std::shared_ptr<CursorGlyphController> make();
    ~CursorGlyphController();

    // ---- The delegate's calls.
    void start();
    void stop();
    // Pausing hides the badge; resuming evaluates the frontmost application again.
    void setPaused(bool paused);
    // Called after a click on the badge: the delegate runs the hot-key handler.
    std::function<void()> onClickRewrite;
    // Whether an application is a terminal or code editor, where the badge is never shown.
    std::function<bool(const std::string& bundleID)> isTerminalEditorBundle;

    // ---- The tone panel: open keeps the badge hidden; the delegate runs an
    // authoritative evaluation when it closes.
    void setPanelActive(bool active);

    // ---- Focus evaluation (pointer_badge_focus.cpp).
    void evaluateFocus(const platform::workspace::RunningApplicationRef& app, FocusTrigger trigger);
    void evaluateFocusedElement(const platform::ax::UIElement& element, const std::string& trigger);

    // ---- The gate.
    bool isGateOpen() const;
    void applyGate(const std::string& reason, const std::string& label);

    // The badge window, made with its view on first use and then kept.
    CursorGlyphWindow& ensureWindow();

    // ---- What the controller holds (tests and the simulated desktop host).
    CursorGlyphWindow* window() const { return window_.get(); }
    CursorGlyphView* view() const { return view_.get(); }
    platform::ui::Panel* tooltipPanel() const { return tooltipPanel_.get(); }
    bool isStarted() const { return isStarted_; }
    bool isPaused() const { return isPaused_; }
    bool isPanelActive() const { return isPanelActive_; }
    bool isTextFieldFocused() const { return isTextFieldFocused_; }
    bool hasFocusObserver() const { return axObserver_ != nullptr; }
    platform::workspace::ProcessID observedPID() const { return observedPID_; }
    const std::string& cachedFocusedRole() const { return cachedFocusedRole_; }
    bool isFollowingPointer() const { return globalMouseMonitor_ != nullptr; }

private:
    CursorGlyphController() = default;
    std::weak_ptr<CursorGlyphController> weakSelf() { return weak_from_this(); }

    // Labels of applications in events and transitions.
    static std::string applicationLabel(const platform::workspace::RunningApplicationRef& app);
    static std::string frontmostLabel();
    std::string observedLabel() const;
    bool isExcludedBundle(const platform::workspace::RunningApplicationRef& app) const;
    // Started, not paused and no tone panel open: the mouse and key triggers act.
    bool triggersMayAct() const;

    // ---- Triggers.
    void handleAppActivation(const platform::foundation::Notification& notification);
    void handleFocusNotification(const platform::ax::UIElement& element, std::string_view notification);
    void handleMouseDown();
    void runMouseDownEvaluation();
    void handleKeyDown();
    void runKeyDownEvaluation();
    void pollTick();
    void mouseActivityTick();
    void installInputMonitors();
    void startTimers();

    // ---- The focus observer.
    void attachFocusObserver(const platform::workspace::RunningApplicationRef& app);
    void detachFocusObserver();

    // ---- Showing and following.
    void show();
    void hide();
    void handleMouseMoved();
    void requestPositionUpdate();
    void updatePosition();
    void installMouseMovedMonitors();
    void removeMouseMovedMonitors();
    void handleClick();
    void handleHover(bool hovering);
    void showTooltip();

    // ---- Focus evaluation helpers (pointer_badge_focus.cpp).
    // True, false, or none when the attribute cannot be read as a number.
    std::optional<bool> readBoolAttribute(const platform::ax::UIElement& element, std::string_view attribute);
    std::optional<std::string> readStringAttribute(const platform::ax::UIElement& element, std::string_view attribute);
    bool isTextSurfaceSettable(const platform::ax::UIElement& element, const std::string& label,
                               const std::string& role);
    void logAXError(const std::string& api, platform::ax::Error error, std::optional<std::string_view> attribute);
    // Stores the element's role and subrole ("?" and "-" when unreadable) as the poll's reference.
    void cacheFocusedRole(const platform::ax::UIElement& element);
    // The end of a decision: the flag, the note line and the gate.
    void decide(bool textFieldFocused, const std::string& label, const std::string& role, const std::string& note);

    std::shared_ptr<CursorGlyphWindow> window_;
    std::shared_ptr<CursorGlyphView> view_;
    std::shared_ptr<platform::ui::Panel> tooltipPanel_;
    std::shared_ptr<platform::foundation::Timer> tooltipTimer_;
    bool isStarted_ = false;
    bool isPaused_ = false;
    bool isPanelActive_ = false;
    bool isTextFieldFocused_ = false;
    std::optional<platform::foundation::ObserverToken> activationObserver_;
    platform::ax::ObserverRef axObserver_;
    platform::workspace::ProcessID observedPID_ = 0;
    std::optional<std::string> observedBundleID_;
    platform::events::MonitorToken globalMouseMonitor_, localMouseMonitor_;
    platform::events::MonitorToken globalMouseDownMonitor_, localMouseDownMonitor_;
    std::shared_ptr<platform::foundation::WorkItem> pendingMouseDownEval_;
    platform::events::MonitorToken globalKeyDownMonitor_, localKeyDownMonitor_;
    std::shared_ptr<platform::foundation::WorkItem> pendingKeyDownEval_;
    // Uptimes; none: never.
    std::optional<platform::foundation::Duration> lastKeyTriggeredEvalAt_;
    std::optional<platform::foundation::Duration> lastPositionUpdate_;
    std::shared_ptr<platform::foundation::WorkItem> pendingPositionItem_;
    std::shared_ptr<platform::foundation::Timer> pollTimer_;
    std::string cachedFocusedRole_ = "?";
    std::string cachedFocusedSubrole_ = "-";
    int noopPollTicks_ = 0;
    int mouseMoveCount_ = 0;
    std::shared_ptr<platform::foundation::Timer> mouseLogTimer_;
};

}  // namespace quor::tonepanel
