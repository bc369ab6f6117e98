/*
 * Runs a JSON scenario against the simulated desktop on a manual clock. start builds the desktop
 * from the scenario's setup keys, hooks workspace requests, alerts and background work, captures
 * logs and launches the program through the `program` callbacks. play then runs one step at a
 * time, either a handler added with addStep or a built-in step, and writes one block per step.
 * finish quits the program and reports its end. A block always names the focused field; the other
 * lines (pasteboard, logs, console, windows, menu bar, taps) appear only when they changed since
 * the previous block, tracked by counters and remembered lines in the runner.
 */
#include "platform/sim/scenario.hpp"

#include "platform/events/events.hpp"
#include "platform/foundation/json_text.hpp"
#include "platform/foundation/log_sinks.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/pasteboard/pasteboard.hpp"
#include "platform/sim/tree_builder.hpp"
#include "platform/sim/us_keyboard.hpp"
#include "platform/display/screen.hpp"
#include "platform/foundation/background_work.hpp"
#include "platform/foundation/folders.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/sim/screen_picture.hpp"
#include "platform/ui/application.hpp"
#include "platform/ui/menu.hpp"
#include "platform/ui/status_bar.hpp"
#include "platform/ui/window.hpp"
#include "platform/workspace/bundle_locations.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

namespace quor::platform::sim {
using nlohmann::json;
namespace text = foundation::text;

namespace {

// The flag a held modifier adds to events, and the key code of the modifier key itself that
// pressModifier sends.
struct Modifier {
    events::EventFlags flag;
    std::uint16_t keyCode;
};

// Several aliases share one modifier, and the right-hand keys carry the same flag as the left-hand
// ones. An unknown name gives none, which callers turn into a BuildError.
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

// Escapes newline, CR, tab, quote and backslash so that a value fits on one quoted report line;
// every other byte, UTF-8 included, passes through.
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

// Reads the first four numbers of a JSON array in Rect's constructor order; at() throws when the
// array is shorter.
Rect rectOf(const json& j) {
    return Rect(j.at(0).get<double>(), j.at(1).get<double>(), j.at(2).get<double>(), j.at(3).get<double>());
}

// The action is the first key that is not one of the step options. nlohmann::json objects iterate
// in sorted key order, so when a step has two action keys the alphabetically first one wins.
std::string stepKind(const json& step) {
    for (const auto& [key, v] : step.items()) {
        if (key != "after" && key != "label" && key != "interval" && key != "cps" && key != "gap") return key;
    }
    throw BuildError("a step without an action: " + step.dump());
}

// The longest time one step may take on the clock, in seconds: a month, the
// longest span the program's own schedule knows (a paused day, the monthly
// count). Every timer of the program fires on the way, so a longer step would
// keep the run busy for hours, and one to the clock's end would never end.
constexpr std::int64_t kLongestStepSeconds = 31 * 24 * 3600;

// The `seconds` a step asks the clock to move, as a duration; a negative time,
// or one past the longest step, is refused, naming the step's `key` and the
// value it was `given`.
foundation::Duration stepTime(const std::string& key, const json& given, double seconds) {
    // Written as a negated test so that NaN, which fails every comparison, is refused too.
    if (!(seconds >= 0 && seconds <= static_cast<double>(kLongestStepSeconds))) {
        throw BuildError("a step's time is 0 to " + std::to_string(kLongestStepSeconds) + " seconds: \"" + key +
                         "\": " + given.dump());
    }
    return foundation::seconds(seconds);
}

// The memory a scenario's machine has unless it says otherwise, in GiB.
constexpr std::int64_t kDefaultMemoryGB = 16;
// The program's resident memory in every scenario, so that its memory lines
// read the same on every machine.
constexpr std::uint64_t kResidentMemory = std::uint64_t{300} << 20;

// Accepts an object whose "email" is a string or null, or the string "signedOut"; anything else
// stops the build.
void checkAccount(const json& account) {
    const bool signedIn = account.is_object() && account.contains("email") &&
                          (account["email"].is_string() || account["email"].is_null());
    if (!signedIn && account != "signedOut") {
        throw BuildError("an account is {\"email\": ...} or \"signedOut\": " + account.dump());
    }
}

// Expects a value checkAccount accepted. A null email prints as "(no e-mail)".
std::string accountWord(const json& account) {
    if (account == "signedOut") return "signedOut";
    return "signedIn " + (account["email"].is_string() ? account["email"].get<std::string>() : std::string("(no e-mail)"));
}

}  // namespace

// Every part before the last '+' must be a modifier, and the last part is the key. A trailing '+'
// means the plus key: "cmd++" gives cmd on the first pass, then an empty part at the end, so the
// key is "+".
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
                // The part before a trailing '+' adds its flag only if it names a modifier:
                // "shift+" gives "+" with Shift, while "x+" gives "+" alone.
                if (auto m = modifierNamed(part)) out.flags |= m->flag;
            }
            break;
        }
        auto m = modifierNamed(part);
        if (!m) throw BuildError("unknown modifier in key chord: " + chord);
        out.flags |= m->flag;
        start = plus + 1;
    }
    // Named keys carry their own text. Return and keypad enter both type "\r", backspace and
    // delete both type DEL, and the arrows and forwardDelete type nothing.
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
    // Any other key must be a single US-layout stroke. A stroke that needs Shift sets the Shift
    // flag, and with Shift set the text becomes the key's shifted form.
    const auto stroke = usKeyStroke(key);
    if (!stroke) throw BuildError("unknown key in key chord: " + chord);
    out.keyCode = stroke->code;
    if (stroke->shift) out.flags |= events::kEventFlagMaskShift;
    out.text = text::toUTF16((out.flags & events::kEventFlagMaskShift) ? usShifted(key) : key);
    return out;
}

