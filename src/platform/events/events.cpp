/*
 * Keeps one process-wide EventSystem holding the taps, monitors, own-window routing, desktop
 * target, window-list providers and last pointer location, all guarded by one mutex. eventPost
 * schedules delivery on the main loop. start then records the pointer for mouse events, and pass
 * runs the event through the matching taps in order. A filtering tap suspends the walk until its
 * run-loop source runs the callback, which resumes it at the next tap. route finally sends the
 * event either through local monitors to the program's window, or to global monitors and the
 * desktop target.
 */
#include "platform/events/events.hpp"

#include "platform/ax/accessibility.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/text.hpp"
#include "platform/display/screen.hpp"

#include <algorithm>
#include <mutex>

namespace quor::platform::events {

// A global monitor uses only globalHandler and a local one only localHandler. active is atomic
// because removeMonitor clears it while closures already queued on the main loop still hold the
// token and check it.
class Monitor {
public:
    bool global = true;
    EventMask mask = 0;
    std::function<void(const AppEvent&)> globalHandler;
    std::function<std::optional<AppEvent>(const AppEvent&)> localHandler;
    std::atomic<bool> active{true};
};

struct EventSystem {
    std::mutex mutex;
    std::vector<MachPortRef> taps;  // in the order events pass them
    std::vector<MonitorToken> monitors;
    OwnWindowRouting routing;
    std::function<void(const EventRef&)> target;
    std::function<std::vector<WindowInfo>()> ownWindows;
    std::function<std::vector<WindowInfo>()> desktopWindows;
    Point mouse;

    static EventSystem& shared() {
        static EventSystem s;
        return s;
    }

    // Compares locations by enum value. An event posted at session (1) passes session and
    // annotatedSession (2) taps but skips hid (0) taps. The chain is a copy, so a tap created
    // during this event's pass does not join it.
    std::vector<MachPortRef> chainFor(EventTapLocation postedAt) {
        std::lock_guard lock(mutex);
        std::vector<MachPortRef> chain;
        for (const auto& t : taps) {
            if (t->valid_ && static_cast<std::uint32_t>(t->location_) >= static_cast<std::uint32_t>(postedAt))
                chain.push_back(t);
        }
        return chain;
    }

    std::vector<MonitorToken> monitorsFor(bool global, EventType type) {
        std::lock_guard lock(mutex);
        std::vector<MonitorToken> out;
        for (const auto& m : monitors) {
            // Only monitors of the asked kind, still active, whose mask has the type's bit.
            if (m->global == global && m->active && (m->mask & eventMaskBit(type))) out.push_back(m);
        }
        return out;
    }

    void start(EventTapLocation postedAt, const EventRef& event) {
        // The pointer location is stored before any tap runs, so it moves even when a tap later
        // swallows the event.
        if (event->isMouse()) {
            std::lock_guard lock(mutex);
            mouse = event->location;
        }
        pass(chainFor(postedAt), 0, event);
    }

    // Runs the event through the taps from `index` on, then routes it.
    void pass(std::vector<MachPortRef> chain, std::size_t index, const EventRef& event) {
        for (; index < chain.size(); ++index) {
            const auto tap = chain[index];
            // A tap that is disabled, has no run-loop source yet, or does not ask for this type is
            // passed over.
            if (!tap->isEnabled() || !tap->source_ || !(tap->mask_ & eventMaskBit(event->type))) continue;
            if (tap->options_ == EventTapOptions::listenOnly) {
                // A listen-only tap gets its own copy, so nothing it changes reaches the event,
                // and the walk does not wait for it.
                auto copy = std::make_shared<Event>(*event);
                tap->source_->signal([tap, copy] {
                    if (tap->isEnabled()) tap->callback_(nullptr, copy->type, copy, tap->userInfo_);
                });
                continue;
            }
            // A filtering tap holds the event until its callback has answered.
            const bool queued = tap->source_->signal([this, chain, index, tap, event] {
                if (!tap->isEnabled()) {
                    pass(chain, index + 1, event);
                    return;
                }
                EventRef out = tap->callback_(nullptr, event->type, event, tap->userInfo_);
                if (out) pass(chain, index + 1, out);
            });
            // When signal reports nothing was queued, this tap is passed over and the loop tries
            // the next one.
            if (queued) return;
        }
        // Reached only when no filtering tap from `index` on queued the event.
        route(event);
    }

