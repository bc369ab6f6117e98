#pragma once
// A run-loop source: the way accessibility observers and event taps reach the
// program's main loop. A source does nothing until it is added to the main
// run loop in some modes; then each piece of work its owner signals runs on
// the main thread, in order, while the loop runs in one of those modes. Work
// signalled while the source is not on the run loop is dropped, and work
// still waiting when the source is removed or invalidated does not run.

#include "platform/foundation/main_loop.hpp"

#include <atomic>
#include <functional>
#include <memory>

namespace quor::platform::ax {

using foundation::RunLoopModes;

class RunLoopSource : public std::enable_shared_from_this<RunLoopSource> {
public:
    static std::shared_ptr<RunLoopSource> make() { return std::shared_ptr<RunLoopSource>(new RunLoopSource()); }

    bool isValid() const { return valid_.load(); }
    // The modes the source is scheduled in on the main run loop (0: not scheduled).
    RunLoopModes modes() const { return modes_.load(); }
    void invalidate() { valid_.store(false); }

    // Queues `block` for the main thread. False (and nothing queued) when the
    // source is invalid or on no run loop.
    bool signal(std::function<void()> block);

private:
    friend void runLoopAddSource(const std::shared_ptr<RunLoopSource>&, RunLoopModes);
    friend void runLoopRemoveSource(const std::shared_ptr<RunLoopSource>&, RunLoopModes);
    RunLoopSource() = default;
    std::atomic<bool> valid_{true};
    std::atomic<RunLoopModes> modes_{0};
};

// CFRunLoopAddSource / CFRunLoopRemoveSource on the main run loop.
void runLoopAddSource(const std::shared_ptr<RunLoopSource>& source, RunLoopModes modes);
void runLoopRemoveSource(const std::shared_ptr<RunLoopSource>& source, RunLoopModes modes);

}  // namespace quor::platform::ax
