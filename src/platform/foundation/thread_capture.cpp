#include "platform/foundation/thread_capture.hpp"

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

// The capture's progress, shared with the signal handler.
enum CaptureState : int { kIdle = 0, kRequested = 1, kWriting = 2, kDone = 3 };

// The signal the handler listens on; glibc keeps the first real-time signals.
int captureSignal() { return SIGRTMIN + 7; }

std::once_flag gInstallOnce;
std::mutex gCaptureMutex;  // one capture at a time
std::atomic<int> gState{kIdle};
std::atomic<pid_t> gTarget{0};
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

// Async-signal-safe: atomics, the walk over the stack, a semaphore post.
void onCaptureSignal(int, siginfo_t*, void* context) {
    const int savedErrno = errno;
    int expected = kRequested;
    if (static_cast<pid_t>(::syscall(SYS_gettid)) == gTarget.load() &&
        gState.compare_exchange_strong(expected, kWriting)) {
        const Registers r = interruptedRegisters(context);
        StackBounds bounds = gBounds;
        // Below the interrupted stack pointer the stack may not be mapped.
        if (r.sp > bounds.low) bounds.low = r.sp;
        gCount = walkFramePointers(r.pc, r.fp, bounds, readLiveWord, nullptr, gFrames->data(), gFrames->size());
        gState.store(kDone);
        ::sem_post(&gAnswered);
    }
    errno = savedErrno;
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

std::optional<std::vector<std::uint64_t>> ThreadCapture::capture(const CapturableThread& thread, Duration timeout) {
    if (thread.threadID == 0 || gFrames == nullptr) return std::nullopt;
    std::lock_guard lock(gCaptureMutex);
    while (::sem_trywait(&gAnswered) == 0) {
    }
    gBounds = thread.stack;
    gTarget.store(thread.threadID);
    gState.store(kRequested);
    if (::syscall(SYS_tgkill, ::getpid(), thread.threadID, captureSignal()) != 0) {
        gState.store(kIdle);
        return std::nullopt;
    }
    if (!waitAnswered(deadlineAfter(timeout))) {
        int expected = kRequested;
        if (gState.compare_exchange_strong(expected, kIdle)) return std::nullopt;  // a late handler writes nothing
        // The handler began just in time: its walk is short and ends with the post.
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