    void route(const EventRef& event) {
        // Routing and target are copied under the mutex and called without it, so they may
        // register or replace things themselves.
        OwnWindowRouting r;
        std::function<void(const EventRef&)> desktop;
        {
            std::lock_guard lock(mutex);
            r = routing;
            desktop = target;
        }
        if (r.takesEvent && r.takesEvent(*event)) {
            // Monitors are looked up when the closure runs, not now. Each local monitor receives
            // the previous one's result, and the first to return none swallows the event before
            // deliver.
            foundation::mainLoop().async([this, event, deliver = r.deliver] {
                std::optional<AppEvent> current(AppEvent{event});
                for (const auto& m : monitorsFor(false, event->type)) {
                    // Rechecked because an earlier handler in this loop may have removed the
                    // monitor.
                    if (!m->active) continue;
                    current = m->localHandler(*current);
                    if (!current) return;
                }
                if (deliver) deliver(*current);
            });
            return;
        }
        // Each global monitor gets its own copy asynchronously. The desktop target is called
        // directly on this thread after they are scheduled.
        for (const auto& m : monitorsFor(true, event->type)) {
            auto copy = std::make_shared<Event>(*event);
            foundation::mainLoop().async([m, copy] {
                if (m->active) m->globalHandler(AppEvent{copy});
            });
        }
        if (desktop) desktop(event);
    }
};

MachPortRef eventTapCreate(EventTapLocation location, EventTapPlacement placement, EventTapOptions options,
                           EventMask eventsOfInterest, EventTapCallBack callback, void* userInfo) {
    // A missing callback or an untrusted process yields no tap.
    if (!callback || !ax::isProcessTrusted()) return nullptr;
    MachPortRef tap(new EventTap());
    tap->location_ = location;
    tap->options_ = options;
    tap->mask_ = eventsOfInterest;
    tap->callback_ = std::move(callback);
    tap->userInfo_ = userInfo;
    auto& sys = EventSystem::shared();
    std::lock_guard lock(sys.mutex);
    // headInsert puts the tap first, so it sees events before every earlier tap.
    if (placement == EventTapPlacement::headInsert) {
        sys.taps.insert(sys.taps.begin(), tap);
    } else {
        sys.taps.push_back(tap);
    }
    return tap;
}

void eventTapEnable(const MachPortRef& tap, bool enable) {
    // Enabling an invalidated tap changes nothing visible, since isEnabled also needs valid_.
    if (tap) tap->enabled_ = enable;
}

bool eventTapIsEnabled(const MachPortRef& tap) { return tap && tap->isEnabled(); }

std::shared_ptr<ax::RunLoopSource> machPortCreateRunLoopSource(const MachPortRef& tap, long) {
    if (!tap) return nullptr;
    // Created on first call only. Until a source exists, pass skips the tap.
    if (!tap->source_) tap->source_ = ax::RunLoopSource::make();
    return tap->source_;
}

void machPortInvalidate(const MachPortRef& tap) {
    if (!tap) return;
    // Marked invalid before removal, so a filtering closure already queued finds it disabled and
    // hands the event to the next tap.
    tap->valid_ = false;
    if (tap->source_) tap->source_->invalidate();
    auto& sys = EventSystem::shared();
    std::lock_guard lock(sys.mutex);
    std::erase(sys.taps, tap);
}

void injectTapDisabled(const MachPortRef& tap, EventType reason) {
    // Calls on missing or invalid taps are ignored. The tap is disabled even when it has no source
    // to report through.
    if (!tap || !tap->valid_) return;
    tap->enabled_ = false;
    if (!tap->source_) return;
    auto pseudo = std::make_shared<Event>();
    pseudo->type = reason;
    // The callback runs without checking isEnabled, since the tap has just been disabled.
    tap->source_->signal([tap, pseudo, reason] { tap->callback_(nullptr, reason, pseudo, tap->userInfo_); });
}

void injectAllTapsDisabled(EventType reason) {
    std::vector<MachPortRef> taps;
    {
        auto& sys = EventSystem::shared();
        std::lock_guard lock(sys.mutex);
        // The list is copied so the mutex is not held while sources are signalled.
        taps = sys.taps;
    }
    for (const auto& t : taps) injectTapDisabled(t, reason);
}

void eventPost(EventTapLocation location, const EventRef& event) {
    if (!event) return;
    // Delivery starts from the main loop as external work with no delay; a null event is dropped.
    foundation::mainLoop().scheduleExternal(foundation::Duration::zero(),
                                            [location, event] { EventSystem::shared().start(location, event); });
}

std::string AppEvent::characters() const { return event_ ? foundation::text::toUTF8(event_->unicode) : ""; }

Point AppEvent::locationInScreen() const {
    return event_ ? display::flipFromAccessibility(event_->location) : Point{};
}

Point AppEvent::mouseLocation() { return display::flipFromAccessibility(mouseLocationQuartz()); }

MonitorToken addGlobalMonitorForEventsMatchingMask(EventMask mask, std::function<void(const AppEvent&)> handler) {
    if (!handler) return nullptr;
    auto m = std::make_shared<Monitor>();
    m->global = true;
    m->mask = mask;
    m->globalHandler = std::move(handler);
    auto& sys = EventSystem::shared();
    std::lock_guard lock(sys.mutex);
    sys.monitors.push_back(m);
    return m;
}

MonitorToken addLocalMonitorForEventsMatchingMask(EventMask mask,
                                                  std::function<std::optional<AppEvent>(const AppEvent&)> handler) {
    if (!handler) return nullptr;
    auto m = std::make_shared<Monitor>();
    m->global = false;
    m->mask = mask;
    m->localHandler = std::move(handler);
    auto& sys = EventSystem::shared();
    std::lock_guard lock(sys.mutex);
    sys.monitors.push_back(m);
    return m;
}

void removeMonitor(const MonitorToken& monitor) {
    if (!monitor) return;
    monitor->active = false;
    auto& sys = EventSystem::shared();
    std::lock_guard lock(sys.mutex);
    std::erase(sys.monitors, monitor);
}

namespace {

// The event types of a mask, in the order of their values, separated by commas.
std::string maskDescription(EventMask mask) {
    std::string out;
    for (std::uint32_t bit = 0; bit < 64; ++bit) {
        if (!(mask & (std::uint64_t{1} << bit))) continue;
        if (!out.empty()) out += ",";
        const auto name = eventTypeName(static_cast<EventType>(bit));
        out += name == "unknown" ? "type" + std::to_string(bit) : std::string(name);
    }
    return out.empty() ? "nothing" : out;
}

}  // namespace

std::vector<std::string> installedTapsAndMonitors() {
    auto& sys = EventSystem::shared();
    std::lock_guard lock(sys.mutex);
    std::vector<std::string> out;
    // Taps appear in passing order; invalidated taps are already erased from this list.
    for (const auto& t : sys.taps) {
        std::string line = t->options() == EventTapOptions::listenOnly ? "listen-only tap: " : "filtering tap: ";
        line += maskDescription(t->mask());
        if (!t->isEnabled()) line += " (disabled)";
        out.push_back(std::move(line));
    }
    for (const auto& m : sys.monitors) {
        out.push_back(std::string(m->global ? "global monitor: " : "local monitor: ") + maskDescription(m->mask));
    }
    return out;
}

Point mouseLocationQuartz() {
    auto& sys = EventSystem::shared();
    std::lock_guard lock(sys.mutex);
    return sys.mouse;
}

// Only the stored location changes. No event is made and no tap or monitor sees the move.
void warpMouseCursorPosition(Point p) {
    auto& sys = EventSystem::shared();
    std::lock_guard lock(sys.mutex);
    sys.mouse = p;
}

void setOwnWindowRouting(OwnWindowRouting routing) {
    auto& sys = EventSystem::shared();
    std::lock_guard lock(sys.mutex);
    sys.routing = std::move(routing);
}

OwnWindowRouting ownWindowRouting() {
    auto& sys = EventSystem::shared();
    std::lock_guard lock(sys.mutex);
    return sys.routing;
}

void setDesktopEventTarget(std::function<void(const EventRef&)> target) {
    auto& sys = EventSystem::shared();
    std::lock_guard lock(sys.mutex);
    sys.target = std::move(target);
}

// relativeToWindow is not used. Providers are copied under the mutex and called outside it, own
// windows first, then the desktop's. The on-screen option drops windows whose isOnScreen is false.
std::vector<WindowInfo> windowListCopyWindowInfo(WindowListOption options, std::int64_t) {
    std::function<std::vector<WindowInfo>()> own, desktop;
    {
        auto& sys = EventSystem::shared();
        std::lock_guard lock(sys.mutex);
        own = sys.ownWindows;
        desktop = sys.desktopWindows;
    }
    std::vector<WindowInfo> all;
    for (const auto& provider : {own, desktop}) {
        if (!provider) continue;
        for (auto& w : provider()) {
            if ((options & kWindowListOptionOnScreenOnly) && !w.isOnScreen) continue;
            all.push_back(std::move(w));
        }
    }
    return all;
}

void setOwnWindowListProvider(std::function<std::vector<WindowInfo>()> provider) {
    auto& sys = EventSystem::shared();
    std::lock_guard lock(sys.mutex);
    sys.ownWindows = std::move(provider);
}

void setDesktopWindowListProvider(std::function<std::vector<WindowInfo>()> provider) {
    auto& sys = EventSystem::shared();
    std::lock_guard lock(sys.mutex);
    sys.desktopWindows = std::move(provider);
}

void resetForTesting() {
    // Runs the desktop reset first, which takes the mutex on its own, then clears what the window
    // layer registered.
    resetDesktopForTesting();
    auto& sys = EventSystem::shared();
    std::lock_guard lock(sys.mutex);
    sys.routing = {};
    sys.ownWindows = nullptr;
}

void resetDesktopForTesting() {
    auto& sys = EventSystem::shared();
    {
        std::lock_guard lock(sys.mutex);
        // Taps are invalidated and monitors deactivated before the lists are cleared, so closures
        // already queued treat them as gone.
        for (auto& t : sys.taps) {
            t->valid_ = false;
            if (t->source_) t->source_->invalidate();
        }
        sys.taps.clear();
        for (auto& m : sys.monitors) m->active = false;
        sys.monitors.clear();
        sys.target = nullptr;
        sys.desktopWindows = nullptr;
        sys.mouse = {};
    }
    // Called after the mutex is released.
    resetEventCreationForTesting();
}

}  // namespace quor::platform::events
