#pragma once
// The user's pause: for a fixed time or until resumed. It is kept in user
// defaults so that it survives a relaunch; a one-shot timer ends a timed pause,
// and every change of the paused state is reported through `onChange`.
// Main thread only.

#include "platform/foundation/main_loop.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quor::app {

enum class PauseMode : int {
    active = 0,
    oneHour = 1,
    twentyFourHours = 2,
    untilResumed = 3,
    fiveHours = 4,
};

// None for a raw value outside 0 to 4.
std::optional<PauseMode> pauseModeFromRawValue(std::int64_t raw);
// Seconds a timed mode lasts; none for active and untilResumed.
std::optional<double> pauseModeDuration(PauseMode mode);
// The text the settings panel shows for the mode.
std::string_view pauseModeLabel(PauseMode mode);
// The timed modes in the order the settings panel offers them.
inline constexpr std::array<PauseMode, 3> kOfferedTimedPauseModes = {PauseMode::oneHour, PauseMode::fiveHours,
                                                                     PauseMode::twentyFourHours};

// Seconds from 1970-01-01 to 2001-01-01 00:00:00 UTC, the reference date of
// the stored end of a pause.
inline constexpr double kSecondsFrom1970To2001 = 978307200.0;

class PauseManager {
public:
    // The one instance; it lives for the whole process.
    static PauseManager& shared();

    // Called with the new paused state whenever it changes; set at launch.
    std::function<void(bool)> onChange;
    const std::string modeKey = "quor.pause.mode";
    const std::string untilKey = "quor.pause.until";

    bool isPauseActive() const;
    // Sets a pause, or resumes with PauseMode::active. A change from one pause
    // to another keeps the paused state and calls nothing.
    void pauseFor(PauseMode mode);
    // At launch, once `onChange` is set: re-arms a running pause and reports
    // it, or clears and reports one that ended while the program was not running.
    void refreshPauseOnLaunch();

    // Forgets the callback and the timer, as a new process starts (tests).
    void resetForTesting();

private:
    PauseManager() = default;
    // `end` in seconds since the reference date; none removes the stored end.
    void storePauseState(PauseMode mode, std::optional<double> end);
    void scheduleResumeTimer();
    void resumeFromTimer();

    std::shared_ptr<platform::foundation::Timer> timer;
};

}  // namespace quor::app
