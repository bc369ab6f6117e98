// What every hot-key probe shares: the switch read once, the hot key with its
// modifiers, and the refusals before a run (nothing in front, Quor in front).

#include "diagnostics/caret_bounds_probe.hpp"
#include "diagnostics/gmail_compose_probe.hpp"
#include "diagnostics/manual_ax_probe.hpp"

#include "probe_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quor::diagnostics {
namespace {

// One probe seen through what the pattern needs of it.
struct ProbeKind {
    const char* name;
    const char* key;
    std::uint16_t keyCode;
    // These hooks reach each probe's shared instance, so one table drives all three probes through
    // the same tests.
    std::function<void()> reset;
    std::function<void()> start;
    std::function<void()> stop;
    std::function<ProbeLog&()> log;
    // The line a probe writes when Quor is frontmost. It names that probe's own hot key and, for
    // Gmail, Chrome.
    const char* warnLine;
};

// The table is built once. Its order is caret-bounds on P, manual-ax on M and gmail-compose on G.
const std::vector<ProbeKind>& probeKinds() {
    static const std::vector<ProbeKind> kinds = {
        {"caret-bounds", kCaretBoundsProbeKey, kKeyCodeP, [] { CaretBoundsProbe::resetSharedForTesting(); },
         [] { CaretBoundsProbe::shared().start(); }, [] { CaretBoundsProbe::shared().stop(); },
         []() -> ProbeLog& { return CaretBoundsProbe::shared().log(); },
         "WARN: Quor is frontmost. Switch to target app and press ⌃⌥⌘P again."},
        {"manual-ax", kManualAXProbeKey, kKeyCodeM, [] { ManualAccessibilityProbe::resetSharedForTesting(); },
         [] { ManualAccessibilityProbe::shared().start(); }, [] { ManualAccessibilityProbe::shared().stop(); },
         []() -> ProbeLog& { return ManualAccessibilityProbe::shared().log(); },
         "WARN: Quor is frontmost. Switch to target app and press ⌃⌥⌘M again."},
        {"gmail-compose", kGmailComposeProbeKey, kKeyCodeG, [] { GmailComposeProbe::resetSharedForTesting(); },
         [] { GmailComposeProbe::shared().start(); }, [] { GmailComposeProbe::shared().stop(); },
         []() -> ProbeLog& { return GmailComposeProbe::shared().log(); },
         "WARN: Quor is frontmost. Switch to Chrome and press ⌃⌥⌘G again."},
    };
    return kinds;
}

class ProbePatternTest : public ProbeTest {
protected:
    // All three shared probes are reset, so the next test creates each anew and reads its switch
    // again.
    ~ProbePatternTest() override {
        for (const auto& kind : probeKinds()) kind.reset();
    }
    // The file's lines after start, one key press and the run's pauses.
    std::vector<std::string> pressAndRead(const ProbeKind& kind, ev::EventFlags flags) {
        kind.start();
        pressHotKey(kind.keyCode, flags);
        // Three seconds covers a run's pauses; the manual probe's whole sweep ends within about
        // 2.4 s.
        env.advance(std::chrono::seconds(3));
        kind.stop();
        return fileMessages(kind.log());
    }
    // A run is recognised by its header, with two spaces before "app=".
    static bool ran(const std::vector<std::string>& lines) { return anyStartsWith(lines, "PROBE RUN  app="); }
};

TEST_F(ProbePatternTest, TheSwitchAndTheHotKeyDecideWhetherARunStarts) {
    const struct {
        const char* name;
        bool switchOn;
        ev::EventFlags flags;
        bool runs;
    } cases[] = {
        {"switch off", false, kProbeChord, false},
        {"the hot key", true, kProbeChord, true},
        {"with Shift", true, kProbeChord | ev::kEventFlagMaskShift, false},
        {"with Caps Lock", true, kProbeChord | ev::kEventFlagMaskAlphaShift, true},
        {"without Option", true, ev::kEventFlagMaskControl | ev::kEventFlagMaskCommand, false},
    };
    addEditor("Hello", 2);
    for (const auto& kind : probeKinds()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            kind.reset();
            setSwitch(kind.key, c.switchOn);
            // kind.log() here creates the probe after setSwitch, so the case's switch value is the
            // one the probe reads. Removing the file leaves only this case's lines.
            std::filesystem::remove(kind.log().fileURL());
            const auto lines = pressAndRead(kind, c.flags);
            EXPECT_EQ(ran(lines), c.runs);
            if (!c.switchOn) {
                // Switched off, a probe writes nothing at all, not even a warning.
                EXPECT_TRUE(lines.empty());
            }
        }
    }
}

TEST_F(ProbePatternTest, TheSwitchIsReadOnceWhenTheProbeIsMade) {
    addEditor("Hello", 2);
    for (const auto& kind : probeKinds()) {
        SCOPED_TRACE(kind.name);
        kind.reset();
        setSwitch(kind.key, false);
        // Creating the probe now fixes its switch as off. Turning the switch on afterwards does
        // not start a run.
        kind.log();  // the probe exists now, switched off
        setSwitch(kind.key, true);
        EXPECT_TRUE(pressAndRead(kind, kProbeChord).empty());
    }
}

TEST_F(ProbePatternTest, ARunNeedsAnApplicationInFrontThatIsNotQuor) {
    for (const auto& kind : probeKinds()) {
        SCOPED_TRACE(kind.name);
        kind.reset();
        setSwitch(kind.key, true);
        // No editor was added, so nothing is frontmost and each probe ends with the ABORT line.
        auto lines = pressAndRead(kind, kProbeChord);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "ABORT: no frontmost application");
        EXPECT_FALSE(ran(lines));
    }
    auto& workspace = platform::workspace::Workspace::shared();
    // The current application's bundle identifier is com.quor.app from the fixture, so each probe
    // refuses with its warning line.
    workspace.setFrontmost(workspace.currentApplication());
    for (const auto& kind : probeKinds()) {
        SCOPED_TRACE(kind.name);
        kind.reset();
        std::filesystem::remove(kind.log().fileURL());
        const auto lines = pressAndRead(kind, kProbeChord);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), kind.warnLine);
        EXPECT_FALSE(ran(lines));
    }
}

TEST_F(ProbePatternTest, AValueFromAnotherApplicationStaysOnItsLine) {
    // A probe writes what other applications show; a line break in it must not start a line.
    ProbeLog log("pattern-test", "pattern-test.log");
    // The value holds a line break followed by a complete-looking time-stamped header.
    log.log("  focused: value=\"hi\n[2099-01-01 00:00:00.000] PROBE RUN  app=forged\"");
    // The break is written as the two characters "\n", so the file holds one line. fileMessages
    // cuts only the real stamp, and the header text stays inside the value.
    EXPECT_EQ(fileMessages(log),
              std::vector<std::string>{"  focused: value=\"hi\\n[2099-01-01 00:00:00.000] PROBE RUN  app=forged\""});
}

}  // namespace
}  // namespace quor::diagnostics
