/*
 * Keeps all pending work in one map ordered by due time, then by submission number, under one
 * mutex. Every way of adding work ends in schedule, and every way of running it ends in runOneDue,
 * which takes the earliest entry allowed in the innermost mode and runs it with the lock released.
 * On the real clock runModal sleeps on the condition variable between entries; on a manual clock
 * advance, blockingSleep and runModal move time themselves.
 */
#include "platform/foundation/main_loop.hpp"

#include "platform/foundation/log_sinks.hpp"

#include <utility>

namespace quor::platform::foundation {
namespace {

// The event family of the main loop's log line about a block that threw.
constexpr std::string_view kMainLoopLogWord = "main_loop";

std::mutex gSharedMutex;
std::unique_ptr<MainLoop> gShared;

}  // namespace

MainLoop::MainLoop(std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : installedClock()), mainThread_(std::this_thread::get_id()) {}

MainLoop::~MainLoop() = default;

MainLoop& MainLoop::shared() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared) gShared = std::make_unique<MainLoop>(installedClock());
    return *gShared;
}

MainLoop& MainLoop::install(std::unique_ptr<MainLoop> loop) {
    std::lock_guard lock(gSharedMutex);
    gShared = std::move(loop);
    // install may run on a thread other than the one that built the loop, so the main thread is
    // taken from the caller here.
    gShared->mainThread_ = std::this_thread::get_id();
    return *gShared;
}

void MainLoop::schedule(Duration due, RunLoopModes modes, Side side, std::shared_ptr<WorkItem> item,
                        std::function<void()> block) {
    {
        std::lock_guard lock(mutex_);
        // The sequence number breaks ties, so two blocks due at the same uptime run in the order
        // they were submitted.
        pending_.emplace(Key{due, nextSeq_++}, Entry{modes, side, std::move(item), std::move(block)});
    }
    // Wakes a runModal waiting on the real clock so it recomputes how long to sleep with the new
    // entry in the map.
    wake_.notify_all();
}

void MainLoop::async(std::function<void()> block) {
    schedule(now(), kCommonModes, Side::Main, nullptr, std::move(block));
}

std::shared_ptr<WorkItem> MainLoop::asyncAfter(Duration delay, std::function<void()> block) {
    auto item = std::make_shared<WorkItem>();
    asyncAfter(delay, item, std::move(block));
    return item;
}

void MainLoop::asyncAfter(Duration delay, std::shared_ptr<WorkItem> item, std::function<void()> block) {
    // A negative delay counts as zero, and saturatingAdd keeps a huge delay from wrapping past the
    // end of time.
    schedule(saturatingAdd(now(), std::max(delay, Duration::zero())), kCommonModes, Side::Main, std::move(item),
             std::move(block));
}

std::shared_ptr<Timer> MainLoop::scheduleTimer(Duration interval, bool repeats, std::function<void(Timer&)> block,
                                               RunLoopModes modes) {
    std::shared_ptr<Timer> timer(new Timer(interval, repeats));
    scheduleTimerEntry(timer, saturatingAdd(now(), interval), modes, std::move(block));
    return timer;
}

void MainLoop::scheduleTimerEntry(const std::shared_ptr<Timer>& timer, Duration due, RunLoopModes modes,
                                  std::function<void(Timer&)> block) {
    // The entry captures its own due time, so each reschedule counts from when the fire was due,
    // not from when it ran.
    schedule(due, modes, Side::Main, nullptr, [this, timer, due, modes, block = std::move(block)]() mutable {
        if (!timer->isValid()) return;
        // A fire that throws is logged; the timer keeps its schedule.
        runLoggingExceptions(kMainLoopLogWord, [&] { block(*timer); });
        if (!timer->repeats()) {
            timer->invalidate();
            return;
        }
        // The block itself may have invalidated the timer.
        if (!timer->isValid()) return;
        // A repeating timer keeps its phase. On the real clock fires that were
        // missed while the thread was busy are skipped, not run in a burst.
        Duration next = saturatingAdd(due, std::max(timer->interval(), Duration(1)));
        if (!isManual()) {
            while (next <= now()) next = saturatingAdd(next, std::max(timer->interval(), Duration(1)));
        }
        // A fire at the end of time is the last: the next one would fall on
        // the same moment and the loop would never get past it.
        if (next <= due) {
            timer->invalidate();
            return;
        }
        scheduleTimerEntry(timer, next, modes, std::move(block));
    });
}

void MainLoop::scheduleExternal(Duration delay, std::function<void()> block) {
    schedule(saturatingAdd(now(), std::max(delay, Duration::zero())), kCommonModes, Side::External, nullptr,
             std::move(block));
}

RunLoopMode MainLoop::currentMode() const {
    return modeStack_.empty() ? RunLoopMode::Default : modeStack_.back();
}

