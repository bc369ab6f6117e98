/*
 * Detects main-thread stalls by comparing the time of the last main-loop heartbeat with the
 * current uptime, on a timer that runs on the watchdog's own serial queue. start() arms the timer.
 * Each tick() reads lastServicedUptime_ under stateLock_ and posts a fresh heartbeat() to the main
 * loop, and after arming heartbeat() is the only writer of that value. tick() switches between a
 * normal and a stall state, reporting once when a stall begins and logging once when a heartbeat
 * lands again.
 */
#include "diagnostics/stall_watchdog.hpp"

#include "core/logger.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/shared_instance.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <string>

namespace quor::diagnostics {
namespace fnd = platform::foundation;

namespace {
fnd::SharedInstance<MainThreadStallWatchdog>& sharedSlot() {
    static fnd::SharedInstance<MainThreadStallWatchdog> slot(
        [] { return std::make_shared<MainThreadStallWatchdog>(); });
    return slot;
}

Duration now() { return fnd::clock().uptime(); }
}  // namespace

MainThreadStallWatchdog& MainThreadStallWatchdog::shared() { return sharedSlot().get(); }

void MainThreadStallWatchdog::resetSharedForTesting() { sharedSlot().reset(); }

MainThreadStallWatchdog::MainThreadStallWatchdog() = default;

MainThreadStallWatchdog::~MainThreadStallWatchdog() {
    timer_.reset();  // no tick starts once the timer is gone
    queue_.drain();
}

void MainThreadStallWatchdog::start() {
    if (!fnd::UserDefaults::standard().boolForKey(kDiagnosticsEnabledKey)) {
        core::appLog("DEBUG", "main_stall_watchdog: disabled (diagnosticsEnabled=NO)");
        return;
    }
    // The setting is checked before started_, so a call with diagnostics off logs the disabled
    // line every time, and a later call can still arm the watchdog.
    if (started_) return;
    started_ = true;
    mainThread_ = fnd::ThreadCapture::recordCurrentThread();
    startUptime_ = now();
    {
        std::lock_guard lock(stateLock_);
        // Seeding the heartbeat with the start time keeps the first ticks from measuring a block
        // against uptime zero.
        lastServicedUptime_ = startUptime_;
    }
    std::weak_ptr<MainThreadStallWatchdog> weak = weak_from_this();
    // The timer holds only a weak reference, so a tick that runs after the watchdog is gone does
    // nothing.
    timer_ = std::make_unique<fnd::QueueTimer>(queue_, kInterval, kLeeway, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
    core::appLog("INFO", "main_stall_watchdog: armed interval_ms=" +
                             std::to_string(fnd::wholeMilliseconds(kInterval)) +
                             " threshold_ms=" + std::to_string(fnd::wholeMilliseconds(kThreshold)) +
                             " grace_s=" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kGrace).count()));
}

void MainThreadStallWatchdog::tick() {
    const Duration current = now();
    Duration last;
    {
        std::lock_guard lock(stateLock_);
        last = lastServicedUptime_;
    }
    const Duration blocked = current - last;
    // Both conditions must hold, so nothing is reported in the first 4 s. Example: a last
    // heartbeat at 10.00 s and a tick at 10.32 s give blocked = 320 ms > 250 ms, so one report is
    // made; later ticks in the same stall find stallActive_ already set.
    if (current - startUptime_ >= kGrace && blocked > kThreshold) {
        if (!stallActive_) {
            stallActive_ = true;
            // The stall is dated from the last heartbeat, so the cleared line's total also counts
            // the time before detection.
            stallStartUptime_ = last;
            reportMainStall(fnd::wholeMilliseconds(blocked));
        }
    } else if (blocked <= kThreshold && stallActive_) {
        stallActive_ = false;
        core::appLog("INFO", "main_stall_cleared: total_blocked_ms~=" +
                                 std::to_string(fnd::wholeMilliseconds(current - stallStartUptime_)));
    }
    // Posted on every tick, also during a stall: they queue up and run once
    // the main thread is free, and the first of them ends the stall.
    std::weak_ptr<MainThreadStallWatchdog> weak = weak_from_this();
    fnd::mainLoop().async([weak] {
        if (auto self = weak.lock()) self->heartbeat();
    });
}

void MainThreadStallWatchdog::heartbeat() {
    std::lock_guard lock(stateLock_);
    lastServicedUptime_ = now();
}

void MainThreadStallWatchdog::reportMainStall(std::int64_t blockedMs) {
    const std::string head = "main_stall: blocked_ms=" + std::to_string(blockedMs);
    std::optional<std::vector<std::uint64_t>> frames;
    // A test override wins. Without one, a watchdog whose main thread was never recorded reports
    // the backtrace as unavailable.
    if (captureOverride_) {
        frames = captureOverride_();
    } else if (mainThread_) {
        frames = fnd::ThreadCapture::capture(*mainThread_, kCaptureTimeout);
    }
    if (!frames) {
        core::appLog("INFO", head + " backtrace=unavailable");
        return;
    }
    std::string text;
    for (const auto& symbol : fnd::ThreadCapture::symbolize(*frames)) text.append("\n    ").append(symbol);
    if (text.empty()) text = " (empty)";
    core::appLog("INFO", head + " frames=" + std::to_string(frames->size()) + " backtrace:" + text);
}

}  // namespace quor::diagnostics
