// The caret-bounds probe on the simulated desktop: its rows, its table and
// its stability part, and the place of each reading in the file.

#include "diagnostics/caret_bounds_probe.hpp"

#include "probe_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quor::diagnostics {
namespace {

// Resets the shared probe before each test and stops and resets it after, so no run leaks into the
// next test.
class CaretBoundsProbeTest : public ProbeTest {
protected:
    CaretBoundsProbeTest() { CaretBoundsProbe::resetSharedForTesting(); }
    ~CaretBoundsProbeTest() override {
        CaretBoundsProbe::shared().stop();
        CaretBoundsProbe::resetSharedForTesting();
    }
    // One full probe run: switch the probe on, start it, press the probe chord with the P key,
    // then read back the probe's log file as messages.
    std::vector<std::string> run() {
        setSwitch(kCaretBoundsProbeKey, true);
        CaretBoundsProbe::shared().start();
        pressHotKey(kKeyCodeP, kProbeChord);
        return fileMessages(CaretBoundsProbe::shared().log());
    }
    // Keeps the lines that start with the given prefix; the tests use it to count table rows and
    // stability rows.
    static std::vector<std::string> rowLines(const std::vector<std::string>& lines, const std::string& start) {
        std::vector<std::string> rows;
        for (const auto& l : lines) {
            if (l.starts_with(start)) rows.push_back(l);
        }
        return rows;
    }
};

TEST_F(CaretBoundsProbeTest, ARunWritesTheBannerHeaderEveryMethodAndTheTable) {
    addEditor("Hello world", 5);
    const auto lines = run();
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[0], std::string(64, '='));
    EXPECT_EQ(lines[1], "Caret bounds probe started. Trigger: ⌃⌥⌘P in target field.");
    EXPECT_EQ(lines[2], "Log: ~/Library/Logs/Quor/caret-probe.log");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], std::string(64, '#'));
    EXPECT_EQ(lines[6], "PROBE RUN  app=com.example.editor  pid=700  mouse=(0,900)");
    EXPECT_TRUE(contains(lines, "[trial 1] systemwide focused element: ok"));
    EXPECT_TRUE(contains(lines, "  [app-pid] role=AXTextArea subrole=- id=body nChars=11 value=\"Hello world\""));
    EXPECT_TRUE(contains(lines, "[trial 3/app-pid] selectedRange={5,0}"));
    // With the caret at 5, method m3 reads the one character before it, the range {4,1}.
    const auto m3 = rowLines(lines, "  [t2/systemwide] m3 range={4,1} status=ok bounds=(");
    EXPECT_EQ(m3.size(), 1u);
    EXPECT_TRUE(contains(lines, "trial  source       method  range                              status                 "
                                "bounds                                  plausible"));
    // Twenty rows in the table (5 trials × 2 sources × 4 methods), eight groups.
    EXPECT_EQ(rowLines(lines, "  app-pid/m").size() + rowLines(lines, "  systemwide/m").size(), 8u);
    // The stability line for app-pid/m2 shows five plausible trials out of five, followed by the
    // spread of x.
    EXPECT_TRUE(anyStartsWith(lines, "  app-pid/m2: 5/5  x∈["));
}

TEST_F(CaretBoundsProbeTest, ACaretAtTheStartSkipsTheCharacterBeforeIt) {
    addEditor("Hello world", 0);
    const auto lines = run();
    // With the caret at 0 there is no character before it, so m3 is skipped and counted as not
    // plausible.
    EXPECT_TRUE(contains(lines, "  [t1/app-pid] m3 range=n/a (caret at 0 or no range) status=skipped bounds=- plausible=no"));
}

TEST_F(CaretBoundsProbeTest, WithoutASelectedRangeOnlyTheLineMethodIsTried) {
    auto app = addEditor("Hello world", 3);
    app->quirks.noSelectedRange = true;
    const auto lines = run();
    EXPECT_TRUE(contains(lines, "[trial 1/systemwide] selectedRange=nil"));
    // Methods m1 and m2 need the selected range and report no-selected-range, while m4 still runs
    // because it works from the line.
    EXPECT_TRUE(contains(lines, "  [t1/systemwide] m1 range=n/a status=no-selected-range bounds=- plausible=no"));
    EXPECT_TRUE(contains(lines, "  [t1/systemwide] m2 range=n/a status=no-selected-range bounds=- plausible=no"));
    EXPECT_TRUE(anyStartsWith(lines, "  [t1/systemwide] m4 "));
}