ScenarioRunner::ScenarioRunner(json scenario) : scenario_(std::move(scenario)) {}

// Undoes the global hooks only when start got as far as making the log capture; a runner that was
// never started leaves them as they were.
ScenarioRunner::~ScenarioRunner() {
    if (!capture_) return;
    workspace::Workspace::shared().onRequest = nullptr;
    ui::Alert::setChooser(nullptr);
    foundation::BackgroundWork::shared().setHoldsMainThreadWork(false);
}

// A later handler for the same kind replaces the earlier one. playStep looks at handlers before
// the built-in steps, so a handler can override a built-in kind.
void ScenarioRunner::addStep(const std::string& kind, StepHandler handler) { handlers_[kind] = std::move(handler); }

// Providers are asked in the order they were added, and the first one that returns text wins.
void ScenarioRunner::addWindowText(WindowText provider) { windowTexts_.push_back(std::move(provider)); }

// A negative duration counts as zero, and the target saturates instead of overflowing. The clock
// steps to each due time in turn, settling in between. For example, with d = 1 s and a timer due
// at 0.3 s, it settles, moves 0.3 s, settles again, and then covers the remaining 0.7 s.
void ScenarioRunner::advance(foundation::Duration d) {
    auto& loop = foundation::mainLoop();
    const foundation::Duration target =
        foundation::saturatingAdd(foundation::clock().uptime(), std::max(d, foundation::Duration::zero()));
    // The clock stops at every moment some work falls due, and the
    // background work that this work started ends before the clock moves on.
    for (;;) {
        settle(settleLimit);
        const auto due = loop.nextDueTime();
        if (!due || *due > target) break;
        // A due time already in the past gives a zero step rather than a negative one.
        loop.advance(std::max(*due - foundation::clock().uptime(), foundation::Duration::zero()));
    }
    // The rest of the way from the last due time to the target.
    loop.advance(target - foundation::clock().uptime());
    settle(settleLimit);
}

