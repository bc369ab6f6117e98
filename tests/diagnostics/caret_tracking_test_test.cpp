// The caret-tracking test: which activations it tests, and the three
// measurements around setting AXEnhancedUserInterface.

#include "diagnostics/caret_tracking_test.hpp"

#include "platform/foundation/process_info.hpp"
#include "probe_fixture.hpp"

#include <gtest/gtest.h>

namespace quor::diagnostics {
namespace {
using platform::foundation::milliseconds;

// Resets the shared controller before each test and stops and resets it after; lines reads back
// its log file as messages.
class CaretTrackingTest : public ProbeTest {
protected:
    CaretTrackingTest() { EnhancedUITestController::resetSharedForTesting(); }
    ~CaretTrackingTest() override {
        controller().stop();
        EnhancedUITestController::resetSharedForTesting();
    }
    static EnhancedUITestController& controller() { return EnhancedUITestController::shared(); }
    std::vector<std::string> lines() { return fileMessages(controller().log()); }
    // Builds a target app with one window holding a focused five-character text area, with the
    // caret at its end.
    platform::sim::ApplicationRef addTarget(const std::string& bundle, int pid) {
        return addApp({{"name", bundle}, {"bundleId", bundle}, {"pid", pid},
                       {"windows", {{{"title", "W"}, {"frame", {0, 0, 800, 600}},
                                     {"children", {{{"kind", "textArea"}, {"text", "hello"}, {"selection", {5, 0}},
                                                    {"frame", {10, 10, 300, 100}}, {"focused", true}}}}}}}});
    }
    // Counts the lines that open a test, one per tested process.
    long startLines(const std::vector<std::string>& all) {
        return std::count_if(all.begin(), all.end(), [](const auto& l) { return l.starts_with("Starting EnhancedUI test"); });
    }
};

TEST_F(CaretTrackingTest, SwitchedOffItWritesNothing) {
    auto chrome = addTarget("com.google.Chrome", 750);
    desktop->activate(chrome);
    controller().start();
    env.advance(std::chrono::seconds(2));
    // Without the switch, starting and two seconds of activity write nothing to the log.
    EXPECT_TRUE(lines().empty());
}

TEST_F(CaretTrackingTest, ATargetInFrontIsTestedAtStartAndEachProcessOnce) {
    setSwitch(kTestEnhancedUIKey, true);
    auto chrome = addTarget("com.google.Chrome", 750);
    auto notes = addTarget("com.example.notes", 751);
    desktop->activate(chrome);
    settle();
    controller().start();
    auto all = lines();
    ASSERT_GE(all.size(), 2u);
    // The start line lists the target bundle ids in alphabetical order, and the app already in
    // front is tested at once.
    EXPECT_EQ(all[0], "EnhancedUITestController started. Targets: com.brave.Browser, com.google.Chrome, "
                      "com.hnc.Discord, com.microsoft.edgemac, com.tinyspeck.slackmacgap, notion.id");
    EXPECT_EQ(all[1], "Starting EnhancedUI test for com.google.Chrome (pid 750)");

    // Switching away and back to the same process does not test it again.
    desktop->activate(notes);
    settle();
    desktop->activate(chrome);
    env.advance(std::chrono::seconds(2));
    EXPECT_EQ(startLines(lines()), 1);

    // Relaunched: a new process is tested again.
    desktop->removeApplication(chrome);
    auto relaunched = addTarget("com.google.Chrome", 752);
    desktop->activate(relaunched);
    env.advance(std::chrono::seconds(2));
    all = lines();
    EXPECT_EQ(startLines(all), 2);
    EXPECT_TRUE(contains(all, "Starting EnhancedUI test for com.google.Chrome (pid 752)"));
}

TEST_F(CaretTrackingTest, ATreeShownOnlyAfterTheFlagMeasuresNilThenRectangles) {
    setSwitch(kTestEnhancedUIKey, true);
    // A fixed processor count and memory size make the before-set system line exact.
    platform::foundation::ProcessInfo::shared().setProcessorCountOverride(8);
    platform::foundation::ProcessInfo::shared().setPhysicalMemoryOverride(17179869184);
    auto slack = addTarget("com.tinyspeck.slackmacgap", 760);
    // The app exposes its text tree only once AXEnhancedUserInterface is set, so the before
    // reading finds nothing.
    slack->quirks.treeNeedsEnhancedUserInterface = true;
    controller().start();
    desktop->activate(slack);
    // At 400 ms the 500 ms measurement has not been taken yet; 700 ms later, at 1100 ms, all three
    // have been.
    env.advance(milliseconds(400));
    EXPECT_FALSE(anyStartsWith(lines(), "SYSTEM after-500ms"));
    env.advance(milliseconds(700));
    const auto all = lines();
    EXPECT_TRUE(contains(all, "SYSTEM before-set: cpu=8, mem=17179869184"));
    EXPECT_TRUE(contains(all, "AXEnhancedUserInterface set result: 0 (success)"));
    const auto block = std::find_if(all.begin(), all.end(), [](const auto& l) { return l.starts_with("CARET TEST ("); });
    ASSERT_NE(block, all.end());
    ASSERT_GE(all.end() - block, 5);
    // One message: only its first line carries the time stamp.
    EXPECT_EQ(block[0], "CARET TEST (com.tinyspeck.slackmacgap)");
    EXPECT_EQ(block[1], "  before:       nil");
    // Once the flag is set the tree appears, so both later readings are rectangles.
    EXPECT_TRUE(block[2].starts_with("  after 500ms:  (x=")) << block[2];
    EXPECT_TRUE(block[3].starts_with("  after 1s:     (x=")) << block[3];
    EXPECT_EQ(block[4], "  setResult:    0 (success)");
    EXPECT_FALSE(block[1].starts_with("["));
}

TEST_F(CaretTrackingTest, WithoutASelectedRangeEachMeasurementSaysSo) {
    setSwitch(kTestEnhancedUIKey, true);
    auto discord = addTarget("com.hnc.Discord", 770);
    discord->quirks.noSelectedRange = true;
    controller().start();
    desktop->activate(discord);
    env.advance(std::chrono::seconds(2));
    const auto all = lines();
    // There is one failure line for each of the three measurements: before, after 500 ms and after
    // 1 s.
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const auto& l) { return l.starts_with("measureCaretBounds: kAXSelectedTextRange err="); }),
              3);
}

}  // namespace
}  // namespace quor::diagnostics
