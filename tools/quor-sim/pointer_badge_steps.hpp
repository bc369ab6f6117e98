#pragma once
// quor-sim's view of the pointer badge:
//   - the tooltip's line in the timeline: its text;
//   {"glyphLog": true}       glyph.log's decisive lines written since the last
//                            such step (transitions, shows and hides,
//                            exclusions and notes), times left out, " | " between them
//   {"reduceMotion": true}   the user's "Reduce motion" setting (or false)
// Header-only: included by the host's main.cpp alone.

#include "platform/sim/scenario.hpp"
#include "platform/ui/controls.hpp"
#include "platform/ui/window.hpp"
#include "platform/workspace/workspace.hpp"
#include "tonepanel/pointer_badge_log.hpp"

#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace quor::sim_host {

inline std::optional<std::string> badgeTooltipText(platform::ui::Window& window) {
    if (window.identifier != "pointer-badge-tooltip" || !window.contentView()) return std::nullopt;
    for (const auto& view : window.contentView()->subviews()) {
        if (auto* label = dynamic_cast<platform::ui::TextField*>(view.get())) return label->stringValue();
    }
    return std::nullopt;
}

inline void addPointerBadgeSteps(platform::sim::ScenarioRunner& runner) {
    runner.addWindowText(badgeTooltipText);
    auto seen = std::make_shared<std::size_t>(0);
    runner.addStep("glyphLog", [seen](platform::sim::ScenarioRunner&, const nlohmann::json&) {
        tonepanel::glyphLogQueue().drain();
        std::ifstream in(tonepanel::glyphLogURL());
        std::string out = "glyphLog";
        std::size_t index = 0;
        for (std::string line; std::getline(in, line); ++index) {
            if (index < *seen) continue;
            const auto end = line.find("] ");
            if (end != std::string::npos) line = line.substr(end + 2);
            for (const char* decisive : {"event=state_transition", "event=window_", "event=exclusion", "bundle="}) {
                if (line.starts_with(decisive)) {
                    out += " | " + line;
                    break;
                }
            }
        }
        *seen = index;
        return out;
    });
    runner.addStep("reduceMotion", [](platform::sim::ScenarioRunner&, const nlohmann::json& step) {
        const bool reduce = step.at("reduceMotion").get<bool>();
        platform::workspace::Workspace::shared().setAccessibilityDisplayShouldReduceMotion(reduce);
        return std::string("reduceMotion ") + (reduce ? "on" : "off");
    });
}

}  // namespace quor::sim_host
