#include "platform/foundation/thread_capture.hpp"

// The local unwinder only: this process's own stack, no remote address spaces.
#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace quor::platform::foundation {
namespace {

// The capture's progress, shared with the signal handler. A capture that
// gives up while the handler writes leaves it abandoned; the handler, when it
// ends, sets it idle again, and until then no capture starts.
enum CaptureState : int { kIdle = 0, kRequested = 1, kWriting = 2, kDone = 3, kAbandoned = 4 };

// The signal the handler listens on; glibc keeps the first real-time signals.
int captureSignal() { return SIGRTMIN + 7; }

std::once_flag gInstallOnce;
std::mutex gCaptureMutex;  // one capture at a time
std::atomic<int> gState{kIdle};
std::atomic<pid_t> gTarget{0};
std::atomic<ThreadCapture::Unwinder> gUnwinder{ThreadCapture::Unwinder::unwindTables};
StackBounds gBounds;
std::size_t gCount = 0;
// Allocated once, before the first capture, and never freed: the handler
// must not allocate.
std::array<std::uint64_t, ThreadCapture::kMaxFrames>* gFrames = nullptr;
sem_t gAnswered;

std::uint64_t readLiveWord(std::uint64_t address, const void*) {
    return *reinterpret_cast<const volatile std::uint64_t*>(static_cast<std::uintptr_t>(address));
}

struct Registers {
    std::uint64_t pc = 0;
    std::uint64_t fp = 0;
    std::uint64_t sp = 0;
};

Registers interruptedRegisters(const void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    Registers r;
#if defined(__x86_64__)
    r.pc = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    r.fp = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RBP]);
    r.sp = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    r.pc = uc->uc_mcontext.pc;
    r.fp = uc->uc_mcontext.regs[29];
    r.sp = uc->uc_mcontext.sp;
#else
#error "the stack capture knows x86-64 and arm64 only"
#endif
    return r;
}

std::size_t walkFramePointerChain(void* context, std::uint64_t* out, std::size_t capacity) {
    const Registers r = interruptedRegisters(context);
    StackBounds bounds = gBounds;
    // Below the interrupted stack pointer the stack may not be mapped.
    if (r.sp > bounds.low) bounds.low = r.sp;
    return walkFramePointers(r.pc, r.fp, bounds, readLiveWord, nullptr, out, capacity);
}

// Frames the handler itself adds above the interrupted one when it unwinds
// from where it runs: its own, the unwinder's and the kernel's return
// trampoline, with room to spare.
constexpr std::size_t kHandlerFrames = 16;

// The unwinder's fast trace (a per-thread cache of frame shapes, no lock per
// frame) from inside the handler, kept from the interrupted instruction on.
// 0 when the trace does not pass through it.
std::size_t traceFromHandler(std::uint64_t interruptedPC, std::uint64_t* out, std::size_t capacity) {
    void* trace[ThreadCapture::kMaxFrames + kHandlerFrames];
    const int traced = ::unw_backtrace(trace, static_cast<int>(std::size(trace)));
    for (int first = 0; first < traced; ++first) {
        if (reinterpret_cast<std::uintptr_t>(trace[first]) != interruptedPC) continue;
        std::size_t count = 0;
        for (int i = first; i < traced && count < capacity; ++i) {
            out[count++] = reinterpret_cast<std::uintptr_t>(trace[i]) & kFrameAddressMask;
        }
        return count;
    }
    return 0;
}

// The step-by-step unwinding from the interrupted context itself; slower
// (the unwinder takes a lock at each step) but independent of the handler's
// own frames. 0 when the unwinder cannot start.
std::size_t unwindFromContext(void* context, std::uint64_t* out, std::size_t capacity) {
    unw_cursor_t cursor;
    if (::unw_init_local2(&cursor, static_cast<unw_context_t*>(context), UNW_INIT_SIGNAL_FRAME) != 0) return 0;
    std::size_t count = 0;
    do {
        unw_word_t address = 0;
        if (::unw_get_reg(&cursor, UNW_REG_IP, &address) != 0 || address == 0) break;
        out[count++] = static_cast<std::uint64_t>(address) & kFrameAddressMask;
    } while (count < capacity && ::unw_step(&cursor) > 0);
    return count;
}

// The interrupted instruction, then the return address of each caller found
// through the unwind tables.
std::size_t unwindWithTables(void* context, std::uint64_t* out, std::size_t capacity) {
    const std::size_t traced = traceFromHandler(interruptedRegisters(context).pc, out, capacity);
    return traced > 0 ? traced : unwindFromContext(context, out, capacity);
}

