#pragma once
// A simulated host application with one focused text field, a recorder of
// the keys that reach the desktop, and readers of the program's log, for the
// tests of the write-back paths.

#include "accessibility/accessibility_manager.hpp"
#include "accessibility/pasteboard_primitives.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/text.hpp"
#include "platform/pasteboard/pasteboard.hpp"
#include "support/sim_desktop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quor::accessibility::testing {

namespace sim = platform::sim;
namespace fnd = platform::foundation;
namespace ax = platform::ax;

struct RecordedKey {
    std::uint16_t keyCode = 0;
    events::EventFlags flags = 0;
    std::int64_t userData = 0;
    std::string unicode;
    std::int64_t atMs = 0;  // since the recorder started
};

// A host whose accessibility writes, of text and of ranges alike, answer
// success and change nothing.
inline const nlohmann::json kIgnoresAXWrites = {{"ignoresAXTextWrites", true}, {"ignoresAXRangeWrites", true}};

class WriteBackTest : public quor::testing::DesktopTest {
protected:
    ~WriteBackTest() override { events::setOwnWindowRouting({}); }

    // A host with one focused field holding `value` (caret at the end), in front.
    sim::ApplicationRef addHost(const std::string& bundle, const std::string& value, const nlohmann::json& quirks = {},
                                bool multiline = true, int pid = 700) {
        nlohmann::json field = {{"kind", multiline ? "textArea" : "textField"},
                                {"identifier", "field"},
                                {"text", value},
                                {"focused", true}};
        nlohmann::json spec = {{"name", "Host"}, {"bundleId", bundle}, {"pid", pid},
                               {"windows", {{{"children", {field}}}}}};
        if (!quirks.is_null()) spec["quirks"] = quirks;
        auto app = addApp(spec);
        desktop->activate(app);
        settle();
        return app;
    }
    sim::ElementRef fieldOf(const sim::ApplicationRef& app) { return sim::findByIdentifier(app, "field"); }
    std::string fieldText(const sim::ApplicationRef& app) { return fieldOf(app)->text->valueUTF8(); }

    // Records every key-down that passes the session's taps.
    // A second call restarts the times and the list.
    void recordKeys() {
        start_ = fnd::clock().uptime();
        keys.clear();
        if (tap_) return;
        tap_ = events::eventTapCreate(
            events::EventTapLocation::session, events::EventTapPlacement::headInsert,
            events::EventTapOptions::listenOnly, events::eventMaskBit(events::EventType::keyDown),
            [this](events::EventTapProxy, events::EventType, const events::EventRef& e, void*) {
                keys.push_back({e->keyCode(), e->flags,
                                events::eventGetIntegerValueField(e, events::EventField::eventSourceUserData),
                                fnd::text::toUTF8(e->unicode),
                                std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::nanoseconds(e->timestamp) - start_)
                                    .count()});
                return e;
            },
            nullptr);
        ax::runLoopAddSource(events::machPortCreateRunLoopSource(tap_), fnd::kCommonModes);
    }
    // The key codes with Command held, as "cmd+9", and the others as "9".
    std::vector<std::string> chords() const {
        std::vector<std::string> out;
        for (const auto& k : keys)
            out.push_back(std::string(k.flags & events::kEventFlagMaskCommand ? "cmd+" : "") + std::to_string(k.keyCode) + "@" +
                          std::to_string(k.atMs));
        return out;
    }

    static void setClipboard(const std::string& s) {
        auto& pb = pasteboard::Pasteboard::general();
        pb.clearContents();
        pb.setStringForType(s, pasteboard::kPasteboardTypeString);
    }
    static std::string clipboard() {
        return pasteboard::Pasteboard::general().stringForType(pasteboard::kPasteboardTypeString).value_or("<none>");
    }

    // The messages of the log file, without time and level.
    std::vector<std::string> logLines() { return env.logFileMessages(); }
    // The log lines that contain `needle`.
    std::vector<std::string> linesWith(const std::string& needle) {
        std::vector<std::string> out;
        for (const auto& l : logLines())
            if (l.find(needle) != std::string::npos) out.push_back(l);
        return out;
    }
    bool logged(const std::string& needle) { return !linesWith(needle).empty(); }

    void advanceMs(std::int64_t ms) { env.advance(std::chrono::milliseconds(ms)); }

    AccessibilityManager manager;
    std::vector<RecordedKey> keys;

private:
    events::MachPortRef tap_;
    fnd::Duration start_{};
};

}  // namespace quor::accessibility::testing
