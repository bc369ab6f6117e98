// The time a scenario's steps ask of the manual clock. Each typed step either
// plays or gets its error line, the session goes on, and the timeline's times
// only ever move forward by what was played: a pause past the clock's end, a
// typing speed of nothing or a negative wait never wraps the clock around nor
// holds the run for ever.

#include "platform/foundation/main_loop.hpp"
#include "platform/sim/scenario.hpp"
#include "platform/ui/testing.hpp"
#include "support/sim_desktop.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace quor::platform::sim {
namespace {
using nlohmann::json;

// The program's polls, as one timer: every step's time is played tick by tick.
constexpr auto kPollInterval = std::chrono::seconds(60);
// Where the poll gives up, so that a run whose clock is sent to its end
// still finishes (and shows it) instead of ticking for centuries.
constexpr int kMostPolls = 100'000;

class ScenarioStepTimeTest : public testing::DesktopTest {
protected:
    ScenarioStepTimeTest() { ui::resetUserInterfaceForTesting(); }
    ~ScenarioStepTimeTest() override { ui::resetUserInterfaceForTesting(); }
};

TEST_F(ScenarioStepTimeTest, EveryStepGetsItsLineAndTheClockOnlyMovesByWhatWasPlayed) {
    ScenarioRunner runner(json{
        {"applications",
         {{{"name", "Notes"},
           {"bundleId", "com.apple.Notes"},
           {"pid", 502},
           {"windows",
            {{{"title", "Notes"},
              {"frame", {200, 140, 600, 400}},
              {"children",
               {{{"kind", "textArea"}, {"identifier", "note"}, {"frame", {210, 180, 580, 340}}, {"focused", true}}}}}}}}}},
        {"frontmost", "com.apple.Notes"}});
    int polls = 0;
    runner.onStart = [&](ScenarioRunner&) {
        foundation::mainLoop().scheduleTimer(kPollInterval, true, [&](foundation::Timer& timer) {
            if (++polls == kMostPolls) timer.invalidate();
        });
    };
    std::ostringstream out;
    runner.start(out);

    struct Case {
        const char* step;
        const char* line;   // the step's first line in the timeline
        const char* probe;  // the line of a one-second pause played next
    };
    // One session: each row starts where the rows before it left the clock.
    const Case cases[] = {
        {R"({"pause": 1e300})", R"(error: a step's time is 0 to 2678400 seconds: "pause": 1e+300)",
         "[   0.000] pause 1"},
        {R"({"type": "ab", "cps": 0})", R"(error: a step's time is 0 to 2678400 seconds: "cps": 0)",
         "[   1.000] pause 1"},
        {R"({"type": "ab", "cps": -2})", R"(error: a step's time is 0 to 2678400 seconds: "cps": -2)",
         "[   2.000] pause 1"},
        {R"({"type": "abc", "interval": 2e6})",
         R"(error: a step's time is 0 to 2678400 seconds: "interval": 2000000.0)", "[   3.000] pause 1"},
        {R"({"after": -5, "pause": 1})", R"(error: a step's time is 0 to 2678400 seconds: "after": -5)",
         "[   4.000] pause 1"},
        {R"({"pause": -1})", R"(error: a step's time is 0 to 2678400 seconds: "pause": -1)", "[   5.000] pause 1"},
        {R"({"doubleTap": "cmd", "gap": 1e10})",
         R"(error: a step's time is 0 to 2678400 seconds: "gap": 10000000000.0)", "[   6.000] pause 1"},
        // A wait for the background work is real time, not the clock's: any length is taken.
        {R"({"waitForEngine": 1e10})", "[   7.000] waitForEngine 10000000000.0", "[   7.000] pause 1"},
        {R"({"pause": 2678400})", "[   8.000] pause 2678400", "[2678408.000] pause 1"},
        {R"({"type": "ab", "cps": 2})", "[2678409.000] type \"ab\"", "[2678409.500] pause 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const auto before = out.str().size();
        std::istringstream typed(std::string(c.step) + "\n{\"pause\": 1}\n");
        runner.playTyped(typed);
        // The head lines of what the two steps wrote, without their details.
        std::vector<std::string> heads;
        std::istringstream written(out.str().substr(before));
        for (std::string line; std::getline(written, line);) {
            if (!line.starts_with(" ")) heads.push_back(line);
        }
        EXPECT_EQ(heads, (std::vector<std::string>{c.line, c.probe}));
    }
    // Every poll on the way was played (2678410.5 s at one a minute), none more.
    EXPECT_EQ(polls, 44640);
}

}  // namespace
}  // namespace quor::platform::sim
