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

void ManualClock::advanceBy(Duration d) {
    if (d <= Duration::zero()) return;
    uptimeNs_.fetch_add(d.count());
    wallNs_.fetch_add(d.count());
}

void ManualClock::advanceTo(Duration uptime) { advanceBy(uptime - Duration(uptimeNs_.load())); }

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