// Counted from the uptime that start records, so setup before that point is not included.
double ScenarioRunner::elapsed() const { return foundation::toSeconds(foundation::clock().uptime() - start_); }

// Names the focused element by its role plus "#identifier", or else its quoted description. A text
// input adds its value and selection, for example value="ab" selection={2,0}. A secure input shows
// only <secure>.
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

// The interval defaults to 0.1 s, and cps replaces it with 1/cps. The whole typing is checked as
// one step: "abc" at cps 10 is 2 gaps × 0.1 = 0.2 s. A single character still counts one gap, so
// cps 0, an infinite interval, is refused even for one key.
std::string ScenarioRunner::typeText(const json& step) {
    const std::string s = step.at("type").get<std::string>();
    double interval = step.value("interval", 0.1);
    if (step.contains("cps")) interval = 1.0 / step["cps"].get<double>();
    const auto chars = text::characters(s);
    // The whole typing is one step's time (a speed of 0 is an endless gap).
    const std::string speedKey = step.contains("cps") ? "cps" : "interval";
    const double gaps = static_cast<double>(std::max<std::size_t>(chars.size(), 2) - 1);
    // Called only to refuse a bad total time; the returned duration is not used.
    stepTime(speedKey, step.value(speedKey, json(interval)), interval * gaps);
    const auto gap = foundation::seconds(interval);
    const bool shift = modifiers_ & events::kEventFlagMaskShift;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        // A Shift held by an earlier press step shifts every character typed.
        desktop_->typeCharacter(shift ? usShifted(chars[i]) : chars[i], modifiers_);
        // No gap after the last character; a zero advance still lets its effects run.
        advance(i + 1 < chars.size() ? gap : foundation::Duration::zero());
    }
    return "type \"" + escaped(s) + "\"";
}

