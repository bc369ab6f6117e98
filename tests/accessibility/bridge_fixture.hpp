#pragma once
// A simulated desktop with a bridge of the test's own and the log at DEBUG,
// plus small builders for the applications the bridge's tests describe.

#include "accessibility/accessibility_manager.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/ui/screen.hpp"
#include "support/sim_desktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace quor::accessibility {

using nlohmann::json;
namespace sim = platform::sim;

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

// A focused text field at 100,200 300×20.
inline json focusedField(const std::string& text, json extra = json::object()) {
    json f = {{"kind", "textField"}, {"identifier", "field"}, {"text", text}, {"frame", {100, 200, 300, 20}},
              {"focused", true}};
    for (auto& [k, v] : extra.items()) f[k] = v;
    return f;
}

class BridgeTest : public testing::DesktopTest {
protected:
    BridgeTest() { platform::foundation::UserDefaults::standard().setString("logLevel", "DEBUG"); }
    ~BridgeTest() override { platform::ui::Screen::setScreens({}); }

    // An application brought to the front.
    sim::ApplicationRef frontApp(const json& spec) {
        auto app = addApp(spec);
        desktop->activate(app);
        return app;
    }

    // The program's log lines (the unified log's copy, in order).
    std::vector<std::string> lines() const {
        return const_cast<BridgeTest*>(this)->env.logs().unifiedMessages("Quor");
    }
    std::vector<std::string> linesWith(std::string_view needle) const {
        std::vector<std::string> out;
        for (const auto& l : lines()) {
            if (l.find(needle) != std::string::npos) out.push_back(l);
        }
        return out;
    }
    std::string lineWith(std::string_view needle) const {
        const auto found = linesWith(needle);
        return found.empty() ? std::string() : found.back();
    }

    AccessibilityManager manager;
};

}  // namespace quor::accessibility
