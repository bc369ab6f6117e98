#pragma once
// Plays a scenario on the simulated desktop with the program running in it,
// and writes its timeline.
//
// A scenario (JSON). The desktop:
//   {"screens": [{"frame": [x, y, w, h], "visibleFrame": [...]}],
//    "trusted": true,
//    "defaults": {"key": value, ...},
//    "pasteboard": "text",
//    "mouse": [x, y],                                   (global display coordinates)
//    "focusSwitchBlackout": 0.0,                        (seconds)
//    "applications": [<application, see tree_builder.hpp>],
//    "frontmost": "bundle.id",
// the program's surroundings:
//    "account": {"email": "a@b.c"} | {"email": null} | "signedOut",
//                  absent: there is no sign-in service; otherwise the host
//                  sets up the account before the launch (Program::account
//                  with initial = true), where the program finds it
//    "engine": {"reply": "TEXT"} | {"path": "FILE.gguf"} | "notReady",
//                  a model that answers every prompt with TEXT, a real model
//                  file, or none (also when absent); see Program::installEngine
//    "physicalMemoryGB": 16,                            (chooses the catalogue's model)
//    "bundle": "installed" | "diskImage" | "translocated",
//                  where the program runs from: the Applications folder
//                  (default), a mounted disk image or a translocated copy,
//                  under a file-system root inside the run's home
//    "alerts": ["Quit", ...],     the button titles that answer the program's
//                                 alerts, in order (a missing answer takes the first button)
// and the steps:
//    "steps": [<step>, ...]}
//
// Steps run one after the other on the manual clock. Every step may wait
// first ("after": seconds) and carry a "label" for the timeline. A step's time
// on the clock (its wait, a pause, a gap, all of a typing) is 0 to 31 days;
// a step asking for more is refused:
//   {"type": "text", "interval": 0.1}     one key per character (or "cps": 10)
//   {"pause": 1.5}                        time passes
//   {"key": "cmd+shift+left"}             a key pressed and released with modifiers
//   {"press": "cmd"} / {"release": "cmd"} a modifier goes down or up
//   {"doubleTap": "cmd", "gap": 0.15}     two quick taps of a modifier
//   {"click": [x, y]} or {"click": "identifier"}   a left click (at the element's centre)
//   {"activate": "bundle.id"}             the user switches applications
//   {"pasteboard": "text"}                something else copies a text
//   {"trust": false}                      access is revoked (or granted)
//   {"move": [x, y]}                      the pointer moves
//   {"tapsDisabled": "timeout"}           the system switches every event tap off
//                                         ("timeout" or "userInput")
//   {"account": {"email": ...}|"signedOut"}   a sign-in or a sign-out arrives
//   {"waitForEngine": 120}                waits for the program's background work
//                                         (at most this many seconds of real
//                                         time) and tells whether the engine is ready
//   {"picture": "NAME"}                   a picture of the whole screen, NN-NAME.png
//   {"pauseQuor": "oneHour"|"fiveHours"|"day"|"untilResumed"|"active"}
//                                         the user's pause (or its end)
//   {"menuBarClick": true}                a click on the program's status item
//   {"quit": true}                        the program ends through its terminate path
// Later parts of the program add their own steps with `addStep`, and their
// windows' texts with `addWindowText`.
//
// Time and background work: the program's background work (the engine's
// load, its queue, downloads, ...) takes no time on the manual clock. The
// runner holds what the main thread hands off while the main thread runs,
// and lets it run to its end whenever the main thread is free: after the
// launch, after each block of the main loop (so what two blocks hand off
// never runs side by side), before the clock moves to the next due work and
// after each step. So every run of a scenario does the same things in the
// same order.
//
// The timeline: one block per step, with the time since the start and the
// step, then the focused field's value and selection after it, the
// pasteboard when it changed, what the program asked of the desktop, every
// line the program logged, the program's windows shown and hidden (with their
// frames in global display coordinates, and their texts), its menu-bar item,
// the taps and monitors it has installed when they changed, and what the step
// itself reports (pictures, the engine). The run's home folder is written as
// "~". A run that ends without a `quit` step waits for the background work
// and quits, so the program's teardown always shows; "quor: ended" closes it.

#include "platform/foundation/clock.hpp"
#include "platform/foundation/log_sinks.hpp"
#include "platform/sim/desktop.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quor::platform::ui {
class Alert;
class Window;
}  // namespace quor::platform::ui

namespace quor::platform::sim {

class ScenarioRunner {
public:
    using StepHandler = std::function<std::string(ScenarioRunner& runner, const nlohmann::json& step)>;
    // A window's one line of text for the timeline (the panel's texts, the
    // pill's text); none when the provider does not know the window.
    using WindowText = std::function<std::optional<std::string>(ui::Window& window)>;

