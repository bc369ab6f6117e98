#include "platform/sim/scenario.hpp"

#include "platform/events/events.hpp"
#include "platform/foundation/log_sinks.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/pasteboard/pasteboard.hpp"
#include "platform/sim/tree_builder.hpp"
#include "platform/sim/us_keyboard.hpp"
#include "platform/display/screen.hpp"

#include <cstdio>
#include <sstream>

namespace quor::platform::sim {
using nlohmann::json;
namespace text = foundation::text;

namespace {

struct Modifier {
    events::EventFlags flag;
    std::uint16_t keyCode;
};

std::optional<Modifier> modifierNamed(const std::string& name) {
    namespace kc = events::keycode;
    if (name == "cmd" || name == "command") return Modifier{events::kEventFlagMaskCommand, kc::command};
    if (name == "rcmd") return Modifier{events::kEventFlagMaskCommand, kc::rightCommand};
    if (name == "shift") return Modifier{events::kEventFlagMaskShift, kc::shift};
    if (name == "ctrl" || name == "control") return Modifier{events::kEventFlagMaskControl, kc::control};
    if (name == "rctrl") return Modifier{events::kEventFlagMaskControl, kc::rightControl};
    if (name == "opt" || name == "option" || name == "alt") return Modifier{events::kEventFlagMaskAlternate, kc::option};
    if (name == "fn") return Modifier{events::kEventFlagMaskSecondaryFn, kc::function};
    return std::nullopt;
}

std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default: out += c;
        }
    }
    return out;
}

Rect rectOf(const json& j) {
    return Rect(j.at(0).get<double>(), j.at(1).get<double>(), j.at(2).get<double>(), j.at(3).get<double>());
}

std::string stepKind(const json& step) {
    for (const auto& [key, v] : step.items()) {
        if (key != "after" && key != "label" && key != "interval" && key != "cps" && key != "gap") return key;
    }
    throw BuildError("a step without an action: " + step.dump());
}

}  // namespace

KeyChord parseKeyChord(const std::string& chord) {
    namespace kc = events::keycode;
    KeyChord out;
    std::string key;
    std::size_t start = 0;
    while (true) {
        const auto plus = chord.find('+', start);
        std::string part = chord.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (plus == std::string::npos || plus + 1 == chord.size()) {
            key = plus + 1 == chord.size() ? "+" : part;
            if (plus + 1 == chord.size() && !part.empty()) {
                if (auto m = modifierNamed(part)) out.flags |= m->flag;
            }
            break;
        }
        auto m = modifierNamed(part);
        if (!m) throw BuildError("unknown modifier in key chord: " + chord);
        out.flags |= m->flag;
        start = plus + 1;
    }
    static const std::map<std::string, std::uint16_t> named = {
        {"return", kc::returnKey}, {"enter", kc::keypadEnter}, {"tab", kc::tab},
        {"space", kc::space},      {"backspace", kc::deleteKey}, {"delete", kc::deleteKey},
        {"forwardDelete", kc::forwardDelete}, {"esc", kc::escape}, {"escape", kc::escape},
        {"left", kc::leftArrow},   {"right", kc::rightArrow},  {"up", kc::upArrow},
        {"down", kc::downArrow}};
    if (auto it = named.find(key); it != named.end()) {
        out.keyCode = it->second;
        if (key == "return" || key == "enter") out.text = u"\r";
        if (key == "tab") out.text = u"\t";
        if (key == "space") out.text = u" ";
        if (key == "backspace" || key == "delete") out.text = u"\x7f";
        if (key == "esc" || key == "escape") out.text = u"\x1b";
        return out;
    }
    const auto stroke = usKeyStroke(key);
    if (!stroke) throw BuildError("unknown key in key chord: " + chord);
    out.keyCode = stroke->code;
    if (stroke->shift) out.flags |= events::kEventFlagMaskShift;
    out.text = text::toUTF16((out.flags & events::kEventFlagMaskShift) ? usShifted(key) : key);
    return out;
}

ScenarioRunner::ScenarioRunner(json scenario) : scenario_(std::move(scenario)) {}

void ScenarioRunner::addStep(const std::string& kind, StepHandler handler) { handlers_[kind] = std::move(handler); }

void ScenarioRunner::advance(foundation::Duration d) { foundation::mainLoop().advance(d); }

double ScenarioRunner::elapsed() const { return foundation::toSeconds(foundation::clock().uptime() - start_); }

