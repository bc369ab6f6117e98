#pragma once
// The typing monitor on a simulated desktop: the log at DEBUG, the owner's
// callbacks recorded, and the applications the tests type into (Mail's
// compose window, Chrome, Outlook, VS Code, Terminal). Keys reach the monitor
// as the user's keys do, through the desktop and its listen-only tap.

#include "accessibility/accessibility_manager.hpp"
#include "accessibility/pasteboard_primitives.hpp"
#include "ambient/ambient_trigger_controller.hpp"
#include "platform/display/screen.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/pasteboard/pasteboard.hpp"
#include "support/sim_desktop.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quor::ambient {

using nlohmann::json;
namespace sim = platform::sim;
namespace events = platform::events;
namespace fnd = platform::foundation;
using fnd::seconds;

inline constexpr const char* kMail = "com.apple.mail";
inline constexpr const char* kChrome = "com.google.Chrome";
inline constexpr const char* kOutlook = "com.microsoft.Outlook";
inline constexpr const char* kVSCode = "com.microsoft.VSCode";
inline constexpr const char* kTerminal = "com.apple.Terminal";

// An application with one window (accessibility frame 100,100 800×600).
inline json appSpec(const std::string& bundle, int pid, json children, json extra = json::object()) {
    json spec = {{"name", bundle},
                 {"bundleId", bundle},
                 {"pid", pid},
                 {"windows", json::array({{{"title", bundle}, {"frame", {100, 100, 800, 600}},
                                           {"children", std::move(children)}}})}};
    for (auto& [k, v] : extra.items()) spec[k] = v;
    return spec;
}

class AmbientTest : public testing::DesktopTest {
protected:
    AmbientTest() { fnd::UserDefaults::standard().setString("logLevel", "DEBUG"); }
    ~AmbientTest() override {
        controller.reset();
        accessibility::AccessibilityManager::shared().isPerformingAppleScriptPaste = false;
        platform::display::Screen::setScreens({});
    }

    // A new monitor (it reads its settings now) with the recording callbacks.
    AmbientTriggerController& makeMonitor() {
        controller = std::make_unique<AmbientTriggerController>();
        auto& c = *controller;
        c.onTrigger = [this](const engines::RewriteScope& scope, const AmbientTriggerController::TimingRef& timing) {
            triggers.push_back({scope, timing});
        };
        c.onEarlyFire = [this](const std::string& segment, const std::string& trigger,
                               const AmbientTriggerController::TimingRef&) { earlyFires.push_back({segment, trigger}); };
        c.onBurstReset = [this] { ++burstResets; };
        c.isPanelVisible = [this] { return panelVisible; };
        c.isGwtEnabled = [this] { return gwt; };
        c.isVelocityTriggerEnabled = [this] { return velocity; };
        c.isTerminalEditorBundle = [](const std::string& bundle) {
            static const std::set<std::string> editors = {kTerminal, kVSCode, "com.apple.dt.Xcode"};
            return editors.contains(bundle);
        };
        return c;
    }
    // A monitor, started.
    AmbientTriggerController& startMonitor() {
        auto& c = makeMonitor();
        EXPECT_TRUE(c.start());
        settle();
        return c;
    }

    // Mail's compose window in front, its body focused, holding `body`.
    sim::ApplicationRef mail(const std::string& body = "", int pid = 501) {
        return front(appSpec(kMail, pid, {{{"template", "mailCompose"}, {"body", body}}}));
    }
    sim::ApplicationRef front(const json& spec) {
        auto app = addApp(spec);
        desktop->activate(app);
        settle();
        return app;
    }

    // Types each character, `gap` apart; the last one is delivered, and no
    // time passes after it.
    void type(std::string_view text, fnd::Duration gap = seconds(0.1)) {
        const auto characters = fnd::text::characters(text);
        for (std::size_t i = 0; i < characters.size(); ++i) {
            if (i > 0) env.advance(gap);
            desktop->typeCharacter(characters[i]);
            settle();
        }
    }
    void press(std::uint16_t key, events::EventFlags flags = 0, std::u16string unicode = u"") {
        desktop->pressKey(key, flags, std::move(unicode));
        settle();
    }
    void advanceMs(std::int64_t ms) { env.advance(std::chrono::milliseconds(ms)); }

    std::vector<std::string> lines() { return env.logs().unifiedMessages("Quor"); }
    std::vector<std::string> linesWith(std::string_view needle) {
        return env.logs().unifiedMessagesContaining(needle);
    }
    std::string lastLineWith(std::string_view needle) {
        const auto found = linesWith(needle);
        return found.empty() ? std::string() : found.back();
    }

    struct Trigger {
        engines::RewriteScope scope;
        AmbientTriggerController::TimingRef timing;
    };
    std::unique_ptr<AmbientTriggerController> controller;
    std::vector<Trigger> triggers;
    std::vector<std::pair<std::string, std::string>> earlyFires;  // segment, trigger
    int burstResets = 0;
    bool panelVisible = false;
    bool gwt = false;
    bool velocity = false;
};

}  // namespace quor::ambient
