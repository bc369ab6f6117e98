#include "platform/foundation/clock.hpp"

#include <ctime>
#include <mutex>
#include <vector>

namespace quor::platform::foundation {
namespace {

Duration readClock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return std::chrono::seconds(ts.tv_sec) + Duration(ts.tv_nsec);
}

// Readers take the clock without a lock; a replaced clock stays alive (tests
// install one per test, a few bytes each) so that no reader is left dangling.
std::mutex gInstallMutex;
std::shared_ptr<Clock> gOwner = std::make_shared<RealClock>();
std::atomic<Clock*> gClock{gOwner.get()};
std::vector<std::shared_ptr<Clock>> gRetired;

}  // namespace

Duration RealClock::uptime() const {
    // CLOCK_MONOTONIC counts from boot and is never 0 once the system runs; the
    // added second keeps "0 means never" true even on a freshly booted machine.
    return readClock(CLOCK_MONOTONIC) + std::chrono::seconds(1);
}

Duration RealClock::wallTime() const { return readClock(CLOCK_REALTIME); }

void ManualClock::moveTo(Duration target) {
    const Duration by = target - uptime();
    if (by <= Duration::zero()) return;
    uptimeNs_.store(target.count());
    wallNs_.store(saturatingAdd(wallTime(), by).count());
}

void ManualClock::advanceBy(Duration d) {
    if (d <= Duration::zero()) return;
    const Duration target = saturatingAdd(uptime(), d);
    while (stopoverCount_.load() > 0) {
        std::shared_ptr<Stopover> first;
        Duration firstDue = target;
        {
            std::lock_guard lock(stopoverMutex_);
            for (const auto& stop : stopovers_) {
                const auto due = stop->nextDue();
                if (due && *due <= firstDue && (!first || *due < firstDue)) {
                    first = stop;
                    firstDue = *due;
                }
            }
        }
        if (!first) break;
        moveTo(firstDue);
        first->reach(firstDue);
    }
    moveTo(target);
}

int ManualClock::addStopover(std::function<std::optional<Duration>()> nextDue, std::function<void(Duration)> reach) {
    std::lock_guard lock(stopoverMutex_);
    const int id = nextStopoverID_++;
    stopovers_.push_back(std::make_shared<Stopover>(Stopover{id, std::move(nextDue), std::move(reach)}));
    stopoverCount_.store(static_cast<int>(stopovers_.size()));
    return id;
}

std::optional<Duration> ManualClock::nextStopover() {
    if (stopoverCount_.load() == 0) return std::nullopt;
    std::lock_guard lock(stopoverMutex_);
    std::optional<Duration> first;
    for (const auto& stop : stopovers_) {
        const auto due = stop->nextDue();
        if (due && (!first || *due < *first)) first = due;
    }
    return first;
}

void ManualClock::removeStopover(int id) {
    std::lock_guard lock(stopoverMutex_);
    std::erase_if(stopovers_, [id](const auto& stop) { return stop->id == id; });
    stopoverCount_.store(static_cast<int>(stopovers_.size()));
}

void ManualClock::advanceTo(Duration uptime) {
    // Compared before subtracting: a moment far in the past (the longest
    // negative duration) minus the present would wrap around.
    const Duration now = this->uptime();
    if (uptime > now) advanceBy(uptime - now);
}

Clock& clock() { return *gClock.load(std::memory_order_acquire); }

std::shared_ptr<Clock> installedClock() {
    std::lock_guard lock(gInstallMutex);
    return gOwner;
}

void installClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(gInstallMutex);
    gRetired.push_back(std::move(gOwner));
    gOwner = clock ? std::move(clock) : std::make_shared<RealClock>();
    gClock.store(gOwner.get(), std::memory_order_release);
}

}  // namespace quor::platform::foundation