std::map<MainLoop::Key, MainLoop::Entry>::iterator MainLoop::firstRunnable(bool externalOnly) {
    const auto mode = static_cast<RunLoopModes>(currentMode());
    for (auto it = pending_.begin(); it != pending_.end();) {
        // Cancelled work items are dropped here, under the caller's lock, so they never run and
        // their blocks are released.
        if (it->second.item && it->second.item->isCancelled()) {
            it = pending_.erase(it);
            continue;
        }
        // With externalOnly, main-side entries are passed over rather than blocking the scan, so a
        // later external entry can run ahead of an earlier main one.
        const bool sideOk = !externalOnly || it->second.side == Side::External;
        if (sideOk && (it->second.modes & mode) != 0) return it;
        ++it;
    }
    return pending_.end();
}

std::optional<Duration> MainLoop::nextDueTime() const {
    std::lock_guard lock(mutex_);
    auto it = const_cast<MainLoop*>(this)->firstRunnable(false);
    if (it == pending_.end()) return std::nullopt;
    return it->first.first;
}

void MainLoop::moveClockTo(Duration uptime) {
    if (auto* manual = dynamic_cast<ManualClock*>(clock_.get())) manual->advanceTo(uptime);
}

bool MainLoop::runOneDue(Duration limit, bool externalOnly) {
    Entry entry;
    Duration due;
    // A manual clock stops at work of other queues (queue timers) on the way,
    // before any later work of this loop runs.
    auto* manual = dynamic_cast<ManualClock*>(clock_.get());
    const auto stop = manual ? manual->nextStopover() : std::nullopt;
    {
        std::lock_guard lock(mutex_);
        auto it = firstRunnable(externalOnly);
        // A stopover wins when it lies strictly ahead of now, within the limit, and no earlier
        // entry is runnable; at equal times it comes first.
        const bool stopsFirst = stop && *stop > now() && *stop <= limit &&
                                (it == pending_.end() || *stop <= it->first.first);
        if (!stopsFirst && (it == pending_.end() || it->first.first > limit)) return false;
        if (stopsFirst) it = pending_.end();
        if (it == pending_.end()) {
            due = *stop;
        } else {
            due = it->first.first;
            entry = std::move(it->second);
            pending_.erase(it);
        }
    }
    // A stopover carries no block: only the clock moves, and returning true keeps the caller's
    // loop going.
    if (!entry.block) {
        moveClockTo(due);
        return true;
    }
    // The entry was taken out under the lock and runs without it, so its block can schedule more
    // work; on a manual clock the clock first moves to its due time, so the block sees that as
    // now.
    if (isManual() && due > now()) moveClockTo(due);
    runLoggingExceptions(kMainLoopLogWord, entry.block);
    return true;
}

void MainLoop::advance(Duration d) {
    const Duration target = saturatingAdd(now(), std::max(d, Duration::zero()));
    while (runOneDue(target, false)) {
    }
    moveClockTo(target);
}

bool MainLoop::runNextDue() { return runOneDue(now(), false); }

int MainLoop::runUntilIdle() {
    int ran = 0;
    while (runOneDue(now(), false)) ++ran;
    return ran;
}

void MainLoop::blockingSleep(Duration d) {
    if (d <= Duration::zero()) return;
    if (!isManual()) {
        std::this_thread::sleep_for(d);
        return;
    }
    const Duration target = saturatingAdd(now(), d);
    // Only external entries run while the main thread is blocked; main-side work waits until the
    // sleep ends.
    while (runOneDue(target, true)) {
    }
    moveClockTo(target);
}

void MainLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
}

void MainLoop::runModal(RunLoopMode mode, const std::function<bool()>& finished) {
    modeStack_.push_back(mode);
    for (;;) {
        if (finished()) break;
        {
            std::lock_guard lock(mutex_);
            // stopRequested_ stays set until run() clears it, so a stop also ends every enclosing
            // runModal.
            if (stopRequested_) break;
        }
        if (isManual()) {
            // Nothing moves a manual clock but the loop itself: go to the next
            // work that can run in this mode, and give up when there is none.
            const auto next = nextDueTime();
            if (!next) break;
            // Taking the max with now covers work already overdue, so the clock never moves
            // backwards.
            runOneDue(std::max(*next, now()), false);
            continue;
        }
        if (runOneDue(now(), false)) continue;
        std::unique_lock lock(mutex_);
        auto it = firstRunnable(false);
        if (stopRequested_) break;
        if (it == pending_.end()) {
            // No predicate: a spurious or unrelated wake just goes round the loop, which rechecks
            // finished, the stop flag and the queue.
            wake_.wait(lock);
        } else {
            const Duration wait = it->first.first - now();
            // Sleeps only until the earliest runnable entry falls due, or until schedule or stop
            // notifies.
            if (wait > Duration::zero()) wake_.wait_for(lock, realWait(wait));
        }
    }
    modeStack_.pop_back();
}

void MainLoop::run() {
    mainThread_ = std::this_thread::get_id();
    runModal(RunLoopMode::Default, [] { return false; });
    std::lock_guard lock(mutex_);
    // Cleared so the loop can be run again after a stop.
    stopRequested_ = false;
}

}  // namespace quor::platform::foundation