// Returns the step's description for the block header. Extra lines pushed onto `reports` print at
// the end of that block.
std::string ScenarioRunner::playStep(const json& step, std::vector<std::string>& reports) {
    const std::string kind = stepKind(step);
    if (auto it = handlers_.find(kind); it != handlers_.end()) return it->second(*this, step);
    if (kind == "type") return typeText(step);
    if (kind == "pause") {
        advance(stepTime("pause", step["pause"], step["pause"].get<double>()));
        return "pause " + step["pause"].dump();
    }
    if (kind == "key") {
        const std::string chord = step["key"].get<std::string>();
        KeyChord k = parseKeyChord(chord);
        // Modifiers held by press steps combine with the chord's own modifiers.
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
            // Held flags stay in modifiers_ across steps until a matching release step.
            modifiers_ |= m->flag;
        } else {
            modifiers_ &= ~m->flag;
        }
        // The key event carries the flags after the change: a press includes the new flag, and a
        // release leaves it out.
        desktop_->pressModifier(m->keyCode, kind == "press", modifiers_);
        return kind + " " + name;
    }
    if (kind == "doubleTap") {
        const std::string name = step["doubleTap"].get<std::string>();
        const auto m = modifierNamed(name);
        if (!m) throw BuildError("unknown modifier: " + name);
        // The gap defaults to 0.15 s. The sequence is down, 0.05 s, up, gap, down, 0.05 s, up, so
        // 0.25 s in total by default.
        const auto gap = stepTime("gap", step.value("gap", json(0.15)), step.value("gap", 0.15));
        for (int i = 0; i < 2; ++i) {
            desktop_->pressModifier(m->keyCode, true, modifiers_ | m->flag);
            advance(foundation::seconds(0.05));
            desktop_->pressModifier(m->keyCode, false, modifiers_);
            advance(i == 0 ? gap : foundation::Duration::zero());
        }
        return "doubleTap " + name;
    }
    // A string target is an AXIdentifier, and the click goes to the middle of that element's
    // frame. An array target gives the point directly.
    if (kind == "click") {
        const auto& target = step["click"];
        Point p;
        if (target.is_string()) {
            ElementRef e;
            for (const auto& app : desktop_->applications()) {
                // Applications are searched in order, and once an element is found the later
                // applications are skipped.
                if (!e) e = findByIdentifier(app, target.get<std::string>());
            }
            if (!e || !e->frame) throw BuildError("no element to click with identifier " + target.dump());
            p = {e->frame->midX(), e->frame->midY()};
        } else {
            p = {target.at(0).get<double>(), target.at(1).get<double>()};
        }
        desktop_->click(p);
        char buf[64];
        // %g drops trailing zeros, giving for example "click {100,50.5}".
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
        // Clearing first moves the change count, so the next block reports the new text.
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
    // Only the two reasons the event types have are accepted. The disabled event goes to every
    // installed tap.
    if (kind == "tapsDisabled") {
        const std::string reason = step["tapsDisabled"].get<std::string>();
        if (reason != "timeout" && reason != "userInput") throw BuildError("taps are disabled by timeout or userInput");
        events::injectAllTapsDisabled(reason == "timeout" ? events::EventType::tapDisabledByTimeout
                                                          : events::EventType::tapDisabledByUserInput);
        return "taps disabled by " + reason;
    }
    if (kind == "account") {
        const json& account = step["account"];
        checkAccount(account);
        // The flag passed is false here, whereas start passes true for the scenario's opening
        // account.
        if (program.account) program.account(account, false);
        return "account " + accountWord(account);
    }
    if (kind == "waitForEngine") {
        const double limit = step["waitForEngine"].get<double>();
        // The limit is the given seconds rounded up, with a negative value taken as 0, so 2.5
        // waits up to 3 s. settle throws if background work is still running after that. The
        // engine state is reported afterwards.
        settle(foundation::seconds(std::ceil(std::max(limit, 0.0))));
        reports.push_back("engine: " + (program.engineState ? program.engineState() : std::string("not ready")));
        return "waitForEngine " + step["waitForEngine"].dump();
    }
    if (kind == "picture") {
        // picture() checks the name and numbers the file; its line goes into the block's reports.
        reports.push_back(picture(step["picture"].get<std::string>(), nullptr));
        return "picture " + step["picture"].get<std::string>();
    }
    if (kind == "pauseQuor") {
        const std::string mode = step["pauseQuor"].get<std::string>();
        if (!program.pause) throw BuildError("the program takes no pause here");
        program.pause(mode);
        return "pauseQuor " + mode;
    }
    if (kind == "menuBarClick") {
        // Clicks the first status item only.
        const auto& items = ui::StatusBar::system().items();
        if (items.empty()) throw BuildError("no status item in the menu bar");
        items.front()->click();
        return "menuBarClick";
    }
    if (kind == "quit") {
        // Termination then proceeds during the advance that play does after the step, and
        // programEnded turns true once the program has launched.
        ui::Application::shared().terminate();
        return "quit";
    }
    throw BuildError("unknown step: " + kind);
}


// The message gives the limit in whole seconds, truncated, so a 1.5 s limit reads "1 s".
void ScenarioRunner::settle(foundation::Duration limit) {
    const auto running = foundation::settleBackgroundWork(foundation::mainLoop(), limit);
    if (running.empty()) return;
    std::string names;
    for (const auto& r : running) names += (names.empty() ? "" : ", ") + r;
    throw BuildError("background work still running after " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s: " + names);
}

// The counter rises even when no picturesFolder is set, so the report lines are the same whether
// or not files are written. For example, the third picture named "login" becomes "03-login.png".
std::string ScenarioRunner::picture(const std::string& name, const ui::Alert* alert) {
    if (name.empty()) throw BuildError("a picture needs a name");
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') {
            throw BuildError("a picture's name holds letters, digits, '-' and '_' only: " + name);
        }
    }
    char file[128];
    std::snprintf(file, sizeof file, "%02d-%s.png", ++pictureCount_, name.c_str());
    if (picturesFolder) {
        ScreenPictureOptions options;
        options.alert = alert;
        if (!renderScreen(*desktop_, options).writePNG(*picturesFolder / file)) {
            throw BuildError("cannot write the picture " + (*picturesFolder / file).string());
        }
    }
    return std::string("picture: ") + file;
}

