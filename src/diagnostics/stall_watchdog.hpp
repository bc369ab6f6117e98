#pragma once
// The main-thread stall watchdog: while `diagnosticsEnabled` is on, a timer on
// the queue "com.quor.stall-watchdog" checks every 100 ms how long ago the main
// queue last ran a heartbeat, and writes one symbolised backtrace of the main
// thread per stall (after a grace period at launch), then one line when the
// main thread runs again. Once armed it runs until the process ends.
//
// The backtrace is taken while the main thread runs on (see
// platform/foundation/thread_capture.hpp); a capture that does not answer in
// time is reported as unavailable and still counts as the stall's report.

#include "platform/foundation/clock.hpp"
#include "platform/foundation/queue_timer.hpp"
#include "platform/foundation/serial_queue.hpp"
#include "platform/foundation/thread_capture.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quor::diagnostics {

using platform::foundation::Duration;

// The setting that arms the watchdog (absent: off).
inline constexpr const char* kDiagnosticsEnabledKey = "diagnosticsEnabled";

class MainThreadStallWatchdog : public std::enable_shared_from_this<MainThreadStallWatchdog> {
public:
    // The check's period, and the slack the timer may take to group wake-ups.
    static constexpr Duration kInterval = std::chrono::milliseconds(100);
    static constexpr Duration kLeeway = std::chrono::milliseconds(10);
    // A heartbeat older than this means the main thread is stalled.
    static constexpr Duration kThreshold = std::chrono::milliseconds(250);
    // No stall is reported this soon after arming (launch work is slow).
    static constexpr Duration kGrace = std::chrono::seconds(4);
    // How long a capture may take before the backtrace counts as unavailable.
    static constexpr Duration kCaptureTimeout = std::chrono::milliseconds(200);

    // The frames of one capture of the main thread; none when it failed.
    using Capture = std::function<std::optional<std::vector<std::uint64_t>>()>;

    static MainThreadStallWatchdog& shared();
    // Forgets the shared instance, its timer and its queue (tests).
    static void resetSharedForTesting();

    MainThreadStallWatchdog();
    ~MainThreadStallWatchdog();

    // Main thread only: arms the watchdog on the calling thread when the
    // setting is on (read on every call); a second arming does nothing.
    void start();

    bool isArmed() const { return started_; }
    // Replaces the capture of the main thread (tests: a refused capture).
    void setCaptureForTesting(Capture capture) { captureOverride_ = std::move(capture); }
    platform::foundation::SerialQueue& queue() { return queue_; }

private:
    void tick();
    void reportMainStall(std::int64_t blockedMs);
    void heartbeat();

    platform::foundation::SerialQueue queue_{"com.quor.stall-watchdog"};
    std::unique_ptr<platform::foundation::QueueTimer> timer_;
    std::mutex stateLock_;
    Duration lastServicedUptime_{};  // guarded by stateLock_
    bool stallActive_ = false;       // watchdog queue only
    Duration stallStartUptime_{};    // watchdog queue only
    std::optional<platform::foundation::CapturableThread> mainThread_;
    Duration startUptime_{};
    bool started_ = false;
    Capture captureOverride_;
};

}  // namespace quor::diagnostics
