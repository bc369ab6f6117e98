#pragma once
// Capturing another thread's stack while it runs, in place of suspending it:
// the thread is recorded once (its kernel id and stack bounds), and a capture
// sends it a dedicated real-time signal. The handler, on the interrupted
// thread, unwinds from the interrupted context into a buffer that exists
// before the first capture, and posts a semaphore. The capturing side waits a
// bounded time; a handler that comes too late finds the capture abandoned and
// writes nothing, and one that is still unwinding when the time is up keeps
// the buffer to itself until it ends (the next capture meanwhile fails at
// once), so no buffer is written while it is read.
//
// The unwinding reads the unwind tables, because a blocked thread usually
// sits in the C library, whose code keeps no frame pointer: a walk of the
// frame-pointer chain alone stops there, before the program's own frames.
// It uses libunwind's local unwinder, made to run in a signal handler: its
// trace from the handler through the kernel's signal frame (a per-thread
// cache, set up when the thread is recorded, keeps it as quick as the
// frame-pointer walk), cut at the interrupted instruction; else its cursor
// set up from the interrupted context. The frame-pointer walk stays beside it
// as the last resort and for comparison.
//
// Symbols come afterwards, from `backtrace_symbols`, on the capturing thread.
// The program's symbols are exported so that the frames have names.

#include "platform/foundation/clock.hpp"
#include "platform/foundation/frame_walk.hpp"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quor::platform::foundation {

// A thread that can be captured: its kernel thread id and its stack.
struct CapturableThread {
    pid_t threadID = 0;
    StackBounds stack;
};

class ThreadCapture {
public:
    // The most frames one capture records: the interrupted instruction and
    // up to 127 return addresses.
    static constexpr std::size_t kMaxFrames = 128;

    // Records the calling thread and readies the unwinder on it. The first
    // call also installs the signal handler and allocates the frame buffer.
    // None when the stack bounds cannot be read.
    static std::optional<CapturableThread> recordCurrentThread();

    // How the handler finds the callers' frames.
    enum class Unwinder {
        unwindTables,   // the unwind tables: through code with or without frame pointers
        framePointers,  // the frame-pointer chain alone: ends in code without one
    };

    // Captures the thread's frames, innermost first. None when the signal
    // cannot be sent, the handler does not answer within `timeout`, or the
    // handler of an earlier abandoned capture is still unwinding.
    // One capture runs at a time; callable from any thread but the target.
    static std::optional<std::vector<std::uint64_t>> capture(const CapturableThread& thread, Duration timeout,
                                                             Unwinder unwinder = Unwinder::unwindTables);

    // One text per frame, as `backtrace_symbols` names it (empty when it gives nothing).
    static std::vector<std::string> symbolize(const std::vector<std::uint64_t>& frames);
};

}  // namespace quor::platform::foundation
