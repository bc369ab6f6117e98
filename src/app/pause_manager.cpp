/*
 * The pause is kept in user defaults as a raw mode integer plus, for timed modes, an end time in
 * seconds since the 2001 reference date. The paused state is worked out from these on each query
 * rather than cached. pauseFor, refreshPauseOnLaunch and resumeFromTimer all write through
 * storePauseState. scheduleResumeTimer reads the stored end again to arm a single main-loop timer,
 * which clears the pause when it fires. The instance itself holds only that timer and the
 * callback.
 */
#include "app/pause_manager.hpp"

#include "platform/foundation/clock.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <algorithm>

namespace quor::app {

namespace fnd = platform::foundation;

namespace {

// Now, in seconds since the reference date.
double nowSinceReferenceDate() { return fnd::wallSeconds() - kSecondsFrom1970To2001; }

}  // namespace

std::optional<PauseMode> pauseModeFromRawValue(std::int64_t raw) {
    // A stored value outside the enum's range gives none, which isPauseActive treats as not
    // paused.
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<PauseMode>(raw);
}

std::optional<double> pauseModeDuration(PauseMode mode) {
    switch (mode) {
        case PauseMode::oneHour: return 3600;
        case PauseMode::twentyFourHours: return 86400;
        case PauseMode::fiveHours: return 18000;
        case PauseMode::active:
        case PauseMode::untilResumed: break;
    }
    return std::nullopt;
}

std::string_view pauseModeLabel(PauseMode mode) {
    switch (mode) {
        case PauseMode::active: return "Active";
        case PauseMode::oneHour: return "Paused for 1 hour";
        case PauseMode::twentyFourHours: return "Paused for 24 hours";
        case PauseMode::untilResumed: return "Paused until I resume";
        case PauseMode::fiveHours: return "Paused for 5 hours";
    }
    // Reached only by a value cast from outside the enumerators.
    return "Active";
}

PauseManager& PauseManager::shared() {
    // Never destroyed: the timer's block and the callbacks may run late in exit.
    static PauseManager* const instance = new PauseManager();
    return *instance;
}

bool PauseManager::isPauseActive() const {
    const auto& defaults = fnd::UserDefaults::standard();
    const auto mode = pauseModeFromRawValue(defaults.integerForKey(modeKey));
    if (!mode || *mode == PauseMode::active) return false;
    if (*mode == PauseMode::untilResumed) return true;
    const double until = defaults.doubleForKey(untilKey);
    // A timed mode counts as paused only while its end is positive and still ahead. For example, a
    // oneHour pause set at 1000 holds until the clock reaches 4600.
    return until > 0 && nowSinceReferenceDate() < until;
}

void PauseManager::pauseFor(PauseMode mode) {
    const bool wasPaused = isPauseActive();
    std::optional<double> end;
    if (const auto duration = pauseModeDuration(mode)) end = nowSinceReferenceDate() + *duration;
    storePauseState(mode, end);
    // The timer is armed after storing so that it reads the new end. Resuming with active removes
    // the end and so leaves no timer.
    scheduleResumeTimer();
    const bool isPaused = isPauseActive();
    if (isPaused != wasPaused && onChange) onChange(isPaused);
}

void PauseManager::refreshPauseOnLaunch() {
    if (isPauseActive()) {
        scheduleResumeTimer();
        // This reports true even though the state did not change in this process, so listeners
        // start out matching the stored pause.
        if (onChange) onChange(true);
        return;
    }
    const auto mode = pauseModeFromRawValue(fnd::UserDefaults::standard().integerForKey(modeKey));
    if (mode && *mode != PauseMode::active) {
        // A timed pause ended while the program was not running.
        storePauseState(PauseMode::active, std::nullopt);
        if (onChange) onChange(false);
    }
}

void PauseManager::storePauseState(PauseMode mode, std::optional<double> end) {
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setInteger(modeKey, static_cast<std::int64_t>(mode));
    if (end) {
        defaults.setDouble(untilKey, *end);
    } else {
        defaults.removeObjectForKey(untilKey);
    }
}

void PauseManager::scheduleResumeTimer() {
    if (timer) timer->invalidate();
    timer.reset();
    const double until = fnd::UserDefaults::standard().doubleForKey(untilKey);
    // untilResumed stores no end, so it gets no timer. The negated comparison also rejects a NaN
    // end.
    if (!(until > 0)) return;
    if (!isPauseActive()) return;
    // There is a one-second minimum, so an end 0.2 seconds away fires after 1 second.
    const double delay = std::max(until - nowSinceReferenceDate(), 1.0);
    timer = fnd::mainLoop().scheduleTimer(fnd::seconds(delay), false, [this](fnd::Timer&) { resumeFromTimer(); });
}

void PauseManager::resumeFromTimer() {
    // The fired one-shot timer is dropped first, so a later scheduleResumeTimer has nothing stale
    // to invalidate.
    timer.reset();
    storePauseState(PauseMode::active, std::nullopt);
    if (onChange) onChange(false);
}

void PauseManager::resetForTesting() {
    if (timer) timer->invalidate();
    timer.reset();
    // The stored mode and end in user defaults are left as they are.
    onChange = nullptr;
}

}  // namespace quor::app
