#pragma once
// A serial queue with a label, running its blocks one at a time, in order, on
// a thread of its own (the log writer, the event log, the inference queue, ...).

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
    void sync(const std::function<void()>& block);
    // Waits until every block submitted before the call has run (tests).
    void drain();

    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    // The label of the queue the calling thread belongs to, or "" off any queue.
    static const std::string& currentLabel();

private:
    void loop();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> blocks_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quor::platform::foundation
