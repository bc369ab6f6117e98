#pragma once
// Capturing another thread's stack while it runs, in place of suspending it:
// the thread is recorded once (its kernel id and stack bounds), and a capture
// sends it a dedicated real-time signal. The handler, on the interrupted
// thread, reads the interrupted program counter, frame pointer and stack
// pointer (x86-64 and arm64), walks the frame-pointer chain into a buffer that
// exists before the first capture, and posts a semaphore. The capturing side
// waits a bounded time; a handler that comes too late finds the capture
// abandoned and writes nothing, so no buffer is written while it is read.
//
// Symbols come afterwards, from `backtrace_symbols`, on the capturing thread.
// The program is built with frame pointers kept and its symbols exported, so
// that the chain is walkable and the frames have names.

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

    // Records the calling thread. The first call also installs the signal
    // handler and allocates the frame buffer. None when the stack bounds
    // cannot be read.
    static std::optional<CapturableThread> recordCurrentThread();

    // Captures the thread's frames, innermost first. None when the signal
    // cannot be sent or the handler does not answer within `timeout`.
    // One capture runs at a time; callable from any thread but the target.
    static std::optional<std::vector<std::uint64_t>> capture(const CapturableThread& thread, Duration timeout);

    // One text per frame, as `backtrace_symbols` names it (empty when it gives nothing).
    static std::vector<std::string> symbolize(const std::vector<std::uint64_t>& frames);
};

}  // namespace quor::platform::foundation
