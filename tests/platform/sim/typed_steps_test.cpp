// Steps typed by hand, one line each: a line that is not a step gets its
// error line and the session goes on, whatever the line holds.

#include "platform/foundation/json_text.hpp"
#include "platform/sim/scenario.hpp"
#include "support/nested_json.hpp"
#include "support/sim_desktop.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace quor::platform::sim {
namespace {
using nlohmann::json;

class TypedStepsTest : public testing::DesktopTest {};

TEST_F(TypedStepsTest, ALineNestedTooDeepGetsItsErrorLineAndTheSessionGoesOn) {
    ScenarioRunner runner(json::object());
    runner.addStep("note", [](ScenarioRunner&, const json& step) { return "note " + step["note"].dump(); });
    const std::string deepStep =
        R"({"note": 2, "x": )" + testing::nestedArrays(foundation::kOutsideJsonDepthLimit) + "}";
    std::istringstream typed(testing::nestedArrays() + "\n" +  //
                             deepStep + "\n" +                 //
                             "[1, [2]]\n" +                    //
                             R"({"note": 1})" + "\n");
    std::ostringstream out;
    runner.start(out);
    runner.playTyped(typed);
    EXPECT_EQ(out.str(),
              "[   0.000] start frontmost=none\n"
              "           field: none (no frontmost application)\n"
              "error: the JSON nests deeper than 512 levels\n"
              "error: the JSON nests deeper than 512 levels\n"
              "error: a step is a JSON object: [1,[2]]\n"
              "[   0.000] note 1\n"
              "           field: none (no frontmost application)\n");
}

}  // namespace
}  // namespace quor::platform::sim
