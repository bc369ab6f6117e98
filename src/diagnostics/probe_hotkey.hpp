#pragma once
// The hot key of a diagnostic probe and where the probe runs: a key-down with
// the probe's key code and Control, Option and Command on and Shift off
// (Caps Lock, Function and the other flags are not looked at), seen through a
// global and a local key-down monitor; a match hands the trigger to the main
// queue and does nothing else. The local monitor lets the key through.
//
// Also the target check every probe makes before a run: a frontmost
// application that is not Quor itself.

#include "diagnostics/probe_log.hpp"
#include "platform/events/events.hpp"
#include "platform/workspace/workspace.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quor::diagnostics {

// The probes' key codes.
inline constexpr std::uint16_t kKeyCodeP = 35;
inline constexpr std::uint16_t kKeyCodeM = 46;
inline constexpr std::uint16_t kKeyCodeG = 5;

bool matchesProbeHotKey(const platform::events::AppEvent& event, std::uint16_t keyCode);

class ProbeHotKey {
public:
    // Installs both monitors (without testing for earlier ones). `trigger`
    // runs later on the main queue; it must hold its probe weakly.
    void install(std::uint16_t keyCode, std::function<void()> trigger);
    // Removes each monitor that is installed.
    void remove();
    bool isInstalled() const { return monitor_ || localMonitor_; }

private:
    platform::events::MonitorToken monitor_;
    platform::events::MonitorToken localMonitor_;
};

// The application a run probes.
struct ProbeTarget {
    int pid = 0;
    std::string bundleID;  // "<nil>" without one
};

// The frontmost application, unless there is none (logs "ABORT: no frontmost
// application") or it is Quor itself (logs `quorFrontmostWarning`).
std::optional<ProbeTarget> probeTarget(ProbeLog& log, const std::string& quorFrontmostWarning);

}  // namespace quor::diagnostics
