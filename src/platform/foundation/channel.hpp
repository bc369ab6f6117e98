#pragma once
// A stream of values from one producer to one consumer, as an asynchronous
// stream is on the desktop the program was designed for: an unbounded buffer,
// an end with or without an error, and cancellation by the consumer, which
// the producer learns of through its termination handler.
//
// The producer side never blocks. The consumer either waits in `next()` on a
// thread of its own (never the main thread), or reads on the main loop with
// `MainLoopReader`, which takes each value as a block of the main queue, in
// order, without a thread of its own.

#include "platform/foundation/main_loop.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quor::platform::foundation {

template <class T>
class Channel {
public:
    // ---- Producer

    // Buffers a value; false (and the value dropped) once the stream has ended.
    bool yield(T value) {
        std::function<void()> available;
        {
            std::lock_guard lock(mutex_);
            if (terminated_) return false;
            buffer_.push_back(std::move(value));
            changed_.notify_all();
            available = onAvailable_;
        }
        if (available) available();
        return true;
    }

    // Ends the stream after the buffered values; with an error, the consumer's
    // read after the last value throws it. Later calls do nothing.
    void finish(std::exception_ptr error = nullptr) {
        std::function<void(bool)> handler;
        std::function<void()> available;
        {
            std::lock_guard lock(mutex_);
            if (terminated_) return;
            terminated_ = true;
            error_ = std::move(error);
            handler = std::move(onTermination_);
            available = onAvailable_;
            changed_.notify_all();
        }
        if (handler) handler(false);
        if (available) available();
    }

    // Called once when the stream ends: with true when the consumer cancelled
    // it, false when the producer finished it. Set it before producing.
    void setOnTermination(std::function<void(bool cancelled)> handler) {
        std::unique_lock lock(mutex_);
        if (terminated_) {
            const bool wasCancelled = cancelled_;
            lock.unlock();
            if (handler) handler(wasCancelled);
            return;
        }
        onTermination_ = std::move(handler);
    }

    // ---- Consumer

    // The next value; none at the end of a stream that ended without error or
    // was cancelled; throws the error of a stream that ended with one.
    std::optional<T> next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !buffer_.empty() || terminated_; });
        if (!buffer_.empty() && !cancelled_) {
            T value = std::move(buffer_.front());
            buffer_.pop_front();
            return value;
        }
        if (error_ && !cancelled_) {
            auto error = error_;
            error_ = nullptr;  // thrown once
            std::rethrow_exception(error);
        }
        return std::nullopt;
    }

    // What `poll` found.
    enum class PollResult { value, pending, ended };

    // The next value without waiting: `value` (into `value`) when one is
    // buffered; `pending` while the stream goes on; `ended` at the end, with
    // the stream's error (once) in `error` when it ended with one.
    PollResult poll(std::optional<T>& value, std::exception_ptr& error) {
        std::lock_guard lock(mutex_);
        if (!buffer_.empty() && !cancelled_) {
            value = std::move(buffer_.front());
            buffer_.pop_front();
            return PollResult::value;
        }
        if (!terminated_) return PollResult::pending;
        if (!cancelled_) error = std::exchange(error_, nullptr);
        return PollResult::ended;
    }

    // Called after each buffered value and once at the end, on the producer's
    // thread, without the channel's lock: the consumer's wake-up. Set it
    // before the first `poll`.
    void setOnAvailable(std::function<void()> handler) {
        std::lock_guard lock(mutex_);
        onAvailable_ = std::move(handler);
    }

    // The consumer stops listening: the buffer is dropped, later values are
    // refused, and the termination handler runs (with true).
    void cancel() {
        std::function<void(bool)> handler;
        {
            std::lock_guard lock(mutex_);
            if (terminated_) return;
            terminated_ = true;
            cancelled_ = true;
            buffer_.clear();
            handler = std::move(onTermination_);
            changed_.notify_all();
        }
        if (handler) handler(true);
    }

    bool isTerminated() const {
        std::lock_guard lock(mutex_);
        return terminated_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> buffer_;
    bool terminated_ = false;
    bool cancelled_ = false;
    std::exception_ptr error_;
    std::function<void(bool)> onTermination_;
    std::function<void()> onAvailable_;
};

// Reads a channel on the main loop: every value reaches `onValue` in order,
// then the end reaches `onEnd` once (with the stream's error, or none), each
// as a block of the main queue. Values that arrive together are handed over
// in one block. `cancel` (main thread) stops the reading at once, also in the
// middle of a block, and cancels the channel. The reader lives while the
// caller holds it; a reader let go without `cancel` reads nothing more.
template <class T>
class MainLoopReader : public std::enable_shared_from_this<MainLoopReader<T>> {
public:
    static std::shared_ptr<MainLoopReader> start(std::shared_ptr<Channel<T>> channel,
                                                 std::function<void(T)> onValue,
                                                 std::function<void(std::exception_ptr)> onEnd) {
        std::shared_ptr<MainLoopReader> reader(new MainLoopReader(channel, std::move(onValue), std::move(onEnd)));
        channel->setOnAvailable([weak = std::weak_ptr<MainLoopReader>(reader)] {
            if (auto self = weak.lock()) self->schedule();
        });
        // Whatever was buffered before the reader started.
        reader->schedule();
        return reader;
    }

    void cancel() {
        if (stopped_) return;
        stopped_ = true;
        channel_->cancel();
    }
    bool isStopped() const { return stopped_; }

private:
    MainLoopReader(std::shared_ptr<Channel<T>> channel, std::function<void(T)> onValue,
                   std::function<void(std::exception_ptr)> onEnd)
        : channel_(std::move(channel)), onValue_(std::move(onValue)), onEnd_(std::move(onEnd)) {}

    void schedule() {
        if (scheduled_.exchange(true)) return;
        mainLoop().async([weak = this->weak_from_this()] {
            if (auto self = weak.lock()) self->drain();
        });
    }

    void drain() {
        // Cleared first: a value that arrives from now on schedules another block.
        scheduled_.store(false);
        auto keep = this->shared_from_this();  // a callback may let the reader go
        while (!stopped_) {
            std::optional<T> value;
            std::exception_ptr error;
            switch (channel_->poll(value, error)) {
                case Channel<T>::PollResult::value:
                    if (onValue_) onValue_(std::move(*value));
                    break;
                case Channel<T>::PollResult::pending: return;
                case Channel<T>::PollResult::ended:
                    stopped_ = true;
                    if (onEnd_) onEnd_(error);
                    return;
            }
        }
    }

    std::shared_ptr<Channel<T>> channel_;
    std::function<void(T)> onValue_;
    std::function<void(std::exception_ptr)> onEnd_;
    std::atomic<bool> scheduled_{false};
    bool stopped_ = false;  // main thread only
};

}  // namespace quor::platform::foundation
