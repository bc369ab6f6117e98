/*
 * Matches the probe chord on key-down events seen by a global and a local monitor, and picks which
 * running application a probe may target. A match only queues the trigger on the main loop.
 */
#include "diagnostics/probe_hotkey.hpp"

#include "platform/foundation/main_loop.hpp"

#include <utility>

namespace quor::diagnostics {
namespace ev = platform::events;
namespace ws = platform::workspace;

bool matchesProbeHotKey(const ev::AppEvent& event, std::uint16_t keyCode) {
    const auto flags = event.modifierFlags();
    const auto required = ev::kEventFlagMaskControl | ev::kEventFlagMaskAlternate | ev::kEventFlagMaskCommand;
    // Shift held blocks the match, so Shift-Control-Option-Command with the key does not trigger;
    // other flags are ignored.
    return event.keyCode() == keyCode && (flags & required) == required && (flags & ev::kEventFlagMaskShift) == 0;
}

void ProbeHotKey::install(std::uint16_t keyCode, std::function<void()> trigger) {
    auto onKey = [keyCode, trigger](const ev::AppEvent& event) {
        // The trigger is queued on the main loop, never run inside the monitor callback.
        if (matchesProbeHotKey(event, keyCode)) platform::foundation::mainLoop().async(trigger);
    };
    const auto mask = ev::eventMaskBit(ev::EventType::keyDown);
    monitor_ = ev::addGlobalMonitorForEventsMatchingMask(mask, onKey);
    localMonitor_ = ev::addLocalMonitorForEventsMatchingMask(mask, [onKey](const ev::AppEvent& event) {
        onKey(event);
        // Returning the event unchanged lets the key go on to Quor's own windows.
        return std::optional<ev::AppEvent>(event);
    });
}

void ProbeHotKey::remove() {
    // std::exchange clears each token as it is removed, so a second remove() does nothing.
    if (monitor_) ev::removeMonitor(std::exchange(monitor_, nullptr));
    if (localMonitor_) ev::removeMonitor(std::exchange(localMonitor_, nullptr));
}

std::optional<ProbeTarget> probeTarget(ProbeLog& log, const std::string& quorFrontmostWarning) {
    auto& workspace = ws::Workspace::shared();
    const auto front = workspace.frontmostApplication();
    if (!front) {
        log.log("ABORT: no frontmost application");
        return std::nullopt;
    }
    ProbeTarget target{front->processIdentifier(), front->bundleIdentifier().value_or("<nil>")};
    const auto self = workspace.currentApplication();
    const auto ownID = ws::bundleIdentifierOf(self);
    // Quor is excluded only when its own bundle ID is known; without one, any frontmost
    // application is accepted.
    if (ownID && front->bundleIdentifier() == ownID) {
        log.log(quorFrontmostWarning);
        return std::nullopt;
    }
    return target;
}

}  // namespace quor::diagnostics