std::string ScenarioRunner::fieldLine() const {
    auto app = desktop_->frontmost();
    if (!app) return "field: none (no frontmost application)";
    auto e = app->focusedElement();
    if (!e) return "field: none in " + app->bundleLabel();
    std::string name = e->role();
    if (const auto id = e->stringAttribute("AXIdentifier"); !id.empty()) {
        name += "#" + id;
    } else if (const auto d = e->stringAttribute("AXDescription"); !d.empty()) {
        name += " \"" + d + "\"";
    }
    std::string line = "field: " + app->bundleLabel() + " " + name;
    if (!e->text) return line;
    if (e->text->secure) return line + " value=<secure>";
    char sel[64];
    std::snprintf(sel, sizeof sel, " selection={%lld,%lld}", static_cast<long long>(e->text->selection.location),
                  static_cast<long long>(e->text->selection.length));
    return line + " value=\"" + escaped(e->text->valueUTF8()) + "\"" + sel;
}

std::string ScenarioRunner::typeText(const json& step) {
    const std::string s = step.at("type").get<std::string>();
    double interval = step.value("interval", 0.1);
    if (step.contains("cps")) interval = 1.0 / step["cps"].get<double>();
    const auto chars = text::characters(s);
    const bool shift = modifiers_ & events::kEventFlagMaskShift;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        desktop_->typeCharacter(shift ? usShifted(chars[i]) : chars[i], modifiers_);
        advance(i + 1 < chars.size() ? foundation::seconds(interval) : foundation::Duration::zero());
    }
    return "type \"" + escaped(s) + "\"";
}

std::string ScenarioRunner::playStep(const json& step) {
    const std::string kind = stepKind(step);
    if (auto it = handlers_.find(kind); it != handlers_.end()) return it->second(*this, step);
    if (kind == "type") return typeText(step);
    if (kind == "pause") {
        advance(foundation::seconds(step["pause"].get<double>()));
        return "pause " + step["pause"].dump();
    }
    if (kind == "key") {
        const std::string chord = step["key"].get<std::string>();
        KeyChord k = parseKeyChord(chord);
        k.flags |= modifiers_;
        // A held Shift changes what a character key types.
        if ((k.flags & events::kEventFlagMaskShift) && k.text.size() == 1 && k.text[0] > 0x20 && k.text[0] < 0x7F) {
            k.text = text::toUTF16(usShifted(text::toUTF8(k.text)));
        }
        desktop_->pressKey(k.keyCode, k.flags, k.text);
        return "key " + chord;
    }
    if (kind == "press" || kind == "release") {
        const std::string name = step[kind].get<std::string>();
        const auto m = modifierNamed(name);
        if (!m) throw BuildError("unknown modifier: " + name);
        if (kind == "press") {
            modifiers_ |= m->flag;
        } else {
            modifiers_ &= ~m->flag;
        }
        desktop_->pressModifier(m->keyCode, kind == "press", modifiers_);
        return kind + " " + name;
    }
    if (kind == "doubleTap") {
        const std::string name = step["doubleTap"].get<std::string>();
        const auto m = modifierNamed(name);
        if (!m) throw BuildError("unknown modifier: " + name);
        const auto gap = foundation::seconds(step.value("gap", 0.15));
        for (int i = 0; i < 2; ++i) {
            desktop_->pressModifier(m->keyCode, true, modifiers_ | m->flag);
            advance(foundation::seconds(0.05));
            desktop_->pressModifier(m->keyCode, false, modifiers_);
            advance(i == 0 ? gap : foundation::Duration::zero());
        }
        return "doubleTap " + name;
    }
    if (kind == "click") {
        const auto& target = step["click"];
        Point p;
        if (target.is_string()) {
            ElementRef e;
            for (const auto& app : desktop_->applications()) {
                if (!e) e = findByIdentifier(app, target.get<std::string>());
            }
            if (!e || !e->frame) throw BuildError("no element to click with identifier " + target.dump());
            p = {e->frame->midX(), e->frame->midY()};
        } else {
            p = {target.at(0).get<double>(), target.at(1).get<double>()};
        }
        desktop_->click(p);
        char buf[64];
        std::snprintf(buf, sizeof buf, "click {%g,%g}", p.x, p.y);
        return buf;
    }
    if (kind == "activate") {
        const std::string bundle = step["activate"].get<std::string>();
        auto app = desktop_->applicationWithBundleIdentifier(bundle);
        if (!app) throw BuildError("no application " + bundle);
        desktop_->activate(app);
        return "activate " + bundle;
    }
    if (kind == "pasteboard") {
        auto& pb = pasteboard::Pasteboard::general();
        pb.clearContents();
        pb.setStringForType(step["pasteboard"].get<std::string>(), pasteboard::kPasteboardTypeString);
        return "pasteboard \"" + escaped(step["pasteboard"].get<std::string>()) + "\"";
    }
    if (kind == "trust") {
        desktop_->setTrusted(step["trust"].get<bool>());
        return std::string("trust ") + (step["trust"].get<bool>() ? "granted" : "revoked");
    }
    if (kind == "move") {
        const Point p{step["move"].at(0).get<double>(), step["move"].at(1).get<double>()};
        desktop_->moveMouse(p);
        char buf[64];
        std::snprintf(buf, sizeof buf, "move {%g,%g}", p.x, p.y);
        return buf;
    }
    if (kind == "tapsDisabled") {
        const std::string reason = step["tapsDisabled"].get<std::string>();
        if (reason != "timeout" && reason != "userInput") throw BuildError("taps are disabled by timeout or userInput");
        events::injectAllTapsDisabled(reason == "timeout" ? events::EventType::tapDisabledByTimeout
                                                          : events::EventType::tapDisabledByUserInput);
        return "taps disabled by " + reason;
    }
    throw BuildError("unknown step: " + kind);
}

