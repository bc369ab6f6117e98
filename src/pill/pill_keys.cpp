// How the user answers the stack pill without leaving the application they
// type in: a filtering key tap takes Tab and Esc before the host sees them,
// passive monitors see every other key and the clicks, an observer sees
// application switches, and a one-shot timer ends a pill nobody answered.

#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "pill/stack_pill_controller.hpp"
#include "platform/foundation/clock.hpp"

namespace quor::pill {
namespace fnd = platform::foundation;
namespace ev = platform::events;
using core::appLog;
using core::boolWord;

namespace {

// Control or Command, in the Quartz flags and in the AppKit modifier flags alike.
constexpr ev::EventFlags kControlOrCommand = ev::kEventFlagMaskControl | ev::kEventFlagMaskCommand;
// Keys of the numeric pad and function keys (arrows, F-keys, Home, ...) type nothing worth a fade-out.
constexpr ev::EventFlags kNumericPadOrFunction = ev::kEventFlagMaskNumericPad | ev::kEventFlagMaskSecondaryFn;
// Left, right and other mouse-down.
constexpr ev::EventMask kMouseDownMask = ev::eventMaskBit(ev::EventType::leftMouseDown) |
                                         ev::eventMaskBit(ev::EventType::rightMouseDown) |
                                         ev::eventMaskBit(ev::EventType::otherMouseDown);

// Whole milliseconds between two uptimes in seconds, counted on the
// nanoseconds they were read as, so that 2.5 s is 2500 and not 2499.
long long wholeMillisecondsBetween(double from, double to) {
    return fnd::wholeMilliseconds(fnd::seconds(to) - fnd::seconds(from));
}

}  // namespace

// ---- The key tap

void StackPillController::installInterceptTap() {
    if (interceptTap) return;
    auto tap = ev::eventTapCreate(
        ev::EventTapLocation::session, ev::EventTapPlacement::headInsert, ev::EventTapOptions::defaultTap,
        ev::eventMaskBit(ev::EventType::keyDown),
        [](ev::EventTapProxy, ev::EventType type, const ev::EventRef& event, void* userInfo) -> ev::EventRef {
            if (!userInfo) return event;
            return static_cast<StackPillController*>(userInfo)->handleInterceptKey(type, event);
        },
        this);
    if (!tap) {
        appLog("ERROR", "StackPill: intercept tap creation failed; Tab will leak to host app");
        return;
    }
    auto source = ev::machPortCreateRunLoopSource(tap, 0);
    platform::ax::runLoopAddSource(source, fnd::kCommonModes);
    ev::eventTapEnable(tap, true);
    interceptTap_ = std::move(tap);
    interceptSource_ = std::move(source);
    appLog("INFO", "StackPill: intercept tap installed (Tab consumer)");
}

void StackPillController::removeInterceptTap() {
    if (interceptTap) ev::eventTapEnable(interceptTap, false);
    if (interceptSource) platform::ax::runLoopRemoveSource(interceptSource, fnd::kCommonModes);
    if (!interceptTap) return;
    // An invalidated port is forgotten by the system; a disabled one would stay listed.
    ev::machPortInvalidate(interceptTap);
    interceptTap_.reset();
    interceptSource_.reset();
    appLog("INFO", "StackPill: intercept tap removed");
}

ev::EventRef StackPillController::handleInterceptKey(ev::EventType type, const ev::EventRef& event) {
    if (type == ev::EventType::tapDisabledByTimeout || type == ev::EventType::tapDisabledByUserInput) {
        if (interceptTap) ev::eventTapEnable(interceptTap, true);
        return event;
    }
    if (type != ev::EventType::keyDown) return event;
    const auto keyCode = ev::eventGetIntegerValueField(event, ev::EventField::keyboardEventKeycode);
    const ev::EventFlags flags = ev::eventGetFlags(event);
    // The callback decides on the key alone and defers every action, so it returns at once.
    if (keyCode == ev::keycode::tab) {
        if ((flags & kControlOrCommand) || !pillView) return event;
        fnd::mainLoop().async(acceptDisplayedTone());
        return nullptr;
    }
    if (keyCode == ev::keycode::escape) {
        if ((flags & kControlOrCommand) || !pillView) return event;
        if (isReplySession) {
            const bool halted = !acceptReady;
            fnd::mainLoop().async([weak = weakSelf(), halted] {
                if (auto self = weak.lock()) self->handleReplyEscape(halted);
            });
        } else {
            fnd::mainLoop().async([weak = weakSelf()] {
                if (auto self = weak.lock()) self->handleAmbientEscape();
            });
        }
        return nullptr;
    }
    return event;
}

void StackPillController::handleReplyEscape(bool halted) {
    if (halted && onReplyDismissed) onReplyDismissed();
    if (isReplySession && isSessionActive()) teardown("escape_tap");
    appLog("INFO", std::string("reply_key: key=esc action=") + (halted ? "cancel_and_dismiss" : "dismiss") +
                       " consumed=true halted_decode=" + boolWord(halted));
}

void StackPillController::handleAmbientEscape() {
    if (isSessionActive()) teardown("escape_tap");
    appLog("INFO", "ambient_key: key=esc action=dismiss consumed=true");
}

// ---- The monitors and the observer

void StackPillController::installDismissMonitors() {
    const auto weak = weakSelf();
    globalKeyMonitor = ev::addGlobalMonitorForEventsMatchingMask(
        ev::eventMaskBit(ev::EventType::keyDown), [weak](const ev::AppEvent& event) {
            fnd::mainLoop().async([weak, event] {
                if (auto self = weak.lock()) self->handleMonitoredKeyDown(event);
            });
        });
    localKeyMonitor = ev::addLocalMonitorForEventsMatchingMask(
        ev::eventMaskBit(ev::EventType::keyDown), [weak](const ev::AppEvent& event) -> std::optional<ev::AppEvent> {
            if (auto self = weak.lock()) self->handleMonitoredKeyDown(event);
            return event;
        });
    // Global monitors do not see clicks on the program's own windows: a click
    // on the pill reaches the pill view, whose click accepts.
    globalClickMonitor = ev::addGlobalMonitorForEventsMatchingMask(kMouseDownMask, [weak](const ev::AppEvent&) {
        fnd::mainLoop().async([weak] {
            if (auto self = weak.lock()) self->dismissOnMouseClick();
        });
    });
    workspaceObserver = platform::workspace::Workspace::shared().notificationCenter().addObserver(
        std::string(platform::workspace::kDidActivateApplicationNotification), [weak](const fnd::Notification&) {
            if (auto self = weak.lock()) self->dismissOnAppSwitch();
        });
}

void StackPillController::removeDismissMonitors() {
    for (auto* monitor : {&globalKeyMonitor, &localKeyMonitor, &globalClickMonitor}) {
        if (*monitor) ev::removeMonitor(std::exchange(*monitor, nullptr));
    }
    if (workspaceObserver) {
        platform::workspace::Workspace::shared().notificationCenter().removeObserver(*workspaceObserver);
        workspaceObserver.reset();
    }
}

void StackPillController::handleMonitoredKeyDown(const ev::AppEvent& event) {
    const auto keyCode = event.keyCode();
    const auto flags = event.modifierFlags();
    // Esc comes before the modifier test: Control-Esc and Command-Esc, which the tap passes on, still dismiss.
    if (keyCode == ev::keycode::escape) {
        if (isReplySession && onReplyDismissed) onReplyDismissed();
        if (isSessionActive()) teardown("escape");
        return;
    }
    if (flags & kControlOrCommand) return;
    if (keyCode == ev::keycode::downArrow || keyCode == ev::keycode::upArrow) {
        swapTone();
        return;
    }
    if (keyCode == ev::keycode::tab) {
        if (pillView) acceptPill(displayedTone);
        return;
    }
    if (flags & kNumericPadOrFunction) return;
    if (event.characters().empty()) return;
    if (window) {
        fadeOutPill("kept_typing");
    } else {
        // A keystroke queued behind the one that already sent the pill away.
        appLog("DEBUG", "StackPill: ignored kept-typing pre-window");
    }
}

void StackPillController::dismissOnMouseClick() {
    if (previewAcceptDisabled || pinnedUntilAcceptOrEsc || !isSessionActive()) return;
    teardown("mouse_click");
}

void StackPillController::dismissOnAppSwitch() {
    if (previewAcceptDisabled || pinnedUntilAcceptOrEsc || !isSessionActive()) return;
    teardown("app_switch");
}

// ---- The timer and the dismissal line

void StackPillController::scheduleAutoDismiss(double seconds) {
    if (autoDismissTimer) std::exchange(autoDismissTimer_, nullptr)->invalidate();
    autoDismissTimer_ = fnd::mainLoop().scheduleTimer(fnd::seconds(seconds), false, [weak = weakSelf()](fnd::Timer&) {
        fnd::mainLoop().async([weak] {
            if (auto self = weak.lock()) self->autoDismissFired();
        });
    });
}

void StackPillController::autoDismissFired() { fadeOutPill("auto_dismiss"); }

void StackPillController::logPillDismiss(const std::string& reason, bool fadeFired, int fadeDurationMs) {
    const long long visibleMs =
        sessionStartedAt ? wholeMillisecondsBetween(*sessionStartedAt, fnd::systemUptime()) : 0;
    appLog("INFO", "pill_dismiss: reason=" + reason + " fade_fired=" + boolWord(fadeFired) +
                       " fade_duration_ms=" + std::to_string(fadeDurationMs) +
                       " trigger_was=" + triggerSource.value_or("unknown") +
                       " ever_shown=" + boolWord(sessionEverShown) + " visible_ms=" + std::to_string(visibleMs) +
                       " trace=" + core::orQuestion(sessionTrace));
    if (isReplySession && reason != "user_accepted") {
        appLog("INFO", "reply_pill: thread='" + core::orQuestion(replyThreadLabel) + "' action=dismissed trace=" +
                           core::orQuestion(sessionTrace) + " reason=" + reason);
    }
}

}  // namespace quor::pill
