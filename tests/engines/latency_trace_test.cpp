/*
 * Checks AmbientTiming, the latency record of one ambient request. Construction gives it a new
 * uppercase version-4 UUID and stamps triggerAt from systemUptime. It also reads how long ago the
 * last request was marked. The tests set the later stamps as offsets from triggerAt and compare
 * the text of latencyBreakdownLine, which renders each interval through elapsedMillisText. SetUp
 * empties the shared last-request uptime, so idle time comes only from a test's own
 * markLastRequestNow calls.
 */
#include "engines/latency_trace.hpp"

#include "platform/foundation/clock.hpp"
#include "platform/foundation/regex.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

namespace quor::engines {
namespace {

namespace fnd = platform::foundation;

class LatencyTraceTest : public testing::QuorTest {
protected:
    void SetUp() override {
        // Every test starts as a fresh process: no model request yet.
        std::lock_guard lock(lastRequestLock());
        // Every AmbientTiming constructor reads this shared uptime, so after the reset
        // idleSinceLastReq stays empty unless the test marks a request.
        lastRequestUptime().reset();
    }
};

TEST_F(LatencyTraceTest, NewTraceHasAFreshIdAndTheCurrentUptime) {
    const AmbientTiming a("com.apple.Notes");
    const AmbientTiming b("com.apple.Notes");
    // The pattern requires uppercase hex, version digit 4 and a variant digit of 8 to B.
    const auto uuid = fnd::text::Regex::compile("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    ASSERT_TRUE(uuid);
    EXPECT_TRUE(uuid->containsMatch(a.id)) << a.id;
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.app, "com.apple.Notes");
    // The test clock moves only when advanced, so the construction stamp equals a later uptime
    // read.
    EXPECT_EQ(a.triggerAt, fnd::systemUptime());
    EXPECT_FALSE(a.anchorDoneAt || a.requestSentAt || a.firstByteAt || a.firstTokenAt || a.pillShownAt);
    EXPECT_FALSE(a.servedFromEarly);
    EXPECT_FALSE(a.chromeCaretAnchoredReply);
    EXPECT_FALSE(a.idleSinceLastReq);
}

TEST_F(LatencyTraceTest, FreshRequestLine) {
    AmbientTiming t("com.tinyspeck.slackmacgap");
    const double t0 = t.triggerAt;
    t.anchorDoneAt = t0 + 0.25;
    t.requestSentAt = t0 + 0.5;
    t.firstByteAt = t0 + 1.0;
    t.firstTokenAt = t0 + 1.125;
    t.pillShownAt = t0 + 1.5;
    // Each field is the gap between neighbouring stamps: anchor 0.25, queue 0.5−0.25, ttfb
    // 1.0−0.5, first_token 1.125−1.0, pill 1.5−1.125, and total 1.5 from the trigger. The offsets
    // are exact binary fractions, so the truncated milliseconds come out whole.
    EXPECT_EQ(t.latencyBreakdownLine(),
              "latency_breakdown: trace=" + t.id.substr(0, 8) +
                  " anchor=250ms queue=250ms ttfb=500ms first_token=125ms pill=375ms total=1500ms"
                  " idle_since_last_req=?s served=fresh parent_trace=- app=com.tinyspeck.slackmacgap");
}

TEST_F(LatencyTraceTest, IdleTimeSinceTheLastRequest) {
    markLastRequestNow();
    env.clock().advanceBy(fnd::seconds(2.04));
    AmbientTiming t("com.apple.TextEdit");
    ASSERT_TRUE(t.idleSinceLastReq);
    // The line prints the idle time with one decimal, so 2.04 seconds reads 2.0s.
    EXPECT_NEAR(*t.idleSinceLastReq, 2.04, 1e-9);
    EXPECT_NE(t.latencyBreakdownLine().find(" idle_since_last_req=2.0s served=fresh "), std::string::npos);

    // A later request resets the idle time.
    env.clock().advanceBy(fnd::seconds(0.5));
    markLastRequestNow();
    env.clock().advanceBy(fnd::seconds(0.25));
    // 0.25 is counted from the second mark; the 2.54 seconds since the first no longer matter.
    EXPECT_NEAR(*AmbientTiming("x").idleSinceLastReq, 0.25, 1e-9);
}

TEST_F(LatencyTraceTest, ServedFromAnEarlierGeneration) {
    AmbientTiming t("com.apple.Notes");
    t.servedFromEarly = true;
    t.parentTrace = "7F3A9C01";
    t.earlySegLen = 42;
    const std::string line = t.latencyBreakdownLine();
    // The early_seg, pause_seg and source fields appear only for early serving; an unset pause
    // length prints ? and an unset source prints newest.
    const std::string tail = " served=early parent_trace=7F3A9C01 early_seg=42 pause_seg=? source=newest app=com.apple.Notes";
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);

    t.pauseSegLen = 40;
    t.servedFromEarlySource = "pause_match";
    EXPECT_NE(t.latencyBreakdownLine().find(" early_seg=42 pause_seg=40 source=pause_match app="), std::string::npos);
}

TEST_F(LatencyTraceTest, MissingAndBackwardStamps) {
    AmbientTiming t("app");
    const double t0 = t.triggerAt;
    // The anchor was never resolved; the first byte came "before" the request.
    t.requestSentAt = t0 + 0.5;
    t.firstByteAt = t0 + 0.25;
    t.firstTokenAt = t0 + 0.75;
    // With no anchor stamp, anchor and queue print ?. ttfb clamps the negative 0.25−0.5 to 0.
    // first_token is 0.75−0.25 = 500ms. Without a pill stamp, pill and total print ?.
    EXPECT_EQ(t.latencyBreakdownLine(),
              "latency_breakdown: trace=" + t.id.substr(0, 8) +
                  " anchor=?ms queue=?ms ttfb=0ms first_token=500ms pill=?ms total=?ms"
                  " idle_since_last_req=?s served=fresh parent_trace=- app=app");
}

TEST_F(LatencyTraceTest, ElapsedMillisText) {
    struct Case {
        std::optional<double> from, to;
        const char* expected;
    };
    // Results are truncated milliseconds clamped at zero: 0.0625 s is 62.5 ms and prints 62, and
    // 0.0009 s prints 0.
    const Case cases[] = {
        {std::nullopt, 1.0, "?"},
        {1.0, std::nullopt, "?"},
        {std::nullopt, std::nullopt, "?"},
        {10.0, 10.0, "0"},
        {10.0, 9.0, "0"},
        {10.0, 10.0009, "0"},     // truncated, not rounded
        {10.0, 10.0625, "62"},
        {10.0, 70.0, "60000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(elapsedMillisText(c.from, c.to), c.expected);
    }
}

TEST_F(LatencyTraceTest, LogsTheLineAtInfo) {
    AmbientTiming t("com.apple.Notes");
    t.logLatencyBreakdown();
    const auto lines = env.logFileLines();
    ASSERT_EQ(lines.size(), 1u);
    // The log file line carries a bracketed INFO level right before the breakdown text.
    EXPECT_NE(lines[0].find("] [INFO] " + t.latencyBreakdownLine()), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace quor::engines
