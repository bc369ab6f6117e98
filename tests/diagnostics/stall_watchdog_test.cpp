// The stall watchdog on the manual clock: the main thread stalls in blocking
// sleeps while the watchdog's real queue ticks at each 100 ms; the backtrace
// is a real capture of the main thread.
//
// A report must name the program's own code that stalled, also when the main
// thread waits inside the C library (condition variable, sleep, read, mutex):
// there the stall maker, a second thread, moves the clock while the main
// thread is really blocked in one of the test's own functions below.

#include "diagnostics/stall_watchdog.hpp"

#include "platform/foundation/user_defaults.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>

// What the main thread blocks on, and how the stall maker lets it go.
struct QuorStallBlocking {
    std::atomic<bool> entering{false};  // set just before the blocking call
    std::atomic<bool> released{false};
    std::mutex mutex;
    std::condition_variable condition;
    int pipe[2] = {-1, -1};
};

// The main thread's outer functions, one per way of blocking. They are
// exported (external C names, so that `backtrace_symbols` finds them), never
// inlined, and do work after the blocking call, so that it is no tail call
// and their frame stays on the stack.
extern "C" {
__attribute__((noinline)) void quorStallTestWaitsOnCondition(QuorStallBlocking* b) {
    std::unique_lock lock(b->mutex);
    b->entering.store(true);
    b->condition.wait(lock, [b] { return b->released.load(); });
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void quorStallTestSleeps(QuorStallBlocking* b) {
    b->entering.store(true);
    while (!b->released.load()) {
        timespec hour{3600, 0};
        ::nanosleep(&hour, nullptr);  // a signal ends it early
    }
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void quorStallTestReads(QuorStallBlocking* b) {
    b->entering.store(true);
    char byte = 0;
    while (::read(b->pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void quorStallTestLocks(QuorStallBlocking* b) {
    b->entering.store(true);
    b->mutex.lock();  // the stall maker holds it
    b->mutex.unlock();
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void quorStallTestSpins(QuorStallBlocking* b) {
    b->entering.store(true);
    while (!b->released.load(std::memory_order_relaxed)) {
        asm volatile("" ::: "memory");
    }
    asm volatile("" ::: "memory");
}
}

namespace quor::diagnostics {
namespace {
namespace fnd = platform::foundation;
using fnd::milliseconds;

pid_t currentThreadID() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// True while the thread sleeps in the kernel (its state in /proc is "S").
bool threadSleeps(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = content.rfind(')');
    return close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'S';
}

// Interrupts a sleep; does nothing else.
void onWake(int) {}

// The index of the first line that names `symbol`; the line count when none does.
std::size_t lineNaming(const std::vector<std::string>& lines, std::string_view symbol, std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i].find(symbol) != std::string::npos) return i;
    }
    return lines.size();
}

// GoogleTest's runner of a test body: a caller far above the test's own code.
constexpr std::string_view kTestRunnerSymbol = "_ZN7testing4Test3RunEv";

class StallWatchdogTest : public testing::QuorTest {
protected:
    StallWatchdogTest() {
        fnd::UserDefaults::standard().set("logLevel", "DEBUG");
        MainThreadStallWatchdog::resetSharedForTesting();
    }
    ~StallWatchdogTest() override { MainThreadStallWatchdog::resetSharedForTesting(); }

    void enable(bool on) { fnd::UserDefaults::standard().set(kDiagnosticsEnabledKey, on); }
    MainThreadStallWatchdog& watchdog() { return MainThreadStallWatchdog::shared(); }

    // Time passes with the main loop serving its queue.
    void serve(Duration d) {
        env.advance(d);
        env.loop().runUntilIdle();
    }
    // The main thread is blocked for `d`: the watchdog ticks, heartbeats wait.
    void stall(Duration d) {
        env.loop().blockingSleep(d);
        env.loop().runUntilIdle();
    }
    // The symbol lines of the log file's last "main_stall: blocked_ms=" report:
    // its one log line holds each after an escaped line break and an indent.
    std::vector<std::string> lastReportBacktrace() {
        std::vector<std::string> frames;
        for (const auto& line : env.logFileLines()) {
            if (line.find("main_stall: blocked_ms=") == std::string::npos) continue;
            frames.clear();
            for (auto at = line.find("\\n"); at != std::string::npos;) {
                const auto next = line.find("\\n", at + 2);
                const auto piece = line.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
                if (piece.starts_with("    ")) frames.push_back(piece);
                at = next;
            }
        }
        return frames;
    }
    std::vector<std::string> stallLines() {
        std::vector<std::string> lines;
        for (const auto& message : env.logFileMessages()) {
            if (message.starts_with("main_stall")) lines.push_back(message);
        }
        return lines;
    }
};

TEST_F(StallWatchdogTest, SwitchedOffItWritesOneDebugLineAndNeverTicks) {
    watchdog().start();
    EXPECT_FALSE(watchdog().isArmed());
    stall(std::chrono::seconds(6));
    serve(std::chrono::seconds(1));
    EXPECT_EQ(stallLines(), std::vector<std::string>{"main_stall_watchdog: disabled (diagnosticsEnabled=NO)"});
}

TEST_F(StallWatchdogTest, ArmsOnceAndASwitchedOffStartStillSaysSo) {
    enable(true);
    watchdog().start();
    watchdog().start();
    enable(false);
    watchdog().start();
    EXPECT_TRUE(watchdog().isArmed());
    EXPECT_EQ(stallLines(), (std::vector<std::string>{
                                "main_stall_watchdog: armed interval_ms=100 threshold_ms=250 grace_s=4",
                                "main_stall_watchdog: disabled (diagnosticsEnabled=NO)"}));
}

TEST_F(StallWatchdogTest, AStallInTheGracePeriodIsNotReported) {
    enable(true);
    watchdog().start();
    serve(std::chrono::seconds(2));
    stall(std::chrono::seconds(1));
    serve(std::chrono::seconds(2));
    EXPECT_EQ(stallLines().size(), 1u);  // the armed line only
}

TEST_F(StallWatchdogTest, AStallOverTheGraceEndGivesOneBacktraceAndOneClearedLine) {
    enable(true);
    watchdog().start();
    serve(milliseconds(3500));  // the last heartbeat runs at 3.5 s
    stall(std::chrono::seconds(2));
    serve(milliseconds(500));

    const auto lines = stallLines();
    ASSERT_EQ(lines.size(), 3u);
    // Reported at the 4.0 s tick, when the heartbeat was 500 ms old.
    EXPECT_TRUE(lines[1].starts_with("main_stall: blocked_ms=500 frames=")) << lines[1];
    EXPECT_NE(lines[1].find(" backtrace:"), std::string::npos);
    // Cleared at 5.6 s, the first tick after the queued heartbeats ran at 5.5 s.
    EXPECT_EQ(lines[2], "main_stall_cleared: total_blocked_ms~=2100");
    // The capture is a real one: the main thread waits in the blocking sleep
    // (for the watchdog's tick, in the C library), called by the test's runner.
    const auto trace = lastReportBacktrace();
    const auto sleep = lineNaming(trace, "blockingSleep");
    ASSERT_LT(sleep, trace.size()) << ::testing::PrintToString(trace);
    EXPECT_LT(lineNaming(trace, kTestRunnerSymbol, sleep + 1), trace.size()) << ::testing::PrintToString(trace);
}

TEST_F(StallWatchdogTest, AReportNamesTheOuterFunctionWhereverTheMainThreadWaits) {
    struct Case {
        const char* outer;
        void (*block)(QuorStallBlocking*);
        bool sleepsInTheKernel;
        bool stallMakerHoldsTheMutex;
        bool wokenBySignal;
    };
    const Case cases[] = {
        {"quorStallTestWaitsOnCondition", quorStallTestWaitsOnCondition, true, false, false},
        {"quorStallTestSleeps", quorStallTestSleeps, true, false, true},
        {"quorStallTestReads", quorStallTestReads, true, false, false},
        {"quorStallTestLocks", quorStallTestLocks, true, true, false},
        {"quorStallTestSpins", quorStallTestSpins, false, false, false},
    };
    // Left installed: a late wake-up signal must find a handler that does nothing.
    struct sigaction wake {};
    wake.sa_handler = onWake;
    sigemptyset(&wake.sa_mask);
    ::sigaction(SIGUSR2, &wake, nullptr);
    const pid_t mainThread = currentThreadID();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.outer);
        MainThreadStallWatchdog::resetSharedForTesting();
        enable(true);
        watchdog().start();
        serve(milliseconds(4000));  // past the grace period, the last heartbeat just now

        QuorStallBlocking blocking;
        ASSERT_EQ(::pipe(blocking.pipe), 0);
        std::atomic<bool> prepared{false};
        std::atomic<bool> returned{false};
        std::thread stallMaker([&] {
            if (c.stallMakerHoldsTheMutex) blocking.mutex.lock();
            prepared.store(true);
            while (!blocking.entering.load()) std::this_thread::yield();
            while (c.sleepsInTheKernel && !threadSleeps(mainThread)) std::this_thread::yield();
            // Ticks at 100, 200 and 300 ms; the last finds the heartbeat 300 ms old.
            env.clock().advanceBy(milliseconds(300));
            if (c.stallMakerHoldsTheMutex) blocking.mutex.unlock();
            {
                std::lock_guard lock(blocking.mutex);
                blocking.released.store(true);
            }
            blocking.condition.notify_all();
            ASSERT_EQ(::write(blocking.pipe[1], "x", 1), 1);
            while (c.wokenBySignal && !returned.load()) {
                ::syscall(SYS_tgkill, ::getpid(), mainThread, SIGUSR2);
                std::this_thread::yield();
            }
        });
        while (!prepared.load()) std::this_thread::yield();
        c.block(&blocking);
        returned.store(true);
        stallMaker.join();
        ::close(blocking.pipe[0]);
        ::close(blocking.pipe[1]);
        serve(milliseconds(100));

        const auto lines = stallLines();
        ASSERT_GE(lines.size(), 2u);
        const auto& report = lines[lines.size() - 2];
        EXPECT_TRUE(report.starts_with("main_stall: blocked_ms=300 ")) << report;
        EXPECT_TRUE(lines.back().starts_with("main_stall_cleared: ")) << lines.back();
#if !defined(__SANITIZE_THREAD__)
        // ThreadSanitizer holds an asynchronous signal back while the thread
        // is inside a call it wraps (the read, the mutex) and runs the handler
        // later, from its own runtime: the capture may give up before then.
        EXPECT_TRUE(report.starts_with("main_stall: blocked_ms=300 frames=")) << report;
        // The report names the outer function, and the walk goes on past it to its callers.
        const auto trace = lastReportBacktrace();
        const auto outer = lineNaming(trace, c.outer);
        ASSERT_LT(outer, trace.size()) << ::testing::PrintToString(trace);
        EXPECT_LT(lineNaming(trace, kTestRunnerSymbol, outer + 1), trace.size()) << ::testing::PrintToString(trace);
#endif
    }
}

TEST_F(StallWatchdogTest, AHeartbeatExactlyAtTheThresholdIsNoStall) {
    enable(true);
    watchdog().start();
    serve(milliseconds(3900));
    stall(milliseconds(150));  // the 4.0 s tick's heartbeat runs at 4.05 s
    stall(milliseconds(250));  // the 4.3 s tick sees it exactly 250 ms old
    serve(milliseconds(200));
    EXPECT_EQ(stallLines().size(), 1u);

    stall(milliseconds(300));  // 4.5 s to 4.8 s: 300 ms old at the 4.8 s tick
    serve(milliseconds(100));
    const auto lines = stallLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].starts_with("main_stall: blocked_ms=300 frames=")) << lines[1];
    EXPECT_EQ(lines[2], "main_stall_cleared: total_blocked_ms~=400");
}

TEST_F(StallWatchdogTest, ARefusedCaptureIsReportedOnceAsUnavailable) {
    enable(true);
    watchdog().setCaptureForTesting([] { return std::nullopt; });
    watchdog().start();
    serve(milliseconds(4000));
    stall(std::chrono::seconds(2));
    serve(milliseconds(200));
    EXPECT_EQ(stallLines(), (std::vector<std::string>{
                                "main_stall_watchdog: armed interval_ms=100 threshold_ms=250 grace_s=4",
                                "main_stall: blocked_ms=300 backtrace=unavailable",
                                "main_stall_cleared: total_blocked_ms~=2100"}));
}

}  // namespace
}  // namespace quor::diagnostics
