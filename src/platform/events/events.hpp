#pragma once
// Event taps, posting, AppKit-level events and their monitors, the mouse
// position, and the order in which an input event is delivered:
//
//   1. the session's event taps that the event passes, in their order (a tap
//      placed at the head comes before the taps created earlier); a filtering
//      tap may change or swallow the event, a listen-only tap sees a copy;
//   2. then, when one of the program's own windows takes the event (its key
//      window for keys, the window under the pointer for clicks; see
//      `setOwnWindowRouting`), the program's local monitors (which may
//      swallow it) and that window;
//   3. otherwise the program's global monitors (which only watch) and the
//      desktop: the frontmost application's focused element for keys, the
//      application under the pointer for clicks.
//
// Tap callbacks, monitors and the program's windows run on the main thread.
// An event waits for a filtering tap's callback, so while the program blocks
// its main thread, events that pass its filtering taps wait too.

#include "platform/ax/run_loop_source.hpp"
#include "platform/events/event.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor::platform::events {

// ---- Event taps (CGEventTapCreate and friends).
enum class EventTapLocation : std::uint32_t { hid = 0, session = 1, annotatedSession = 2 };
enum class EventTapPlacement : std::uint32_t { headInsert = 0, tailAppend = 1 };
enum class EventTapOptions : std::uint32_t { defaultTap = 0, listenOnly = 1 };
using EventMask = std::uint64_t;
using EventTapProxy = void*;
// Returns the event to pass on (possibly changed), or none to swallow it.
using EventTapCallBack = std::function<EventRef(EventTapProxy, EventType, const EventRef&, void* userInfo)>;

class EventTap {
public:
    EventTapLocation location() const { return location_; }
    EventTapOptions options() const { return options_; }
    EventMask mask() const { return mask_; }
    bool isEnabled() const { return enabled_ && valid_; }
    bool isValid() const { return valid_; }

private:
    friend struct EventSystem;
    friend std::shared_ptr<EventTap> eventTapCreate(EventTapLocation, EventTapPlacement, EventTapOptions, EventMask,
                                                    EventTapCallBack, void*);
    friend void eventTapEnable(const std::shared_ptr<EventTap>&, bool);
    friend void machPortInvalidate(const std::shared_ptr<EventTap>&);
    friend void injectTapDisabled(const std::shared_ptr<EventTap>&, EventType);
    friend void resetForTesting();
    friend void resetDesktopForTesting();
    friend std::shared_ptr<ax::RunLoopSource> machPortCreateRunLoopSource(const std::shared_ptr<EventTap>&, long);
    EventTap() = default;
    EventTapLocation location_ = EventTapLocation::session;
    EventTapOptions options_ = EventTapOptions::defaultTap;
    EventMask mask_ = 0;
    EventTapCallBack callback_;
    void* userInfo_ = nullptr;
    bool enabled_ = true;
    bool valid_ = true;
    std::shared_ptr<ax::RunLoopSource> source_;
};
using MachPortRef = std::shared_ptr<EventTap>;

// None when the process is not trusted for accessibility.
MachPortRef eventTapCreate(EventTapLocation location, EventTapPlacement placement, EventTapOptions options,
                           EventMask eventsOfInterest, EventTapCallBack callback, void* userInfo);
void eventTapEnable(const MachPortRef& tap, bool enable);
bool eventTapIsEnabled(const MachPortRef& tap);
// CFMachPortCreateRunLoopSource: add it to the main run loop (ax::runLoopAddSource)
// for the tap's callback to run. Repeated calls give the same source.
std::shared_ptr<ax::RunLoopSource> machPortCreateRunLoopSource(const MachPortRef& tap, long order = 0);
void machPortInvalidate(const MachPortRef& tap);

// The system switches a tap off (a slow callback, user input): the tap is
// disabled and its callback receives the pseudo-event `reason`
// (tapDisabledByTimeout or tapDisabledByUserInput). Tests and scenarios inject it.
void injectTapDisabled(const MachPortRef& tap, EventType reason);
// The same for every tap there is (a scenario's step).
void injectAllTapsDisabled(EventType reason);

// CGEventPost: the event passes the taps at and after `location`, then
// reaches its target. Delivery starts as the desktop's work, at once when the
// main thread is free or while it blocks.
void eventPost(EventTapLocation location, const EventRef& event);