// The scenario's "alerts" answers are used up in order, one per alert. After the last one, the
// first button is chosen, or "OK" when the alert has none, and a note says so. The picture is
// taken before the response, so it shows the alert. Both lines wait in alertLines_ until the next
// block.
void ScenarioRunner::answerAlert(ui::Alert& alert) {
    std::string answer;
    std::string note;
    if (nextAlertAnswer_ < alertAnswers_.size()) {
        answer = alertAnswers_[nextAlertAnswer_++].get<std::string>();
    } else {
        answer = alert.buttons().empty() ? "OK" : alert.buttons().front();
        note = " (no answer given: the first button)";
    }
    const auto& buttons = alert.buttons();
    if (!buttons.empty() && std::find(buttons.begin(), buttons.end(), answer) == buttons.end()) {
        throw BuildError("the alert \"" + alert.messageText + "\" has no button \"" + answer + "\"");
    }
    alertLines_.push_back("quor: alert \"" + escaped(alert.messageText) + "\" answered \"" + escaped(answer) + "\"" +
                          note);
    alertLines_.push_back(picture("alert", &alert));
    if (buttons.empty()) {
        // An alert without buttons gets the first-button return whatever the answer.
        alert.respond(ui::kAlertFirstButtonReturn);
    } else {
        alert.respondWithButtonTitled(answer);
    }
}

// Writes bundle info at one of three places under "sim-root" in the home folder, points the
// workspace's file system root there and makes that bundle the main one. The identifier falls back
// to "com.quor.app" when none is known.
void ScenarioRunner::placeBundle(const std::string& where) {
    namespace fs = std::filesystem;
    const fs::path root = foundation::homeFolder() / "sim-root";
    fs::path bundle;
    if (where == "installed") {
        bundle = root / "Applications" / "Quor.app";
    } else if (where == "diskImage") {
        bundle = root / "Volumes" / "Quor" / "Quor.app";
    } else if (where == "translocated") {
        bundle = root / "private" / "var" / "folders" / "q1" / "T" / "AppTranslocation" / "5E7A0C1D" / "d" / "Quor.app";
    } else {
        throw BuildError("a bundle is installed, diskImage or translocated: " + where);
    }
    std::error_code ec;
    fs::create_directories(root / "Applications", ec);
    fs::create_directories(root / "Volumes", ec);
    workspace::setFileSystemRoot(root);
    workspace::writeBundleInfo(bundle, workspace::mainBundleIdentifier().value_or("com.quor.app"));
    workspace::setMainBundlePath(bundle);
}

void ScenarioRunner::buildDesktop() {
    const json& s = scenario_;
    // Screens come first, before the desktop is installed; a missing visibleFrame equals the
    // frame.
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
    // Applications are built after trust, defaults, pasteboard and blackout have been set.
    for (const auto& app : s.value("applications", json::array())) buildApplication(*desktop_, app);
    if (s.contains("mouse")) events::warpMouseCursorPosition({s["mouse"].at(0).get<double>(), s["mouse"].at(1).get<double>()});

    auto& process = foundation::ProcessInfo::shared();
    // The default of 16 GiB gives 16 << 30 = 17,179,869,184 bytes.
    process.setPhysicalMemoryOverride(static_cast<std::uint64_t>(s.value("physicalMemoryGB", kDefaultMemoryGB)) << 30);
    process.setResidentMemoryOverride(kResidentMemory);
    placeBundle(s.value("bundle", std::string("installed")));
    // The account is only checked here; start hands it to the program.
    if (s.contains("account")) checkAccount(s["account"]);
    // get throws unless "alerts" is an array. Each answer must then be a button title.
    alertAnswers_ = s.value("alerts", json::array()).get<std::vector<json>>();
    for (const auto& a : alertAnswers_) {
        if (!a.is_string()) throw BuildError("alerts are answered with button titles: " + a.dump());
    }
}

