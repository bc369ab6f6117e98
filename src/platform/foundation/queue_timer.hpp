#pragma once
// A repeating timer whose handler runs on a serial queue, as a dispatch timer
// source on a queue does: first after one interval, then every interval, with
// a leeway the system may use to group wake-ups.
//
// It follows the installed clock. On the real clock a thread of its own waits
// for each deadline and hands the handler to the queue. On a manual clock the
// clock stops at each deadline as time moves (also while the main thread is in
// a blocking sleep) and waits until the handler has run on the queue, so a
// test sees every tick's work done at the tick's own time.

#include "platform/foundation/clock.hpp"
#include "platform/foundation/serial_queue.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quor::platform::foundation {

class QueueTimer {
public:
    // Starts at once; the first tick comes `interval` after the call.
    QueueTimer(SerialQueue& queue, Duration interval, Duration leeway, std::function<void()> handler);
    // Cancels: no tick starts after the call returns.
    ~QueueTimer();
    QueueTimer(const QueueTimer&) = delete;
    QueueTimer& operator=(const QueueTimer&) = delete;

    Duration interval() const { return interval_; }
    Duration leeway() const { return leeway_; }

private:
    void runRealClock();

    SerialQueue& queue_;
    Duration interval_;
    Duration leeway_;
    std::shared_ptr<std::function<void()>> handler_;
    std::shared_ptr<Clock> clock_;
    // Manual clock.
    int stopoverID_ = 0;
    std::mutex mutex_;
    Duration nextDue_{};
    // The tick at the end of time was the last: the next would fall on the
    // same moment, and the clock would stop there for ever.
    bool ended_ = false;
    // Real clock.
    std::condition_variable cancelled_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quor::platform::foundation