    // How the runner reaches the program; the host fills it in (the desktop
    // knows nothing above the platform layer). Every member may be left empty.
    struct Program {
        // Before the launch: provides the model the scenario asks for (its
        // "engine" value, null when absent).
        std::function<void(const nlohmann::json& engine)> installEngine;
        // Starts the program through its entry function.
        std::function<void()> launch;
        // The scenario's "account" value before the launch (`initial`), where
        // the program will find it, or an account step's sign-in or sign-out.
        std::function<void(const nlohmann::json& account, bool initial)> account;
        // The user's pause: "oneHour", "fiveHours", "day", "untilResumed" or
        // "active"; throws BuildError for another word.
        std::function<void(const std::string& mode)> pause;
        // "ready <family>" or "not ready".
        std::function<std::string()> engineState;
        // The menu-bar item as it looks: "plain" or "badge NN%".
        std::function<std::string()> menuBarState;
    };

    explicit ScenarioRunner(nlohmann::json scenario);
    ~ScenarioRunner();

    Program program;
    // Where pictures are written (none: their lines are written all the same).
    std::optional<std::filesystem::path> picturesFolder;
    // Written as "~" wherever it appears in the timeline.
    std::filesystem::path home;
    // Other texts that differ from run to run (such as a server's address),
    // each written as its stand-in wherever it appears in the timeline.
    std::vector<std::pair<std::string, std::string>> standIns;
    // Replaces the scenario's "engine" value (a model file given to the host).
    std::optional<nlohmann::json> engineOverride;
    // How long the runner waits for background work between two steps.
    foundation::Duration settleLimit = std::chrono::seconds(300);

    // A step kind of a later part: the handler acts and returns the text of
    // the timeline line. The kind is the step's first key.
    void addStep(const std::string& kind, StepHandler handler);
    // Adds a provider of window texts; the first one that knows a window gives its line.
    void addWindowText(WindowText provider);
    // Called once the desktop is built, before the program starts.
    std::function<void(ScenarioRunner& runner)> onStart;

    // start, every step of the scenario, then finish. Throws BuildError on a
    // scenario it cannot read.
    void run(std::ostream& timeline);

    // ---- A run in pieces (steps typed by hand).
    // Builds the desktop on the main loop installed now (which must run on a
    // manual clock), starts the program and writes the first block.
    void start(std::ostream& timeline);
    // Plays one step and writes its block. Throws BuildError for a step it
    // cannot play (nothing is written then), also once the program has ended.
    void play(const nlohmann::json& step);
    // Plays the scenario's own steps until the program ends.
    void playScenarioSteps();
    // Plays the steps typed on `in`, one JSON object per line: a line that
    // does not parse or a step that cannot be played writes an "error:" line
    // and the session goes on. Returns at the end of input or once the program has ended.
    void playTyped(std::istream& in);
    // Unless the program has ended: waits for its background work and quits
    // it, writing the last block. Then "quor: ended".
    void finish();
    bool programEnded() const;

    Desktop& desktop() { return *desktop_; }
    // Lets the desktop and the program run for `d`; the background work
    // settles whenever the main thread is free.
    void advance(foundation::Duration d);

    // Whether a typed line holds only keys that set up a desktop (and at
    // least one that is not also a step), so it is a desktop, not a step.
    static bool isDesktopSetup(const nlohmann::json& line);

private:
    struct ShownWindow {
        std::string name;
        std::string frame;
        std::optional<std::string> text;
    };

    void buildDesktop();
    void placeBundle(const std::string& where);
    void answerAlert(ui::Alert& alert);
    std::string playStep(const nlohmann::json& step, std::vector<std::string>& reports);
    std::string typeText(const nlohmann::json& step);
    std::string fieldLine() const;
    double elapsed() const;
    // Waits for the background work; throws BuildError naming what still runs after `limit`.
    void settle(foundation::Duration limit);
    std::string picture(const std::string& name, const ui::Alert* alert);
    void writeBlock(double at, const std::string& what, const std::vector<std::string>& reports);
    void appendProgramLines(std::vector<std::string>& lines);

    nlohmann::json scenario_;
    std::shared_ptr<Desktop> desktop_;
    std::map<std::string, StepHandler> handlers_;
    std::vector<WindowText> windowTexts_;
    events::EventFlags modifiers_ = 0;
    foundation::Duration start_{0};

    std::ostream* out_ = nullptr;
    std::unique_ptr<foundation::LogCapture> capture_;
    std::size_t seenRecords_ = 0, seenConsole_ = 0;
    std::int64_t seenChangeCount_ = 0;
    std::vector<std::string> desktopLines_;
    std::vector<std::string> alertLines_;
    std::vector<nlohmann::json> alertAnswers_;
    std::size_t nextAlertAnswer_ = 0;
    // By window number: a new window may be given a hidden one's address.
    std::map<std::uint64_t, ShownWindow> shownWindows_;
    std::optional<std::string> menuBarLine_;
    std::string tapsLine_ = "none";
    int pictureCount_ = 0;
    bool launched_ = false;
    bool endReported_ = false;
};

// Parses "cmd+shift+a", "return", "backspace", "tab", "esc", "left", ...:
// the key code, the modifier flags and the text the key types.
struct KeyChord {
    std::uint16_t keyCode = 0;
    events::EventFlags flags = 0;
    std::u16string text;
};
KeyChord parseKeyChord(const std::string& chord);

}  // namespace quor::platform::sim