// The capture and the pasteboard count are taken before the program launches. That way launch logs
// appear in the first block, while the scenario's own pasteboard does not count as a change. The
// frontmost application is activated before onStart and the program. engineOverride takes
// precedence over the scenario's "engine", which is null when absent.
void ScenarioRunner::start(std::ostream& out) {
    if (!foundation::mainLoop().isManual()) throw BuildError("a scenario runs on a manual clock");
    out_ = &out;
    buildDesktop();
    const json& s = scenario_;
    workspace::Workspace::shared().onRequest = [this](const workspace::Workspace::Request& r) {
        std::string line = "desktop: " + r.kind + " " + r.target;
        for (const auto& a : r.arguments) line += " " + a;
        desktopLines_.push_back(line);
    };
    ui::Alert::setChooser([this](ui::Alert& alert) { answerAlert(alert); });
    foundation::BackgroundWork::shared().setHoldsMainThreadWork(true);

    capture_ = std::make_unique<foundation::LogCapture>();
    seenChangeCount_ = pasteboard::Pasteboard::general().changeCount();
    start_ = foundation::clock().uptime();
    if (s.contains("frontmost")) {
        auto app = desktop_->applicationWithBundleIdentifier(s["frontmost"].get<std::string>());
        if (!app) throw BuildError("no application " + s["frontmost"].dump());
        desktop_->activate(app);
    }
    if (onStart) onStart(*this);
    if (program.installEngine) program.installEngine(engineOverride ? *engineOverride : s.value("engine", json()));
    if (s.contains("account") && program.account) program.account(s["account"], true);
    if (program.launch) {
        program.launch();
        launched_ = true;
        settle(settleLimit);
    }
    // Runs whatever is due now without moving the clock, whether or not the program launched.
    advance(foundation::Duration::zero());

    auto front = desktop_->frontmost();
    // The first block is stamped 0 and reports the starting state.
    writeBlock(0, "start frontmost=" + (front ? front->bundleLabel() : std::string("none")), {});
}

void ScenarioRunner::play(const json& step) {
    if (!step.is_object()) throw BuildError("a step is a JSON object: " + step.dump());
    if (programEnded()) throw BuildError("the program has ended");
    // The wait comes before the timestamp, so the block shows when the action itself happened.
    if (step.contains("after")) advance(stepTime("after", step["after"], step["after"].get<double>()));
    const double at = elapsed();
    std::vector<std::string> reports;
    std::string what = playStep(step, reports);
    if (step.contains("label")) what += "  (" + step["label"].get<std::string>() + ")";
    // Lets the step's effects run before the block reports them.
    advance(foundation::Duration::zero());
    writeBlock(at, what, reports);
}

void ScenarioRunner::playScenarioSteps() {
    for (const auto& step : scenario_.value("steps", json::array())) {
        // Stops as soon as the program has ended, for example after a quit step.
        if (programEnded()) break;
        play(step);
    }
}

void ScenarioRunner::playTyped(std::istream& in) {
    // Blank lines are skipped. An error is printed and the loop goes on, so one bad line does not
    // end an interactive run.
    for (std::string line; !programEnded() && std::getline(in, line);) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        try {
            play(foundation::parseOutsideJson(line));
        } catch (const std::exception& e) {
            *out_ << "error: " << e.what() << "\n" << std::flush;
        }
    }
}

