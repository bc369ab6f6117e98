/*
 * Calls a handler on a serial queue every interval. The timer is driven either by stopovers
 * registered with a ManualClock or, for any other installed clock, by a background thread that
 * waits on real time. Both paths keep nextDue_, guarded by mutex_, one interval ahead, and the
 * destructor undoes whichever path the constructor chose.
 */
#include "platform/foundation/queue_timer.hpp"

namespace quor::platform::foundation {

QueueTimer::QueueTimer(SerialQueue& queue, Duration interval, Duration leeway, std::function<void()> handler)
    : queue_(queue),
      interval_(std::max(interval, Duration(1))),
      leeway_(leeway),
      handler_(std::make_shared<std::function<void()>>(std::move(handler))),
      clock_(installedClock()) {
    nextDue_ = saturatingAdd(clock_->uptime(), interval_);
    if (auto* manual = dynamic_cast<ManualClock*>(clock_.get())) {
        stopoverID_ = manual->addStopover(
            [this]() -> std::optional<Duration> {
                std::lock_guard lock(mutex_);
                if (ended_) return std::nullopt;
                return nextDue_;
            },
            [this](Duration due) {
                {
                    std::lock_guard lock(mutex_);
                    nextDue_ = saturatingAdd(due, interval_);
                    // Once saturatingAdd can no longer move nextDue_ past due, the timer reports
                    // no further stopovers.
                    ended_ = nextDue_ <= due;
                }
                auto handler = handler_;
                // With the manual clock, the handler runs through sync, before the stopover
                // returns. The real-clock path posts it with async instead.
                queue_.sync([handler] { (*handler)(); });
            });
        return;
    }
    thread_ = std::thread([this] { runRealClock(); });
}

QueueTimer::~QueueTimer() {
    if (auto* manual = dynamic_cast<ManualClock*>(clock_.get())) {
        manual->removeStopover(stopoverID_);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cancelled_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void QueueTimer::runRealClock() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto wait = nextDue_ - clock_->uptime();
        if (cancelled_.wait_for(lock, realWait(wait), [this] { return stopping_; })) return;
        // A wake before nextDue_ simply waits again.
        if (clock_->uptime() < nextDue_) continue;
        // A tick that comes late does not bunch up: the phase is kept, missed
        // deadlines are skipped.
        while (nextDue_ <= clock_->uptime()) nextDue_ = saturatingAdd(nextDue_, interval_);
        // With due at 100 and interval 10, a wake at 125 moves nextDue_ to 130 and posts the
        // handler once.
        auto handler = handler_;
        queue_.async([handler] { (*handler)(); });
    }
}

}  // namespace quor::platform::foundation
