/*
 * Builds JSON descriptions of simulated applications and a test base that runs the accessibility
 * manager against a simulated desktop. `appSpec` and `focusedField` produce default specs, and
 * keys in `extra` replace or add to those defaults. `ForwardingBackend` wraps another backend and
 * passes every call through to it. It can run a hook before each attribute read, and it can
 * replace every parameterized-attribute answer with a scripted value. `BridgeTest` sets the log
 * level to DEBUG, brings applications to the front, and searches the captured log lines. It also
 * clears the simulated screens when each test ends.
 */
#pragma once
// A simulated desktop with a bridge of the test's own and the log at DEBUG,
// plus small builders for the applications the bridge's tests describe.

#include "accessibility/accessibility_manager.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/display/screen.hpp"
#include "support/sim_desktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace quor::accessibility {

using nlohmann::json;
namespace sim = platform::sim;

// An application with one window (accessibility frame 100,100 800×600).
inline json appSpec(const std::string& bundle, int pid, json children, json extra = json::object()) {
    // The bundle string is used as the name, the bundle id and the title of the single window.
    json spec = {{"name", bundle},
                 {"bundleId", bundle},
                 {"pid", pid},
                 {"windows", json::array({{{"title", bundle}, {"frame", {100, 100, 800, 600}},
                                           {"children", std::move(children)}}})}};
    // Keys in `extra` overwrite keys of the same name, so a caller can add entries such as
    // "quirks" or replace "pid".
    for (auto& [k, v] : extra.items()) spec[k] = v;
    return spec;
}

// A focused text field at 100,200 300×20.
inline json focusedField(const std::string& text, json extra = json::object()) {
    // Keys in `extra` replace these defaults in the same way, for example "subrole" or
    // "selection".
    json f = {{"kind", "textField"}, {"identifier", "field"}, {"text", text}, {"frame", {100, 200, 300, 20}},
              {"focused", true}};
    for (auto& [k, v] : extra.items()) f[k] = v;
    return f;
}

// The simulated desktop behind a thin layer that a test scripts: every read
// can take time (as a slow application does), and "AXBoundsForRange" can
// answer with any value, NaN included.
class ForwardingBackend final : public platform::ax::Backend {
public:
    struct Hooks {
        std::function<void(std::string_view attribute)> beforeRead;
        // The two optional levels mean different things: an empty outer value forwards the call,
        // while an outer value holding `nullopt` answers successfully with no value.
        std::optional<std::optional<platform::ax::Value>> bounds;  // set: the scripted answer
    };
    ForwardingBackend(std::shared_ptr<platform::ax::Backend> inner, Hooks hooks)
        : inner_(std::move(inner)), hooks_(std::move(hooks)) {}
    static std::shared_ptr<ForwardingBackend> withBounds(std::shared_ptr<platform::ax::Backend> inner,
                                                         std::optional<platform::ax::Value> bounds) {
        Hooks h;
        h.bounds = std::move(bounds);
        return std::make_shared<ForwardingBackend>(std::move(inner), std::move(h));
    }
    static std::shared_ptr<ForwardingBackend> withReadHook(std::shared_ptr<platform::ax::Backend> inner,
                                                           std::function<void(std::string_view)> beforeRead) {
        Hooks h;
        h.beforeRead = std::move(beforeRead);
        return std::make_shared<ForwardingBackend>(std::move(inner), std::move(h));
    }

    using Error = platform::ax::Error;
    using Value = platform::ax::Value;
    // The hook runs before the inner read, so a hook that advances the clock charges time to every
    // attribute read.
    Error copyAttributeValue(const UIElement& e, std::string_view a, std::optional<Value>& v) override {
        if (hooks_.beforeRead) hooks_.beforeRead(a);
        return inner_->copyAttributeValue(e, a, v);
    }
    Error copyAttributeNames(const UIElement& e, std::vector<std::string>& n) override {
        return inner_->copyAttributeNames(e, n);
    }
    Error setAttributeValue(const UIElement& e, std::string_view a, const Value& v) override {
        return inner_->setAttributeValue(e, a, v);
    }
    Error isAttributeSettable(const UIElement& e, std::string_view a, bool& s) override {
        return inner_->isAttributeSettable(e, a, s);
    }
    Error copyParameterizedAttributeValue(const UIElement& e, std::string_view a, const Value& p,
                                          std::optional<Value>& v) override {
        // A scripted answer replaces every parameterized attribute, whatever `a` and `p` are, and
        // always reports success.
        if (!hooks_.bounds) return inner_->copyParameterizedAttributeValue(e, a, p, v);
        v = *hooks_.bounds;
        return Error::success;
    }
    Error performAction(const UIElement& e, std::string_view a) override { return inner_->performAction(e, a); }
    Error canCreateObserver(ProcessID pid) override { return inner_->canCreateObserver(pid); }
    Error canAddNotification(ProcessID pid, const UIElement& e, std::string_view n) override {
        return inner_->canAddNotification(pid, e, n);
    }

private:
    std::shared_ptr<platform::ax::Backend> inner_;
    Hooks hooks_;
};

class BridgeTest : public testing::DesktopTest {
protected:
    // The default is stored under "logLevel" so that DEBUG lines reach the log that `lines()`
    // reads.
    BridgeTest() { platform::foundation::UserDefaults::standard().setString("logLevel", "DEBUG"); }
    // Screens set by a test are reset to an empty list, so they cannot leak into the next test.
    ~BridgeTest() override { platform::display::Screen::setScreens({}); }

    // An application brought to the front.
    sim::ApplicationRef frontApp(const json& spec) {
        auto app = addApp(spec);
        desktop->activate(app);
        return app;
    }

    // The program's log lines (the unified log's copy, in order).
    std::vector<std::string> lines() const {
        // Reads the unified log's messages filed under "Quor".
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
        // Returns the last matching line, or an empty string when no line matches.
        return found.empty() ? std::string() : found.back();
    }

    AccessibilityManager manager;
};

}  // namespace quor::accessibility