void ScenarioRunner::finish() {
    // Does nothing when the program never launched. Otherwise it quits a program that is still
    // running and writes that as a final block.
    if (!launched_) return;
    if (!programEnded()) {
        settle(settleLimit);
        const double at = elapsed();
        ui::Application::shared().terminate();
        advance(foundation::Duration::zero());
        writeBlock(at, "quit (end of the scenario)", {});
    }
    // endReported_ keeps "quor: ended" to one report, whether writeBlock already gave it or this
    // is the first. The indent matches the lines of a block.
    if (!endReported_) {
        endReported_ = true;
        *out_ << "           quor: ended\n" << std::flush;
    }
}

void ScenarioRunner::run(std::ostream& out) {
    start(out);
    playScenarioSteps();
    finish();
}

// Before launch a terminating application does not count as the program's end.
bool ScenarioRunner::programEnded() const { return launched_ && ui::Application::shared().isTerminating(); }

// A line is setup only if it is a non-empty object whose keys all belong to setup and include at
// least one desktop-only key. "pasteboard" and "account" are also step kinds, so
// {"pasteboard":"x"} is a step, while {"trusted":false,"pasteboard":"x"} is setup.
bool ScenarioRunner::isDesktopSetup(const json& line) {
    static const std::set<std::string> desktopOnly = {"screens",  "trusted",          "defaults", "mouse",
                                                       "focusSwitchBlackout", "applications", "frontmost",
                                                       "engine",   "physicalMemoryGB", "bundle",   "alerts"};
    static const std::set<std::string> shared = {"pasteboard", "account"};
    if (!line.is_object() || line.empty()) return false;
    bool ownKey = false;
    for (const auto& [key, value] : line.items()) {
        if (desktopOnly.count(key)) {
            ownKey = true;
        } else if (!shared.count(key)) {
            return false;
        }
    }
    return ownKey;
}

// Compares with what the previous call saw. Windows that were shown before and are gone now print
// as hidden, sorted by name. A window prints as shown when it is new or its frame or name changed,
// and its text prints when it is present and changed. The new map then becomes the one to compare
// against.
void ScenarioRunner::appendProgramLines(std::vector<std::string>& lines) {
    // The program's windows, leaving out the status items' (the menu-bar line tells of those).
    // Keyed by window number, not address: a window built within the step may
    // sit where a window gone within it sat, and it is a new window all the
    // same (whether it gets that memory depends on the allocator). The lines
    // follow the window list's order (and hidden windows their names'), which
    // is the same in every run.
    std::map<std::uint64_t, ShownWindow> now;
    std::vector<const ui::Window*> order;
    for (ui::Window* w : ui::Window::visibleWindows()) {
        bool isItem = false;
        // A window that is any status item's own window is skipped.
        for (const auto& item : ui::StatusBar::system().items()) isItem = isItem || &item->window() == w;
        if (isItem) continue;
        ShownWindow shown;
        // Falls back from identifier to title to "window".
        shown.name = !w->identifier.empty() ? w->identifier : !w->title.empty() ? w->title : "window";
        const Rect f = display::flipToAccessibility(w->frame());
        char frame[128];
        // Accessibility coordinates, printed as {x,y,w×h} with U+00D7 between width and height.
        std::snprintf(frame, sizeof frame, "{%g,%g,%g\u00d7%g}", f.minX(), f.minY(), f.width(), f.height());
        shown.frame = frame;
        for (const auto& provider : windowTexts_) {
            if ((shown.text = provider(*w))) break;
        }
        now[w->windowNumber()] = shown;
        order.push_back(w);
    }
    std::vector<std::string> hidden;
    for (const auto& [number, old] : shownWindows_) {
        if (!now.count(number)) hidden.push_back(old.name);
    }
    std::sort(hidden.begin(), hidden.end());
    for (const auto& name : hidden) lines.push_back("quor: window hidden " + name);
    for (const ui::Window* w : order) {
        const ShownWindow& shown = now.at(w->windowNumber());
        const auto old = shownWindows_.find(w->windowNumber());
        if (old == shownWindows_.end() || old->second.frame != shown.frame || old->second.name != shown.name) {
            lines.push_back("quor: window shown " + shown.name + " " + shown.frame);
        }
        // A window whose text went away prints no text line.
        if (shown.text && (old == shownWindows_.end() || old->second.text != shown.text)) {
            lines.push_back("quor: window " + shown.name + " text \"" + escaped(*shown.text) + "\"");
        }
    }
    shownWindows_ = std::move(now);

    // The menu-bar line exists only while a status item does. It reads "plain" without a callback
    // and prints when it changed.
    if (!ui::StatusBar::system().items().empty()) {
        const std::string state = program.menuBarState ? program.menuBarState() : "plain";
        const std::string line = "quor: menu bar " + state;
        if (line != menuBarLine_) lines.push_back(line);
        menuBarLine_ = line;
    }

    // Taps and monitors are joined with "; ", or read "none", and print when the list changed.
    std::string taps;
    for (const auto& t : events::installedTapsAndMonitors()) taps += (taps.empty() ? "" : "; ") + t;
    if (taps.empty()) taps = "none";
    if (taps != tapsLine_) lines.push_back("desktop: taps " + taps);
    tapsLine_ = taps;
}

