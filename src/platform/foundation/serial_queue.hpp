#pragma once
// A serial queue with a label, running its blocks one at a time, in order, on
// a thread of its own (the log writer, the event log, the inference queue, ...).
// Every block is counted as background work from submission until it has run
// (background_work.hpp); a block the main thread submits while a host holds
// such work waits for the host's release.

#include "platform/foundation/background_work.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quor::platform::foundation {

class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    // Runs what was submitted before, then ends the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    void async(std::function<void()> block);
    // Runs the block on the queue and waits for it. Called from the queue's own
    // thread it runs the block at once, where a dispatch queue would deadlock.
    // Held work is released first: the caller waits for it anyway.
    void sync(const std::function<void()>& block);
    // Waits until every block submitted before the call has run (tests);
    // releases held work first.
    void drain();
    // Waits until at least `count` blocks are queued or running (tests that
    // must know a block is in the queue before they queue the next).
    void waitUntilPending(std::size_t count);

    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    // The label of the queue the calling thread belongs to, or "" off any queue.
    static const std::string& currentLabel();

private:
    struct Entry {
        std::function<void()> block;
        std::shared_ptr<BackgroundWork::Ticket> ticket;
    };
    void submit(std::function<void()> block, bool mayHold);
    void loop();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> blocks_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quor::platform::foundation
