// The program's windows in a scenario's timeline. A window that goes away and
// a new one that comes up within one step are two windows: one hidden, one
// shown, also when the new one is built in the old one's memory, as an
// allocator may well do with a panel of the same size. Which allocator runs
// (a sanitizer's keeps freed memory back) must not change the timeline.

#include "platform/sim/scenario.hpp"
#include "platform/ui/testing.hpp"
#include "platform/ui/window.hpp"
#include "support/sim_desktop.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

namespace quor::platform::sim {
namespace {
using nlohmann::json;

class ScenarioWindowsTest : public testing::DesktopTest {
protected:
    ScenarioWindowsTest() { ui::resetUserInterfaceForTesting(); }
    ~ScenarioWindowsTest() override { ui::resetUserInterfaceForTesting(); }
};

TEST_F(ScenarioWindowsTest, AWindowReplacedWithinAStepIsHiddenAndTheNewOneShown) {
    // Every window of the test is built in this one place, so a replacement
    // always has the address of the window it replaces.
    std::optional<ui::Window> slot;
    auto open = [&](double x) {
        slot.emplace(Rect(x, 100, 200, 40), ui::kWindowStyleBorderless);
        slot->identifier = "pill";
        slot->orderFront();
    };
    ScenarioRunner runner(json{{"steps",
                                {{{"open", 100}},
                                 {{"moveTo", 150}, {"label", "the same window moves"}},
                                 {{"replace", 300}, {"label", "a new window elsewhere"}},
                                 {{"replace", 300}, {"label", "a new window in the same place"}}}}});
    runner.addStep("open", [&](ScenarioRunner&, const json& step) {
        open(step["open"].get<double>());
        return "open";
    });
    runner.addStep("moveTo", [&](ScenarioRunner&, const json& step) {
        slot->setFrameOrigin({step["moveTo"].get<double>(), 100});
        return "moveTo";
    });
    runner.addStep("replace", [&](ScenarioRunner&, const json& step) {
        slot->orderOut();
        slot.reset();
        open(step["replace"].get<double>());
        return "replace";
    });
    std::ostringstream out;
    runner.run(out);
    EXPECT_EQ(out.str(),
              "[   0.000] start frontmost=none\n"
              "           field: none (no frontmost application)\n"
              "[   0.000] open\n"
              "           field: none (no frontmost application)\n"
              "           quor: window shown pill {100,760,200×40}\n"
              "[   0.000] moveTo  (the same window moves)\n"
              "           field: none (no frontmost application)\n"
              "           quor: window shown pill {150,760,200×40}\n"
              "[   0.000] replace  (a new window elsewhere)\n"
              "           field: none (no frontmost application)\n"
              "           quor: window hidden pill\n"
              "           quor: window shown pill {300,760,200×40}\n"
              "[   0.000] replace  (a new window in the same place)\n"
              "           field: none (no frontmost application)\n"
              "           quor: window hidden pill\n"
              "           quor: window shown pill {300,760,200×40}\n");
}

}  // namespace
}  // namespace quor::platform::sim