// ---- AppKit-level events (NSEvent) and monitors.
class AppEvent {
public:
    explicit AppEvent(EventRef event) : event_(std::move(event)) {}
    EventType type() const { return event_ ? event_->type : EventType::null; }
    std::uint16_t keyCode() const { return event_ ? event_->keyCode() : 0; }
    // The device-independent modifier flags (the bits from 0x10000 up to 0x800000).
    EventFlags modifierFlags() const { return event_ ? (event_->flags & 0xFFFF0000u) : 0; }
    // The typed text, UTF-8.
    std::string characters() const;
    // Where the event happened, in window-system coordinates.
    Point locationInScreen() const;
    // 1 for a single click, as the event's click state says (0 for other events).
    std::int64_t clickCount() const { return event_ ? event_->field(EventField::mouseEventClickState) : 0; }
    // The Quartz event behind it; may be none.
    const EventRef& cgEvent() const { return event_; }

    // The pointer's location in window-system coordinates (origin at the
    // bottom left of the main screen).
    static Point mouseLocation();

private:
    EventRef event_;
};

class Monitor;
using MonitorToken = std::shared_ptr<Monitor>;
// Events sent to other applications; the handler runs on the main thread.
MonitorToken addGlobalMonitorForEventsMatchingMask(EventMask mask, std::function<void(const AppEvent&)> handler);
// Events sent to the program's own windows; returning none swallows the event.
MonitorToken addLocalMonitorForEventsMatchingMask(EventMask mask,
                                                  std::function<std::optional<AppEvent>(const AppEvent&)> handler);
void removeMonitor(const MonitorToken& monitor);

// ---- The pointer.
// Current location in global display coordinates (the accessibility system).
Point mouseLocationQuartz();
// CGWarpMouseCursorPosition: moves the pointer without an event.
void warpMouseCursorPosition(Point globalDisplayLocation);

// ---- The window list (CGWindowListCopyWindowInfo).
struct WindowInfo {
    std::int64_t windowNumber = 0;
    std::int32_t ownerPID = 0;
    std::string ownerName;
    std::string name;
    std::int32_t layer = 0;        // 0 for ordinary windows
    foundation::Rect bounds;       // global display coordinates (origin top left)
    bool isOnScreen = true;
    double alpha = 1;
};
using WindowListOption = std::uint32_t;
inline constexpr WindowListOption kWindowListOptionAll = 0;
inline constexpr WindowListOption kWindowListOptionOnScreenOnly = 1 << 0;
inline constexpr WindowListOption kWindowListExcludeDesktopElements = 1 << 4;
// The windows from front to back: the program's own first, then the
// desktop's. With kWindowListOptionOnScreenOnly only windows on screen.
std::vector<WindowInfo> windowListCopyWindowInfo(WindowListOption options, std::int64_t relativeToWindow = 0);

// ---- What the program has installed, as a host reports it: one entry per
// live tap (in the order events pass them), then per monitor (in the order
// they were added), such as "listen-only tap: flagsChanged,keyDown",
// "filtering tap: keyDown (disabled)", "global monitor: leftMouseDown".
std::vector<std::string> installedTapsAndMonitors();

// ---- Registration points.
// Installed by the program's window layer: `takesEvent` is asked first, for
// every key and mouse event that passed the taps, whether one of the program's
// windows takes it; `deliver` hands an event that the local monitors let
// through to that window.
struct OwnWindowRouting {
    std::function<bool(const Event&)> takesEvent;
    std::function<void(const AppEvent&)> deliver;
};
void setOwnWindowRouting(OwnWindowRouting routing);
OwnWindowRouting ownWindowRouting();

// Installed by the desktop: receives every event that reaches the other
// applications.
void setDesktopEventTarget(std::function<void(const EventRef&)> target);

// Who lists windows: the program's window layer and the desktop each install
// a provider; none lists nothing.
void setOwnWindowListProvider(std::function<std::vector<WindowInfo>()> provider);
void setDesktopWindowListProvider(std::function<std::vector<WindowInfo>()> provider);

// Removes every tap, monitor, routing, target and window-list provider, puts
// the pointer at the origin and clears injected failures (tests).
void resetForTesting();
// The same, but keeps what the program's window layer registered (its routing
// and its window list): a fresh desktop under the same program.
void resetDesktopForTesting();

}  // namespace quor::platform::events
