#pragma once
// Plays a scenario on the simulated desktop and writes its timeline.
//
// A scenario (JSON):
//   {"screens": [{"frame": [x, y, w, h], "visibleFrame": [...]}],
//    "trusted": true,
//    "defaults": {"key": value, ...},
//    "pasteboard": "text",
//    "mouse": [x, y],                                   (global display coordinates)
//    "focusSwitchBlackout": 0.0,                        (seconds)
//    "applications": [<application, see tree_builder.hpp>],
//    "frontmost": "bundle.id",
//    "steps": [<step>, ...]}
//
// Steps run one after the other on the manual clock. Every step may wait
// first ("after": seconds) and carry a "label" for the timeline:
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
// Later parts of the program add their own steps with `addStep` and start
// themselves through `onStart`.
//
// The timeline: one block per step, with the time since the start, the step,
// the focused field's value and selection after it, and every line the
// program logged during the step.

#include "platform/foundation/clock.hpp"
#include "platform/sim/desktop.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace quor::platform::sim {

class ScenarioRunner {
public:
    using StepHandler = std::function<std::string(ScenarioRunner& runner, const nlohmann::json& step)>;

    explicit ScenarioRunner(nlohmann::json scenario);

    // A step kind of a later part: the handler acts and returns the text of
    // the timeline line. The kind is the step's first key.
    void addStep(const std::string& kind, StepHandler handler);
    // Called once the desktop is built, before the first step.
    std::function<void(ScenarioRunner& runner)> onStart;

    // Builds the desktop on the main loop installed now (which must run on a
    // manual clock), plays every step and writes the timeline. Throws
    // BuildError on a scenario it cannot read.
    void run(std::ostream& timeline);

    Desktop& desktop() { return *desktop_; }
    // Lets the desktop and the program run for `d`.
    void advance(foundation::Duration d);

private:
    std::string playStep(const nlohmann::json& step);
    std::string typeText(const nlohmann::json& step);
    std::string fieldLine() const;
    double elapsed() const;

    nlohmann::json scenario_;
    std::shared_ptr<Desktop> desktop_;
    std::map<std::string, StepHandler> handlers_;
    events::EventFlags modifiers_ = 0;
    foundation::Duration start_{0};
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