TEST_F(CaretBoundsProbeTest, WithNoFocusedElementAnywhereTheTableHasTenEmptyRows) {
    auto app = addApp({{"name", "Viewer"}, {"bundleId", "com.example.viewer"}, {"pid", 710},
                       {"windows", {{{"title", "Picture"}, {"frame", {0, 0, 400, 300}}}}}});
    desktop->activate(app);
    settle();
    const auto lines = run();
    // A missing element yields only method 0, giving one table row per trial and source: 5 trials
    // × 2 sources = 10.
    EXPECT_EQ(rowLines(lines, "1      systemwide   0       -").size(), 1u);
    std::size_t tableRows = 0;
    for (const auto& l : lines) {
        if (l.find(" no-element ") != std::string::npos) ++tableRows;
    }
    EXPECT_EQ(tableRows, 10u);
    const auto stability = std::find(lines.begin(), lines.end(),
                                     "──── STABILITY (plausible-count / 5, and rect range across plausible trials) ────");
    ASSERT_NE(stability, lines.end());
    ASSERT_GE(lines.end() - stability, 3);
    // The stability part then lists each source's m0 with no plausible trial and no rectangle
    // range.
    EXPECT_EQ(stability[1], "  app-pid/m0: 0/5  -");
    EXPECT_EQ(stability[2], "  systemwide/m0: 0/5  -");
}

TEST_F(CaretBoundsProbeTest, ThePreviewShowsFortyCharactersWithLineFeedsWrittenOut) {
    // The preview holds 40 characters of the escaped text: "line one" with the written-out \n
    // makes 10, and 30 more follow.
    addEditor("line one\nline two is a little longer than forty characters", 2);
    const auto lines = run();
    EXPECT_TRUE(contains(lines, "  [app-pid] role=AXTextArea subrole=- id=body nChars=58 "
                                "value=\"line one\\nline two is a little longer th\""));
}

TEST(CaretBoundsSummary, PadsItsTextColumnsByBytes) {
    // The Row fields are trial, source, method, range, status, rectangle and plausible, in the
    // order the table prints them.
    CaretBoundsProbe::Row row{1, "app-pid", 4, "line=0 → {0,11}", "ok", Rect(1, 2, 3, 4), true};
    const auto lines = CaretBoundsProbe::summaryLines("com.example.editor", {row});
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "──── SUMMARY: com.example.editor ────");
    // "→" is three bytes: the range column gets two blanks fewer.
    EXPECT_EQ(lines[3], "1      app-pid      4       line=0 → {0,11}                  ok                     "
                        "x=1.0     y=2.0     w=3.0    h=4.0      yes");
}

// An absent rectangle is not plausible. A present one needs finite values, a height above 0 and up
// to 200, and a width from 0 up to 2000, while a negative position is accepted.
TEST(CaretPlausibility, JudgesSizeAndFinitenessButNotPosition) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::optional<Rect> rect;
        bool plausible;
    } cases[] = {
        {"absent", std::nullopt, false},
        {"height 200", Rect(0, 0, 2, 200), true},
        {"height 0", Rect(0, 0, 2, 0), false},
        {"height just above 200", Rect(0, 0, 2, 200.01), false},
        {"width 2000", Rect(0, 0, 2000, 10), true},
        {"width just above 2000", Rect(0, 0, 2000.01, 10), false},
        {"width 0", Rect(0, 0, 0, 10), true},
        {"negative width", Rect(0, 0, -1, 10), false},
        {"negative x and y", Rect(-50, -20, 2, 16), true},
        {"NaN x", Rect(nan, 0, 2, 16), false},
        {"infinite height", Rect(0, 0, 2, std::numeric_limits<double>::infinity()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isPlausible(c.rect), c.plausible);
    }
}

}  // namespace
}  // namespace quor::diagnostics
