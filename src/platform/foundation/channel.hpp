#pragma once
// A stream of values from one producer to one consumer, as an asynchronous
// stream is on the desktop the program was designed for: an unbounded buffer,
// an end with or without an error, and cancellation by the consumer, which
// the producer learns of through its termination handler.
//
// The producer side never blocks. The consumer waits in `next()` on a thread
// of its own (never the main thread).

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quor::platform::foundation {

template <class T>
class Channel {
public:
    // ---- Producer

    // Buffers a value; false (and the value dropped) once the stream has ended.
    bool yield(T value) {
        std::lock_guard lock(mutex_);
        if (terminated_) return false;
        buffer_.push_back(std::move(value));
        changed_.notify_all();
        return true;
    }

    // Ends the stream after the buffered values; with an error, the consumer's
    // read after the last value throws it. Later calls do nothing.
    void finish(std::exception_ptr error = nullptr) {
        std::function<void(bool)> handler;
        {
            std::lock_guard lock(mutex_);
            if (terminated_) return;
            terminated_ = true;
            error_ = std::move(error);
            handler = std::move(onTermination_);
            changed_.notify_all();
        }
        if (handler) handler(false);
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
};

}  // namespace quor::platform::foundation