void ScenarioRunner::run(std::ostream& out) {
    if (!foundation::mainLoop().isManual()) throw BuildError("a scenario runs on a manual clock");
    const json& s = scenario_;
    if (s.contains("screens")) {
        std::vector<display::Screen> screens;
        for (const auto& j : s["screens"]) {
            display::Screen screen;
            screen.frame = rectOf(j.at("frame"));
            screen.visibleFrame = j.contains("visibleFrame") ? rectOf(j["visibleFrame"]) : screen.frame;
            screens.push_back(screen);
        }
        display::Screen::setScreens(std::move(screens));
    }
    desktop_ = Desktop::install();
    desktop_->setTrusted(s.value("trusted", true));
    const json defaults = s.value("defaults", json::object());
    for (const auto& [key, value] : defaults.items()) {
        foundation::UserDefaults::standard().set(key, value);
    }
    if (s.contains("pasteboard")) {
        pasteboard::Pasteboard::general().setStringForType(s["pasteboard"].get<std::string>(),
                                                           pasteboard::kPasteboardTypeString);
    }
    if (s.contains("focusSwitchBlackout")) {
        desktop_->setFocusSwitchBlackout(foundation::seconds(s["focusSwitchBlackout"].get<double>()));
    }
    for (const auto& app : s.value("applications", json::array())) buildApplication(*desktop_, app);
    if (s.contains("mouse")) events::warpMouseCursorPosition({s["mouse"].at(0).get<double>(), s["mouse"].at(1).get<double>()});

    std::vector<std::string> desktopLines;
    workspace::Workspace::shared().onRequest = [&desktopLines](const workspace::Workspace::Request& r) {
        std::string line = "desktop: " + r.kind + " " + r.target;
        for (const auto& a : r.arguments) line += " " + a;
        desktopLines.push_back(line);
    };

    foundation::LogCapture capture;
    std::size_t seenRecords = 0, seenConsole = 0;
    std::int64_t seenChangeCount = pasteboard::Pasteboard::general().changeCount();
    start_ = foundation::clock().uptime();
    if (s.contains("frontmost")) {
        auto app = desktop_->applicationWithBundleIdentifier(s["frontmost"].get<std::string>());
        if (!app) throw BuildError("no application " + s["frontmost"].dump());
        desktop_->activate(app);
    }
    if (onStart) onStart(*this);
    advance(foundation::Duration::zero());

    auto block = [&](double at, const std::string& what) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%8.3f] ", at);
        out << stamp << what << "\n";
        out << "           " << fieldLine() << "\n";
        auto& pb = pasteboard::Pasteboard::general();
        if (pb.changeCount() != seenChangeCount) {
            seenChangeCount = pb.changeCount();
            const auto str = pb.stringForType(pasteboard::kPasteboardTypeString);
            out << "           pasteboard: ";
            if (str) {
                out << '"' << escaped(*str) << '"';
            } else {
                out << "no text";
            }
            out << " change=" << seenChangeCount << "\n";
        }
        for (const auto& line : desktopLines) out << "           " << line << "\n";
        desktopLines.clear();
        const auto records = capture.unifiedRecords();
        for (; seenRecords < records.size(); ++seenRecords) {
            const auto& r = records[seenRecords];
            out << "           log: " << r.category << " " << foundation::logTypeName(r.type) << " " << r.message
                << "\n";
        }
        const auto console = capture.consoleLines();
        for (; seenConsole < console.size(); ++seenConsole) out << "           console: " << console[seenConsole] << "\n";
    };

    auto front = desktop_->frontmost();
    block(0, "start frontmost=" + (front ? front->bundleLabel() : std::string("none")));
    for (const auto& step : s.value("steps", json::array())) {
        if (step.contains("after")) advance(foundation::seconds(step["after"].get<double>()));
        const double at = elapsed();
        std::string what = playStep(step);
        if (step.contains("label")) what += "  (" + step["label"].get<std::string>() + ")";
        advance(foundation::Duration::zero());
        block(at, what);
    }
    workspace::Workspace::shared().onRequest = nullptr;
}

}  // namespace quor::platform::sim