// Lines come in a fixed order: the field, a pasteboard change, desktop requests, new log records,
// new console lines, alert lines, program lines, the step's reports and the end. The stamp
// "[%8.3f] " is 11 characters wide, for example "[   1.500] ", and each line gets the same
// 11-space indent.
void ScenarioRunner::writeBlock(double at, const std::string& what, const std::vector<std::string>& reports) {
    std::vector<std::string> lines;
    lines.push_back(fieldLine());
    auto& pb = pasteboard::Pasteboard::general();
    if (pb.changeCount() != seenChangeCount_) {
        seenChangeCount_ = pb.changeCount();
        const auto str = pb.stringForType(pasteboard::kPasteboardTypeString);
        lines.push_back("pasteboard: " + (str ? "\"" + escaped(*str) + "\"" : std::string("no text")) +
                        " change=" + std::to_string(seenChangeCount_));
    }
    for (auto& line : desktopLines_) lines.push_back(std::move(line));
    desktopLines_.clear();
    const auto records = capture_->unifiedRecords();
    // seenRecords_ and seenConsole_ make each captured line appear in one block only.
    for (; seenRecords_ < records.size(); ++seenRecords_) {
        const auto& r = records[seenRecords_];
        lines.push_back("log: " + r.category + " " + std::string(foundation::logTypeName(r.type)) + " " + r.message);
    }
    const auto console = capture_->consoleLines();
    for (; seenConsole_ < console.size(); ++seenConsole_) lines.push_back("console: " + console[seenConsole_]);
    for (auto& line : alertLines_) lines.push_back(std::move(line));
    alertLines_.clear();
    appendProgramLines(lines);
    for (const auto& r : reports) lines.push_back(r);
    if (programEnded() && !endReported_) {
        endReported_ = true;
        lines.push_back("quor: ended");
    }

    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%8.3f] ", at);
    std::string block = stamp;
    block += what;
    block += '\n';
    for (const auto& line : lines) block += "           " + line + "\n";
    std::vector<std::pair<std::string, std::string>> replacements = standIns;
    replacements.emplace_back(home.string(), "~");
    // Pairs from standIns are applied first, then the home path becomes "~". An empty text is
    // skipped, since find would match at every position.
    for (const auto& [text, standIn] : replacements) {
        if (text.empty()) continue;
        // The search resumes after the inserted text, so a replacement that contains the text is
        // not replaced again.
        for (std::size_t at = block.find(text); at != std::string::npos; at = block.find(text, at + standIn.size())) {
            block.replace(at, text.size(), standIn);
        }
    }
    *out_ << block << std::flush;
}

}  // namespace quor::platform::sim
