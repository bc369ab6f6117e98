#pragma once
// quor-sim's view of the stack pill and the ambient flow:
//   - the pill's line in the timeline: the layout (capsule or card, with the
//     number of lines a card shows) and the text the pill shows (its
//     placeholder while it thinks);
//   {"setDefault": {"key": value, ...}}   the user changes settings mid-run
//                                         (e.g. early generation switched off)
// The typing monitor and the flow need nothing more: the scenario types,
// pauses and presses Tab or Esc, and their log lines show what they decided.
// Header-only: included by the host's main.cpp alone.

#include "pill/stack_pill_panel.hpp"
#include "pill/stack_pill_view.hpp"
#include "platform/sim/scenario.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/ui/window.hpp"

#include <optional>
#include <string>

namespace quor::sim_host {

inline std::optional<std::string> stackPillText(platform::ui::Window& window) {
    auto* panel = dynamic_cast<pill::StackPillPanel*>(&window);
    if (!panel) return std::nullopt;
    auto* view = dynamic_cast<pill::StackPillView*>(panel->contentView().get());
    if (!view) return std::string("stack pill");
    const bool card = view->currentLayoutMode() == pill::StackPillView::LayoutMode::card;
    std::string line = std::string("stack pill ") + (card ? "card" : "capsule");
    if (card) line += " lines=" + std::to_string(view->lineCount());
    return line + ": " + view->bodyLabel().stringValue();
}

inline void addAmbientSteps(platform::sim::ScenarioRunner& runner) {
    runner.addWindowText(stackPillText);
    runner.addStep("setDefault", [](platform::sim::ScenarioRunner&, const nlohmann::json& step) {
        const auto& values = step.at("setDefault");
        if (!values.is_object()) throw platform::sim::BuildError("setDefault takes an object of settings");
        std::string out = "setDefault";
        for (const auto& [key, value] : values.items()) {
            platform::foundation::UserDefaults::standard().set(key, value);
            out += " " + key + "=" + value.dump();
        }
        return out;
    });
}

}  // namespace quor::sim_host
