/*
 * Checks that logStallStage writes a stall_stage line only once the diagnosticsEnabled default is
 * true, even at DEBUG level. The line names the stage, then main or bg for the thread flag, then
 * the milliseconds since the given uptime to one decimal, then any extra detail.
 */
#include "core/stall_stage.hpp"

#include "core/logger.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

namespace quor::core {
namespace {

using platform::foundation::UserDefaults;

class StallStageTest : public testing::QuorTest {};

TEST_F(StallStageTest, StallStageLineOnlyWithDiagnostics) {
    UserDefaults::standard().setString("logLevel", "DEBUG");
    resetLoggerForTesting();
    const double start = platform::foundation::systemUptime();
    // 12345 microseconds is 12.345 ms, which is written as 12.3.
    env.clock().advanceBy(std::chrono::microseconds(12'345));
    logStallStage("render", true, "", start);
    UserDefaults::standard().setBool("diagnosticsEnabled", true);
    logStallStage("render", true, "", start);
    logStallStage("apply", false, "path=surgical chars=12", start);
    const std::vector<std::string> expected = {
        "stall_stage: stage=render thread=main elapsed_ms=12.3",
        "stall_stage: stage=apply thread=bg elapsed_ms=12.3 path=surgical chars=12",
    };
    EXPECT_EQ(env.logFileMessages(), expected);
}

}  // namespace
}  // namespace quor::core
