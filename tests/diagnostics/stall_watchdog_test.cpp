// The stall watchdog on the manual clock: the main thread stalls in blocking
// sleeps while the watchdog's real queue ticks at each 100 ms; the backtrace
// is a real capture of the main thread.

#include "diagnostics/stall_watchdog.hpp"

#include "platform/foundation/user_defaults.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quor::diagnostics {
namespace {
namespace fnd = platform::foundation;
using fnd::milliseconds;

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
    // The capture is a real one: the backtrace has symbol lines for its frames,
    // each an escaped line break and an indent inside the one log line.
    EXPECT_NE(lines[1].find("\\n    "), std::string::npos) << lines[1];
    const auto raw = env.logFileLines();
    EXPECT_EQ(std::count_if(raw.begin(), raw.end(), [](const auto& l) { return l.starts_with("    "); }), 0);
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
