/*
 * Runs submitted blocks one at a time, in order, on one worker thread per queue. `submit` takes a
 * `BackgroundWork` ticket and appends the block under `mutex_`. `loop` pops each entry, waits
 * until the ticket is released, and runs the block with the lock dropped. One condition variable,
 * `changed_`, signals every change of `blocks_`, `busy_` and `stopping_` to the worker and to
 * `drain` and `waitUntilPending`.
 */
#include "platform/foundation/serial_queue.hpp"

#include "platform/foundation/log_sinks.hpp"

#include <exception>

namespace quor::platform::foundation {
namespace {
thread_local const std::string* tCurrentLabel = nullptr;
const std::string kNoLabel;
}  // namespace

// `thread_` is the last member, so every other member is built before `loop` starts using them.
SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), thread_([this] { loop(); }) {}

SerialQueue::~SerialQueue() {
    // Released first so blocks still queued are not left waiting on a host's hold while `join`
    // waits for them to run.
    BackgroundWork::shared().releaseHeld();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

const std::string& SerialQueue::currentLabel() { return tCurrentLabel ? *tCurrentLabel : kNoLabel; }

void SerialQueue::async(std::function<void()> block) { submit(std::move(block), true); }

void SerialQueue::submit(std::function<void()> block, bool mayHold) {
    auto ticket = BackgroundWork::shared().begin(label_, mayHold);
    {
        std::lock_guard lock(mutex_);
        blocks_.push_back({std::move(block), std::move(ticket)});
    }
    changed_.notify_all();
}

void SerialQueue::sync(const std::function<void()>& block) {
    // On the queue's own thread the block runs inline; waiting for it would block the only thread
    // that can run it.
    if (isCurrent()) {
        block();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    BackgroundWork::shared().releaseHeld();
    std::exception_ptr failure;
    // The locals above are captured by reference; they stay alive because this call does not
    // return until `done` is set.
    submit([&] {
        // What the block throws is the caller's, as if it had run on its thread.
        try {
            block();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(doneMutex);
        done = true;
        doneChanged.notify_all();
    }, false);
    std::unique_lock lock(doneMutex);
    doneChanged.wait(lock, [&] { return done; });
    if (failure) std::rethrow_exception(failure);
}

void SerialQueue::drain() {
    if (isCurrent()) return;
    BackgroundWork::shared().releaseHeld();
    std::unique_lock lock(mutex_);
    // Waits until nothing is queued and nothing is running, so it also waits for blocks submitted
    // by others after the call.
    changed_.wait(lock, [&] { return blocks_.empty() && !busy_; });
}

void SerialQueue::waitUntilPending(std::size_t count) {
    std::unique_lock lock(mutex_);
    // A running block counts as one pending block.
    changed_.wait(lock, [&] { return blocks_.size() + (busy_ ? 1 : 0) >= count; });
}

void SerialQueue::loop() {
    tCurrentLabel = &label_;
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !blocks_.empty(); });
        if (blocks_.empty()) break;  // stopping, and everything submitted has run
        Entry entry = std::move(blocks_.front());
        blocks_.pop_front();
        busy_ = true;
        // The lock is dropped while the block runs, so other threads can submit and the block
        // itself may call `async`.
        lock.unlock();
        BackgroundWork::shared().waitUntilReleased(*entry.ticket);
        runLoggingExceptions(label_, entry.block);
        // What the block holds goes before the block counts as done.
        entry = {};
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace quor::platform::foundation
