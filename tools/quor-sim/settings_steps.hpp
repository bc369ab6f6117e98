#pragma once
// quor-sim's view of the settings drop-down panel:
//   - the panel's line in the timeline: its page, then every text it shows,
//     " | " between them (the switches as "Pause: Active|Paused" and
//     "Start at login: on|off")
//   {"settings": "gear"}        clicks a control of the open panel where a user
//                               would, through the desktop: "gear", "back",
//                               "launchAtLogin", "active" (the pause switch's
//                               left half), or a button's title ("Sign out",
//                               "Check for updates", "Quit Quor", ...)
//   {"settings": "pause=Paused for 5 hours"}
//                               clicks the pause switch's right half and picks
//                               that item of the menu it opens ("pause" alone:
//                               the menu is dismissed); the step lists what was
//                               offered
// Header-only: included by the host's main.cpp alone.

#include "account/glass_controls.hpp"
#include "account/settings_window.hpp"
#include "platform/display/screen.hpp"
#include "platform/sim/scenario.hpp"
#include "platform/ui/menu.hpp"
#include "platform/ui/window.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor::sim_host {

namespace settings_detail {

namespace ui = platform::ui;

inline std::shared_ptr<account::SettingsWindowController> openPanel() {
    for (ui::Window* window : ui::Window::visibleWindows()) {
        if (!dynamic_cast<account::NotchPanelWindow*>(window)) continue;
        if (auto controller = std::dynamic_pointer_cast<account::SettingsWindowController>(window->delegate.lock())) {
            return controller;
        }
    }
    return nullptr;
}

inline void collect(ui::View& view, std::vector<std::string>& out) {
    if (view.isHidden()) return;
    if (auto* pill = dynamic_cast<account::PauseTogglePill*>(&view)) {
        out.push_back(std::string("Pause: ") + (pill->paused() ? "Paused" : "Active"));
        return;
    }
    if (auto* toggle = dynamic_cast<account::QuorToggle*>(&view)) {
        out.push_back(std::string("Start at login: ") + (toggle->isOn() ? "on" : "off"));
        return;
    }
    if (auto* field = dynamic_cast<ui::TextField*>(&view)) {
        if (!field->stringValue().empty()) out.push_back(field->stringValue());
    }
    if (auto* button = dynamic_cast<ui::Button*>(&view)) out.push_back(button->title);
    for (const auto& sub : view.subviews()) collect(*sub, out);
}

inline ui::View* findView(ui::View& root, const std::function<bool(ui::View&)>& match) {
    if (match(root)) return &root;
    for (const auto& sub : root.subviews()) {
        if (auto* hit = findView(*sub, match)) return hit;
    }
    return nullptr;
}

// The control a step names, in the open panel.
inline ui::View* control(account::SettingsWindowController& panel, const std::string& name, ui::Point& unit) {
    auto& root = *panel.content().view();
    unit = {0.5, 0.5};
    if (name == "gear" || name == "back") {
        return findView(root, [](ui::View& v) { return dynamic_cast<account::PanelIconButton*>(&v) != nullptr; });
    }
    if (name == "launchAtLogin") return panel.content().launchToggle();
    if (name == "active" || name == "pause") {
        unit = {name == "active" ? 0.25 : 0.75, 0.5};
        return panel.content().pausePill();
    }
    return findView(root, [&](ui::View& v) {
        if (auto* b = dynamic_cast<account::GlassButton*>(&v)) return b->titleLabel().stringValue() == name;
        if (auto* b = dynamic_cast<ui::Button*>(&v)) return b->title == name;
        return false;
    });
}

// The screen point (global display coordinates) at a unit point of the view.
inline platform::foundation::Point screenPoint(ui::Window& window, ui::View& view, ui::Point unit) {
    window.layoutIfNeeded();
    const ui::Rect b = view.bounds();
    const ui::Point inWindow = view.convertPointToView({b.width() * unit.x, b.height() * unit.y}, nullptr);
    const ui::Rect frame = window.frame();
    return platform::display::flipToAccessibility(ui::Point{frame.minX() + inWindow.x, frame.minY() + inWindow.y});
}

}  // namespace settings_detail

inline std::optional<std::string> settingsPanelText(platform::ui::Window& window) {
    if (!dynamic_cast<account::NotchPanelWindow*>(&window)) return std::nullopt;
    auto controller = std::dynamic_pointer_cast<account::SettingsWindowController>(window.delegate.lock());
    if (!controller) return std::nullopt;
    auto& content = controller->content();
    const char* page = content.showingSettings() ? "settings" : content.lastBuiltSignedIn().value_or(false) ? "main"
                                                                                                            : "signed out";
    std::vector<std::string> texts;
    settings_detail::collect(*content.view(), texts);
    std::string line = std::string("Settings panel (") + page + ")";
    for (const auto& t : texts) line += " | " + t;
    return line;
}

inline void addSettingsSteps(platform::sim::ScenarioRunner& runner) {
    using nlohmann::json;
    runner.addWindowText(settingsPanelText);
    runner.addStep("settings", [](platform::sim::ScenarioRunner& r, const json& step) {
        namespace ui = platform::ui;
        const std::string word = step.at("settings").get<std::string>();
        const auto equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const std::optional<std::string> choice =
            equals == std::string::npos ? std::nullopt : std::optional(word.substr(equals + 1));
        auto panel = settings_detail::openPanel();
        if (!panel) throw platform::sim::BuildError("the settings panel is not open");
        ui::Point unit;
        ui::View* target = settings_detail::control(*panel, name, unit);
        if (!target) throw platform::sim::BuildError("the settings panel shows no " + name);
        const auto at = settings_detail::screenPoint(panel->window(), *target, unit);

        std::string offered;
        if (name == "pause") {
            ui::Menu::setChooser([&offered, choice](ui::Menu& menu) {
                for (const auto& item : menu.items()) offered += (offered.empty() ? "" : ", ") + item->title;
                if (choice) menu.chooseItemWithTitle(*choice);
                else menu.cancelTracking();
            });
        }
        r.desktop().click(at);
        r.advance(platform::foundation::seconds(0.3));
        if (name == "pause") ui::Menu::setChooser({});
        std::string line = "settings " + name;
        if (name == "pause") line += " menu=[" + offered + "] chose=" + choice.value_or("nothing");
        return line;
    });
}

}  // namespace quor::sim_host
