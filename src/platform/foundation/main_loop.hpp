#pragma once
// The main loop: the one thread that runs every controller, tap callback,
// monitor, observer, timer and user-interface change, as the application's run
// loop and main dispatch queue do on the desktop the program was designed for.
//
// It runs on the installed clock. On the real clock `run()` waits for work; on
// a manual clock nothing happens until a test (or the simulated desktop) calls
// `advance`, which runs everything that falls due, in order of due time.
//
// Two sides of time: the simulated applications are other processes. Their
// work is scheduled with `scheduleExternal`. When the program blocks its main
// thread (`blockingSleep`), time passes and the other processes act, but none
// of the program's own main-loop work runs until the thread is free again.

#include "platform/foundation/clock.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quor::platform::foundation {

enum class RunLoopMode : std::uint8_t {
    Default = 1,
    EventTracking = 2,  // a menu or a drag tracks the mouse
    ModalPanel = 4,     // an alert or a modal window runs
};

// A set of modes in which a source may run. `kCommonModes` is all of them, as
// the main dispatch queue and timers added for the common modes are served.
using RunLoopModes = std::uint8_t;
constexpr RunLoopModes kDefaultMode = static_cast<RunLoopModes>(RunLoopMode::Default);
constexpr RunLoopModes kCommonModes = 1 | 2 | 4;

// A scheduled block that can be cancelled before it runs.
class WorkItem {
public:
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

// A timer on the main loop, fired at its interval until invalidated (or once).
class Timer {
public:
    void invalidate() { valid_.store(false); }
    bool isValid() const { return valid_.load(); }
    Duration interval() const { return interval_; }
    bool repeats() const { return repeats_; }

private:
    friend class MainLoop;
    Timer(Duration interval, bool repeats) : interval_(interval), repeats_(repeats) {}
    std::atomic<bool> valid_{true};
    Duration interval_;
    bool repeats_;
};

class MainLoop {
public:
    // The loop runs on `clock`; the thread that constructs it is the main thread.
    explicit MainLoop(std::shared_ptr<Clock> clock);
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // The program's main loop, created on first use on the installed clock.
    static MainLoop& shared();
    // Replaces the shared loop (tests, the simulated desktop); the calling
    // thread becomes the main thread. Returns the new loop.
    static MainLoop& install(std::unique_ptr<MainLoop> loop);

    // Main queue: blocks run in every mode, in the order submitted. Callable from any thread.
    void async(std::function<void()> block);
    std::shared_ptr<WorkItem> asyncAfter(Duration delay, std::function<void()> block);
    void asyncAfter(Duration delay, std::shared_ptr<WorkItem> item, std::function<void()> block);

    // Timers fire first after one interval; a repeating timer keeps its phase.
    std::shared_ptr<Timer> scheduleTimer(Duration interval, bool repeats, std::function<void(Timer&)> block,
                                         RunLoopModes modes = kDefaultMode);

    // Work of the other processes on the desktop (the simulated applications).
    void scheduleExternal(Duration delay, std::function<void()> block);

    // The main thread blocks for `d` (a sleep between two synthetic keys).
    void blockingSleep(Duration d);

    // Runs the loop in the default mode until `stop`.
    void run();
    void stop();
    // A nested run in `mode` until `finished()` holds (menus, alerts). On a
    // manual clock it moves time to the next work that can run in `mode`, and
    // returns when nothing is left that could ever finish it.
    void runModal(RunLoopMode mode, const std::function<bool()>& finished);
    RunLoopMode currentMode() const;

    bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }
    bool isManual() const { return clock_->isManual(); }
    const std::shared_ptr<Clock>& loopClock() const { return clock_; }

    // Manual clock: runs everything due until now + d in order of due time,
    // including work that becomes due meanwhile; the clock ends at now + d.
    void advance(Duration d);
    // Runs everything due now (no time passes). Returns how many blocks ran.
    int runUntilIdle();
    // Runs the earliest block due now (no time passes); false when there is none.
    bool runNextDue();
    // Uptime of the earliest pending work that can run in the current mode.
    std::optional<Duration> nextDueTime() const;

private:
    enum class Side : std::uint8_t { Main, External };
    struct Entry {
        RunLoopModes modes = kCommonModes;
        Side side = Side::Main;
        std::shared_ptr<WorkItem> item;
        std::function<void()> block;
    };
    using Key = std::pair<Duration, std::uint64_t>;  // due time, then submission order

    void schedule(Duration due, RunLoopModes modes, Side side, std::shared_ptr<WorkItem> item,
                  std::function<void()> block);
    void scheduleTimerEntry(const std::shared_ptr<Timer>& timer, Duration due, RunLoopModes modes,
                            std::function<void(Timer&)> block);
    // The earliest entry that may run now in the current mode; caller holds the mutex.
    std::map<Key, Entry>::iterator firstRunnable(bool externalOnly);
    // Runs the earliest runnable entry due by `limit`; false when there is none.
    bool runOneDue(Duration limit, bool externalOnly);
    Duration now() const { return clock_->uptime(); }
    void moveClockTo(Duration uptime);

    std::shared_ptr<Clock> clock_;
    std::thread::id mainThread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<Key, Entry> pending_;
    std::uint64_t nextSeq_ = 0;
    std::vector<RunLoopMode> modeStack_;
    bool stopRequested_ = false;
};

// The main loop's conveniences, as the program writes them.
inline MainLoop& mainLoop() { return MainLoop::shared(); }

}  // namespace quor::platform::foundation
