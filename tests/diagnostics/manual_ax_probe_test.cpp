// The manual-accessibility probe: its timing sweep with the main thread free
// between snapshots, the refused second trigger, its snapshot lines and its
// verdict.

#include "diagnostics/manual_ax_probe.hpp"

#include "probe_fixture.hpp"

#include <gtest/gtest.h>

namespace quor::diagnostics {
namespace {
using platform::foundation::milliseconds;

class ManualAXProbeTest : public ProbeTest {
protected:
    // The switch is set before probe() first makes the shared instance. A probe reads its switch
    // once, when it is made, so the reset must come first and the start last.
    ManualAXProbeTest() {
        ManualAccessibilityProbe::resetSharedForTesting();
        setSwitch(kManualAXProbeKey, true);
        probe().start();
    }
    // Stopping before the reset leaves no running probe behind for the next test's fresh instance.
    ~ManualAXProbeTest() override {
        probe().stop();
        ManualAccessibilityProbe::resetSharedForTesting();
    }
    static ManualAccessibilityProbe& probe() { return ManualAccessibilityProbe::shared(); }
    std::vector<std::string> lines() { return fileMessages(probe().log()); }
    // Snapshot lines look like "  [t=200ms/app-pid] ...". The label runs from index 3 to the first
    // '/', so this one yields "t=200ms".
    static std::vector<std::string> labels(const std::vector<std::string>& lines) {
        std::vector<std::string> found;
        for (const auto& l : lines) {
            if (l.starts_with("  [") && l.find("/app-pid] ") != std::string::npos) {
                found.push_back(l.substr(3, l.find('/') - 3));
            }
        }
        return found;
    }
};

TEST_F(ManualAXProbeTest, AHiddenTreeOpensAfterTheFlagsAndTheVerdictSaysSo) {
    // Selection start 8 puts the caret at the end of "Hi there".
    auto app = addEditor("Hi there", 8);
    // With this quirk the editor's tree stays hidden until the manual-accessibility flag is set,
    // so the verdict below comes out YES.
    app->quirks.treeNeedsManualAccessibility = true;
    pressHotKey(kKeyCodeM, kProbeChord);
    EXPECT_TRUE(probe().inFlight());

    // The pauses leave the main loop free: by 400 ms only two sweeps are done.
    env.advance(milliseconds(400));
    // By 400 ms only the baseline, t=0 and t=200ms snapshots exist. The later ones wait on pauses
    // that leave the main loop free.
    EXPECT_EQ(labels(lines()), (std::vector<std::string>{"baseline-pre-flag", "t=0", "t=200ms"}));
    // A second trigger meanwhile is refused and nothing of a second run starts.
    pressHotKey(kKeyCodeM, kProbeChord);
    // Two more seconds cover the t=500ms snapshot and all five trials.
    env.advance(std::chrono::seconds(2));
    EXPECT_FALSE(probe().inFlight());

    const auto all = lines();
    EXPECT_EQ(labels(all), (std::vector<std::string>{"baseline-pre-flag", "t=0", "t=200ms", "t=500ms", "trial-1",
                                                     "trial-2", "trial-3", "trial-4", "trial-5"}));
    EXPECT_TRUE(contains(all, "WARN: probe already running, ignoring trigger"));
    // Exactly one run header shows that the refused trigger started nothing.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& l) { return l.starts_with("PROBE RUN"); }), 1);
    EXPECT_TRUE(contains(all, "  [baseline-pre-flag/app-pid] focused=nil role=- sub=- valReadable=no nChars=nil "
                              "range=nil frame=- caretStatus=no-element caret=- val=\"-\""));
    EXPECT_TRUE(contains(all, "set AXManualAccessibility=true → status=success"));
    EXPECT_TRUE(contains(all, "AXManualAccessibility unlocked AX tree? YES"));
    EXPECT_TRUE(contains(all, "    focused ok       : 5/5"));
}

TEST_F(ManualAXProbeTest, AnEmptyFieldCountsItsRangeAsZeroZero) {
    // The text is empty with the caret at 0. The trial line shows the text area's own frame from
    // the fixture, 120,140,600,300.
    addEditor("", 0);
    pressHotKey(kKeyCodeM, kProbeChord);
    env.advance(std::chrono::seconds(2));
    const auto all = lines();
    EXPECT_TRUE(anyStartsWith(all, "  [trial-1/app-pid] focused=ok role=AXTextArea sub=- valReadable=yes nChars=0 "
                                   "range={0,0} (ZERO) frame=x=120.0 y=140.0 w=600.0 h=300.0 caretStatus="));
    // Every trial reads the range as {0,0}. Without the hidden-tree quirk the verdict is NO.
    EXPECT_TRUE(contains(all, "    range non-{0,0}  : 0/5  (zero-zero: 5/5)"));
    EXPECT_TRUE(contains(all, "AXManualAccessibility unlocked AX tree? NO"));
}

TEST_F(ManualAXProbeTest, AnApplicationWithoutBundleIdentifierIsProbedAsNil) {
    // This description has no bundleId, so the header and the summary show the application as
    // <nil>. The pid 720 comes from the description.
    auto app = addApp({{"name", "Tool"}, {"pid", 720}, {"windows", {{{"title", "T"}, {"frame", {0, 0, 100, 100}}}}}});
    desktop->activate(app);
    settle();
    pressHotKey(kKeyCodeM, kProbeChord);
    env.advance(std::chrono::seconds(2));
    const auto all = lines();
    EXPECT_TRUE(anyStartsWith(all, "PROBE RUN  app=<nil>  pid=720  mouse=("));
    EXPECT_TRUE(contains(all, "──── SUMMARY: <nil> ────"));
    EXPECT_TRUE(contains(all, "  - caret pixel bounds post-flag        : no"));
}

TEST(ProbeResultNames, NameSuccessAndUnknownCodes) {
    // Known codes map to names, and any other code is written as "unknown(code)".
    EXPECT_EQ(axErrorDescription(0), "success");
    EXPECT_EQ(axErrorDescription(-25212), "noValue");
    EXPECT_EQ(axErrorDescription(-25299), "unknown(-25299)");
}

}  // namespace
}  // namespace quor::diagnostics
