/*
 * Shared setup for the diagnostic probe tests. It marks the running application as com.quor.app,
 * so a probe can tell when Quor itself is in front. Helpers add an editor at pid 700 with a
 * focused text area and activate it, press a key chord and let the desktop settle, then read a
 * probe's log file back without its time stamps. A test sets a probe's switch before the probe
 * exists, presses the hot key, advances the clock and then reads the file.
 */
#pragma once
// A simulated desktop for the diagnostic probes: an editor application with a
// focused text area, the probes' settings, the hot keys, and the lines a
// probe wrote to its file (without their time stamps).

#include "diagnostics/probe_log.hpp"
#include "platform/events/event.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/workspace/workspace.hpp"
#include "support/sim_desktop.hpp"

#include <fstream>
#include <string>
#include <vector>

namespace quor::diagnostics {

namespace ev = platform::events;
// The probes' chord is Control, Option and Command. The pattern tests show that adding Shift or
// dropping Option stops a run, while Caps Lock does not.
inline constexpr ev::EventFlags kProbeChord =
    ev::kEventFlagMaskControl | ev::kEventFlagMaskAlternate | ev::kEventFlagMaskCommand;

class ProbeTest : public testing::DesktopTest {
protected:
    // ProbePatternTest makes this application frontmost to get each probe's "Quor is frontmost"
    // warning.
    ProbeTest() { platform::workspace::Workspace::shared().setCurrentApplicationBundleIdentifier("com.quor.app"); }

    static void setSwitch(const std::string& key, bool on) { platform::foundation::UserDefaults::standard().set(key, on); }

    // The selection has length 0, so the caret sits at selectionStart. The text area's frame
    // 120,140,600,300 reappears in the manual probe's snapshot lines.
    platform::sim::ApplicationRef addEditor(const std::string& text, int selectionStart, const std::string& bundle = "com.example.editor") {
        auto app = addApp({{"name", "Editor"},
                           {"bundleId", bundle},
                           {"pid", 700},
                           {"windows",
                            {{{"title", "Draft"},
                              {"frame", {100, 100, 800, 600}},
                              {"children",
                               {{{"kind", "textArea"},
                                 {"identifier", "body"},
                                 {"text", text},
                                 {"selection", {selectionStart, 0}},
                                 {"frame", {120, 140, 600, 300}},
                                 {"focused", true}}}}}}}});
        desktop->activate(app);
        settle();
        return app;
    }

    void pressHotKey(std::uint16_t keyCode, ev::EventFlags flags) {
        desktop->pressKey(keyCode, flags);
        settle();
    }

    // The file's lines with "[time] " cut off.
    static std::vector<std::string> fileMessages(ProbeLog& log) {
        log.drain();
        std::vector<std::string> lines;
        std::ifstream in(log.fileURL());
        for (std::string line; std::getline(in, line);) {
            // The cut is at the first "] ", which is the real stamp's end, so "] " later in a
            // logged value is kept. A line without "] " is kept whole.
            const auto end = line.find("] ");
            lines.push_back(end == std::string::npos ? line : line.substr(end + 2));
        }
        return lines;
    }
    // An exact line match, whereas anyStartsWith only needs the prefix.
    static bool contains(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static bool anyStartsWith(const std::vector<std::string>& lines, const std::string& start) {
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(start); });
    }
};

}  // namespace quor::diagnostics