// Async-signal-safe: atomics, the unwinding, a semaphore post.
void onCaptureSignal(int, siginfo_t*, void* context) {
    const int savedErrno = errno;
    int expected = kRequested;
    if (static_cast<pid_t>(::syscall(SYS_gettid)) == gTarget.load() &&
        gState.compare_exchange_strong(expected, kWriting)) {
        std::size_t count = 0;
        if (gUnwinder.load() == ThreadCapture::Unwinder::unwindTables) {
            count = unwindWithTables(context, gFrames->data(), gFrames->size());
        }
        if (count == 0) count = walkFramePointerChain(context, gFrames->data(), gFrames->size());
        gCount = count;
        expected = kWriting;
        if (gState.compare_exchange_strong(expected, kDone)) {
            ::sem_post(&gAnswered);
        } else {
            gState.store(kIdle);  // abandoned: nobody reads this capture, the buffer is free
        }
    }
    errno = savedErrno;
}

// Traces the calling thread (the one to be captured) once, so that the
// unwinder has set up its per-thread trace cache and found the program's
// unwind tables before a handler first needs them: the first trace is by far
// the slowest, and setting up the cache is no work for a signal handler.
void warmUpUnwinder() {
    void* trace[ThreadCapture::kMaxFrames];
    ::unw_backtrace(trace, static_cast<int>(std::size(trace)));
}

void installHandler() {
    gFrames = new std::array<std::uint64_t, ThreadCapture::kMaxFrames>();
    ::sem_init(&gAnswered, 0, 0);
    struct sigaction action {};
    action.sa_sigaction = onCaptureSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(captureSignal(), &action, nullptr);
}

// Waits for the handler's post until `deadline` (CLOCK_MONOTONIC); false on time-out.
bool waitAnswered(const timespec& deadline) {
    for (;;) {
        if (::sem_clockwait(&gAnswered, CLOCK_MONOTONIC, &deadline) == 0) return true;
        if (errno != EINTR) return false;
    }
}

timespec deadlineAfter(Duration timeout) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto total = Duration(now.tv_nsec) + std::chrono::seconds(now.tv_sec) + timeout;
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(total).count());
    deadline.tv_nsec = static_cast<long>((total - std::chrono::seconds(deadline.tv_sec)).count());
    return deadline;
}

}  // namespace

std::optional<CapturableThread> ThreadCapture::recordCurrentThread() {
    std::call_once(gInstallOnce, installHandler);
    warmUpUnwinder();
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return std::nullopt;
    void* address = nullptr;
    std::size_t size = 0;
    const int read = ::pthread_attr_getstack(&attributes, &address, &size);
    ::pthread_attr_destroy(&attributes);
    if (read != 0 || address == nullptr) return std::nullopt;
    CapturableThread thread;
    thread.threadID = static_cast<pid_t>(::syscall(SYS_gettid));
    thread.stack.low = reinterpret_cast<std::uintptr_t>(address);
    thread.stack.high = thread.stack.low + size;
    return thread;
}

std::optional<std::vector<std::uint64_t>> ThreadCapture::capture(const CapturableThread& thread, Duration timeout,
                                                                  Unwinder unwinder) {
    if (thread.threadID == 0 || gFrames == nullptr) return std::nullopt;
    std::lock_guard lock(gCaptureMutex);
    // The handler of an abandoned capture is still unwinding into the buffer.
    if (gState.load() != kIdle) return std::nullopt;
    while (::sem_trywait(&gAnswered) == 0) {
    }
    gBounds = thread.stack;
    gUnwinder.store(unwinder);
    gTarget.store(thread.threadID);
    gState.store(kRequested);
    if (::syscall(SYS_tgkill, ::getpid(), thread.threadID, captureSignal()) != 0) {
        gState.store(kIdle);
        return std::nullopt;
    }
    if (!waitAnswered(deadlineAfter(timeout))) {
        int expected = kRequested;
        if (gState.compare_exchange_strong(expected, kIdle)) return std::nullopt;  // a late handler writes nothing
        expected = kWriting;
        if (gState.compare_exchange_strong(expected, kAbandoned)) return std::nullopt;  // the handler frees it
        // The handler ended just after the deadline: its post follows at once.
        while (::sem_wait(&gAnswered) != 0 && errno == EINTR) {
        }
    }
    // The handler stores kDone after its walk and before its post: loading it
    // orders the walk's writes before the copy below for every observer (the
    // clock wait on the semaphore orders them too, but ThreadSanitizer does
    // not know that call and would see the copy race the walk).
    if (gState.load(std::memory_order_acquire) != kDone) {
        gState.store(kIdle);
        return std::nullopt;
    }
    std::vector<std::uint64_t> frames(gFrames->begin(), gFrames->begin() + static_cast<std::ptrdiff_t>(gCount));
    gState.store(kIdle);
    return frames;
}

std::vector<std::string> ThreadCapture::symbolize(const std::vector<std::uint64_t>& frames) {
    std::vector<void*> addresses;
    addresses.reserve(frames.size());
    for (auto frame : frames) addresses.push_back(reinterpret_cast<void*>(static_cast<std::uintptr_t>(frame)));
    std::vector<std::string> names;
    char** symbols = ::backtrace_symbols(addresses.data(), static_cast<int>(addresses.size()));
    if (symbols == nullptr) return names;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (symbols[i] != nullptr) names.emplace_back(symbols[i]);
    }
    std::free(symbols);
    return names;
}

}  // namespace quor::platform::foundation
