// The bridge's core: attribute readers, the focused element and its value,
// trust polling, and switching other applications' trees on.

#include "bridge_fixture.hpp"

#include "core/logger.hpp"
#include "platform/foundation/clock.hpp"

namespace quor::accessibility {
namespace {

namespace ax = platform::ax;
namespace ws = platform::workspace;
using platform::foundation::seconds;

// ---------------------------------------------------------------- readers

class AttributeReaders : public BridgeTest {};

// The string reader renders numbers and Booleans as text: 42 gives "42", 2.5 gives "2.5", true
// gives "1" and false gives "0". It keeps an empty string as a present value. A point, a null and
// an absent attribute all read as nullopt. The Boolean reader accepts only real Booleans.
TEST_F(AttributeReaders, ReadStringsNumbersAndBooleansByTheirRules) {
    auto app = frontApp(appSpec("com.example.editor", 501,
                                {{{"role", "AXSlider"},
                                  {"identifier", "slider"},
                                  {"value", 42},
                                  {"attributes",
                                   {{"AXHalf", 2.5}, {"AXOn", true}, {"AXOff", false}, {"AXEmpty", ""},
                                    {"AXPoint", {{"point", {1, 2}}}}, {"AXNone", nullptr}}}}}));
    const auto slider = sim::findByIdentifier(app, "slider")->handle();
    EXPECT_EQ(axStringAttribute(slider, "AXValue"), "42");
    EXPECT_EQ(axStringAttribute(slider, "AXHalf"), "2.5");
    EXPECT_EQ(axStringAttribute(slider, "AXOn"), "1");
    EXPECT_EQ(axStringAttribute(slider, "AXOff"), "0");
    EXPECT_EQ(axStringAttribute(slider, "AXEmpty"), "");
    EXPECT_EQ(axStringAttribute(slider, "AXPoint"), std::nullopt);
    EXPECT_EQ(axStringAttribute(slider, "AXNone"), std::nullopt);
    EXPECT_EQ(axStringAttribute(slider, "AXMissing"), std::nullopt);

    EXPECT_EQ(axBoolAttribute(slider, "AXOn"), true);
    EXPECT_EQ(axBoolAttribute(slider, "AXOff"), false);
    EXPECT_EQ(axBoolAttribute(slider, "AXValue"), std::nullopt) << "a number 42 is not a Boolean";
    EXPECT_EQ(axBoolAttribute(slider, "AXEmpty"), std::nullopt);
}

// A number 1 stringifies to "1" but is still refused by the Boolean reader, so a numeric flag is
// not read as true.
TEST_F(AttributeReaders, NumberOneIsNoBoolean) {
    auto app = frontApp(appSpec("com.example.editor", 501,
                                {{{"role", "AXGroup"}, {"identifier", "g"}, {"attributes", {{"AXOne", 1}}}}}));
    const auto g = sim::findByIdentifier(app, "g")->handle();
    EXPECT_EQ(axBoolAttribute(g, "AXOne"), std::nullopt);
    EXPECT_EQ(axStringAttribute(g, "AXOne"), "1");
}

// A text-field or text-area kind counts as text input, and so does any element whose AXEditable is
// a real Boolean true. The number 1 does not count, because the Boolean reader rejects it. A
// selected-text range counts only as a range value, even an empty 0,0 one; the same text as a
// string does not.
TEST_F(AttributeReaders, TextInputAndSelectionRangeTests) {
    auto app = frontApp(appSpec(
        "com.example.editor", 501,
        {{{"kind", "textField"}, {"identifier", "field"}},
         {{"kind", "textArea"}, {"identifier", "area"}},
         {{"role", "AXGroup"}, {"identifier", "editable"}, {"editable", true}},
         {{"role", "AXGroup"}, {"identifier", "editableNumber"}, {"attributes", {{"AXEditable", 1}}}},
         {{"role", "AXGroup"}, {"identifier", "plain"}},
         {{"role", "AXGroup"}, {"identifier", "noRole"}, {"errors", {{"AXRole", -25212}}}, {"editable", true}},
         {{"role", "AXGroup"}, {"identifier", "rangeHolder"}, {"attributes", {{"AXSelectedTextRange", {{"range", {0, 0}}}}}}},
         {{"role", "AXGroup"}, {"identifier", "rangeText"}, {"attributes", {{"AXSelectedTextRange", "0,0"}}}}}));
    auto el = [&](const char* id) { return sim::findByIdentifier(app, id)->handle(); };
    EXPECT_TRUE(isTextInput(el("field")));
    EXPECT_TRUE(isTextInput(el("area")));
    EXPECT_TRUE(isTextInput(el("editable")));
    EXPECT_TRUE(isTextInput(el("noRole"))) << "a missing role counts as empty, AXEditable decides";
    EXPECT_FALSE(isTextInput(el("editableNumber")));
    EXPECT_FALSE(isTextInput(el("plain")));

    EXPECT_TRUE(hasSelectedTextRange(el("field")));
    EXPECT_TRUE(hasSelectedTextRange(el("rangeHolder"))) << "an empty range counts";
    EXPECT_FALSE(hasSelectedTextRange(el("rangeText")));
    EXPECT_FALSE(hasSelectedTextRange(el("plain")));
}

// The sim holds a real child under "broken", but an injected error on AXChildren still yields an
// empty list. An AXChildren array of strings is also reduced to empty rather than partly read.
TEST_F(AttributeReaders, ChildrenAreEmptyOnEveryFailure) {
    auto app = frontApp(appSpec("com.example.editor", 501,
                                {{{"role", "AXGroup"}, {"identifier", "parent"}, {"children", {{{"role", "AXButton"}}, {{"role", "AXButton"}}}}},
                                 {{"role", "AXGroup"}, {"identifier", "broken"}, {"errors", {{"AXChildren", -25204}}},
                                  {"children", {{{"role", "AXButton"}}}}},
                                 {{"role", "AXGroup"}, {"identifier", "strings"}, {"attributes", {{"AXChildren", {"a", "b"}}}}}}));
    EXPECT_EQ(axChildren(sim::findByIdentifier(app, "parent")->handle()).size(), 2u);
    EXPECT_TRUE(axChildren(sim::findByIdentifier(app, "broken")->handle()).empty());
    EXPECT_TRUE(axChildren(sim::findByIdentifier(app, "strings")->handle()).empty());
}

// Known codes map to their names and zero maps to "ok". An unlisted code becomes "unknown(n)" with
// the number kept.
TEST(AXErrorNames, ComeFromThePlatformTable) {
    EXPECT_EQ(axErrorName(-25211), "apiDisabled");
    EXPECT_EQ(axErrorName(0), "ok");
    EXPECT_EQ(axErrorName(12), "unknown(12)");
}

// ---------------------------------------------------------------- focus

class FocusedElement : public BridgeTest {};

// With a readable system-wide focus, the manager returns that element and reads its AXValue as the
// focused value.
TEST_F(FocusedElement, ComesFromTheSystemWideFocus) {
    auto app = frontApp(appSpec("com.apple.TextEdit", 501, {focusedField("Hello")}));
    EXPECT_EQ(manager.focusedElement(), sim::findByIdentifier(app, "field")->handle());
    EXPECT_EQ(manager.focusedValue(), "Hello");
}

TEST_F(FocusedElement, FallsBackToTheFrontmostApplicationsOwnFocus) {
    // Right after a switch the system-wide focus cannot be read for a moment;
    // the application still answers for its own focus.
    desktop->setFocusSwitchBlackout(seconds(1));
    auto app = frontApp(appSpec("com.apple.TextEdit", 501, {focusedField("Hello")}));
    std::optional<ax::Value> v;
    // Confirms that the system-wide read really fails during the blackout, so the checks below
    // exercise the fallback and not the normal path.
    ASSERT_EQ(ax::copyAttributeValue(ax::createSystemWide(), ax::kAXFocusedUIElementAttribute, v),
              ax::Error::cannotComplete);
    EXPECT_EQ(manager.focusedElement(), sim::findByIdentifier(app, "field")->handle());
    EXPECT_EQ(manager.focusedValue(), "Hello");
}

// The app is added but never brought to the front, so even its focused field is not reported.
TEST_F(FocusedElement, NoneWithoutAFrontmostApplication) {
    addApp(appSpec("com.apple.TextEdit", 501, {focusedField("Hello")}));
    EXPECT_EQ(manager.focusedElement(), std::nullopt);
    EXPECT_EQ(manager.focusedValue(), std::nullopt);
}

TEST_F(FocusedElement, ValueRules) {
    struct Case {
        const char* name;
        json field;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        // The subrole alone decides: this field's AXValue is readable.
        {"password", focusedField("hunter2", {{"subrole", "AXSecureTextField"}}), std::nullopt},
        {"empty", focusedField(""), std::string()},
        {"number", {{"role", "AXSlider"}, {"value", 3}, {"focused", true}}, std::nullopt},
        {"unreadable", focusedField("x", {{"errors", {{"AXValue", -25204}}}}), std::nullopt},
    };
    // Each case gets a fresh pid and bundle, so frontApp makes a new front process rather than
    // reusing the previous one.
    int pid = 600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frontApp(appSpec(std::string("com.example.") + c.name, pid++, {c.field}));
        EXPECT_EQ(manager.focusedValue(), c.expected);
    }
    // The password field's value is there for anyone who reads it directly.
    frontApp(appSpec("com.example.pw", pid++, {focusedField("hunter2", {{"subrole", "AXSecureTextField"}})}));
    std::optional<ax::Value> raw;
    // Reading the raw attribute bypasses the manager. This shows that the nullopt from
    // focusedValue comes from the secure subrole, not from an unreadable value.
    ASSERT_EQ(ax::copyAttributeValue(*manager.focusedElement(), ax::kAXValueAttribute, raw), ax::Error::success);
    EXPECT_EQ(*raw->asString(), "hunter2");
    EXPECT_EQ(manager.focusedValue(), std::nullopt);
}

TEST_F(FocusedElement, RetryingSleepsBetweenAttemptsOnly) {
    // Nothing focused at all: every attempt fails.
    frontApp(appSpec("com.example.empty", 501, json::array()));
    // Every attempt fails, and the 4 attempts at 35 ms sleep only between themselves: 3 × 35 = 105
    // ms on the simulated clock.
    const auto start = env.clock().uptime();
    EXPECT_EQ(manager.focusedValueRetrying(4, 35), std::nullopt);
    EXPECT_EQ(env.clock().uptime() - start, platform::foundation::milliseconds(105)) << "three sleeps of 35 ms";

    // Both zero and one attempts leave the clock where it was.
    for (int attempts : {0, 1}) {
        const auto before = env.clock().uptime();
        EXPECT_EQ(manager.focusedValueRetrying(attempts, 35), std::nullopt);
        EXPECT_EQ(env.clock().uptime(), before) << "one attempt, no sleep";
    }
}

TEST_F(FocusedElement, RetryingReturnsTheFirstReadableValue) {
    // The focus can be read only once the switch has settled (after 50 ms).
    desktop->setFocusSwitchBlackout(platform::foundation::milliseconds(50));
    auto app = frontApp(appSpec("com.example.chat", 501, {focusedField("draft")}));
    // Blocking the app's own focus attribute removes the fallback, so only the end of the 50 ms
    // blackout lets a read succeed. Attempts run at 0, 35 and 70 ms. The first two fall inside the
    // blackout, so 70 ms pass before "draft" comes back.
    app->injectError("AXFocusedUIElement", ax::Error::cannotComplete);
    const auto start = env.clock().uptime();
    EXPECT_EQ(manager.focusedValueRetrying(4, 35), "draft");
    EXPECT_EQ(env.clock().uptime() - start, platform::foundation::milliseconds(70)) << "found at the third attempt";
}

// ---------------------------------------------------------------- trust

class TrustMonitoring : public BridgeTest {};

// The handler runs once at start with the current state. After that it runs only when a tick of
// the 1.0 s poll sees a different value.
TEST_F(TrustMonitoring, CallsAtOnceThenOnlyOnAChange) {
    std::vector<bool> calls;
    desktop->setTrusted(false);
    manager.startTrustMonitoring([&](bool t) { calls.push_back(t); }, 1.0);
    EXPECT_EQ(calls, std::vector<bool>{false});

    env.advance(seconds(3));
    EXPECT_EQ(calls, std::vector<bool>{false}) << "unchanged ticks call nothing";
    // Unchanged ticks write no log line. Each change later writes exactly one unified line under
    // the accessibility category.
    EXPECT_TRUE(env.logs().unifiedMessages("accessibility").empty());

    desktop->setTrusted(true);
    // At 0.999 s after the change no tick has run yet; the extra 0.001 s reaches the tick.
    env.advance(seconds(0.999));
    EXPECT_EQ(calls.size(), 1u) << "seen at the next tick, not before";
    env.advance(seconds(0.001));
    EXPECT_EQ(calls, (std::vector<bool>{false, true}));
    EXPECT_EQ(env.logs().unifiedMessages("accessibility"),
              std::vector<std::string>{"Accessibility trust changed to true"});

    desktop->setTrusted(false);
    env.advance(seconds(1));
    EXPECT_EQ(calls, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(ax::trustPromptCount(), 0) << "the poll never brings up the prompt";
}

// Each handler fires at its own start with the default trusted state. After the second start, only
// the newer handler hears the change and a single log line appears, so the first poll no longer
// runs.
TEST_F(TrustMonitoring, ASecondStartLeavesOneTimerAndTheNewestHandler) {
    std::vector<std::string> calls;
    manager.startTrustMonitoring([&](bool t) { calls.push_back(std::string("first:") + (t ? "1" : "0")); }, 1.0);
    manager.startTrustMonitoring([&](bool t) { calls.push_back(std::string("second:") + (t ? "1" : "0")); }, 1.0);
    EXPECT_EQ(calls, (std::vector<std::string>{"first:1", "second:1"}));

    desktop->setTrusted(false);
    env.advance(seconds(1));
    EXPECT_EQ(calls, (std::vector<std::string>{"first:1", "second:1", "second:0"}));
    EXPECT_EQ(env.logs().unifiedMessages("accessibility").size(), 1u) << "one timer, one line";
}

TEST_F(TrustMonitoring, StopEndsThePollAndDropsTheHandler) {
    int calls = 0;
    manager.startTrustMonitoring([&](bool) { ++calls; }, 1.0);
    manager.stopTrustMonitoring();
    // The timer pointer is cleared. The count stays at the one call made at start, even though
    // trust changes and 5 s pass.
    EXPECT_EQ(manager.pollTimer, nullptr);
    desktop->setTrusted(false);
    env.advance(seconds(5));
    EXPECT_EQ(calls, 1);
}

// The inner manager is destroyed before trust changes, and its handler is not called again in the
// 3 s that follow.
TEST_F(TrustMonitoring, ABridgeThatIsGoneIsNotPolled) {
    int calls = 0;
    {
        AccessibilityManager shortLived;
        shortLived.startTrustMonitoring([&](bool) { ++calls; }, 1.0);
    }
    desktop->setTrusted(false);
    env.advance(seconds(3));
    EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------- activation

class TreeActivation : public BridgeTest {
protected:
    // Reads a Boolean straight off the application element, which is where the activator writes
    // its flag.
    std::optional<bool> appBool(const sim::ApplicationRef& app, std::string_view attribute) {
        return axBoolAttribute(app->handle(), attribute);
    }
};

TEST_F(TreeActivation, MarksRegularApplicationsOnceAndSkipsOthersUntilActivated) {
    auto mail = addApp(appSpec("com.apple.mail", 501, json::array()));
    auto helper = addApp(appSpec("com.example.helper", 502, json::array(), {{"policy", "accessory"}}));
    auto daemon = addApp(appSpec("com.example.daemon", 503, json::array(), {{"policy", "prohibited"}}));

    // Starting twice still logs one start line and one mark per process. At start only the
    // regular-policy app at pid 501 is marked. The accessory and prohibited apps stay unset, and
    // AXEnhancedUserInterface is not written.
    manager.startManualAccessibilityActivator();
    manager.startManualAccessibilityActivator();
    EXPECT_EQ(appBool(mail, "AXManualAccessibility"), true);
    EXPECT_EQ(appBool(mail, "AXEnhancedUserInterface"), std::nullopt) << "only the one attribute";
    EXPECT_EQ(appBool(helper, "AXManualAccessibility"), std::nullopt);
    EXPECT_EQ(appBool(daemon, "AXManualAccessibility"), std::nullopt);
    EXPECT_EQ(linesWith("manual_ax: activator started").size(), 1u);
    EXPECT_EQ(linesWith("manual_ax: app=com.apple.mail pid=501 status=0").size(), 1u);

    // An activation marks whatever comes to the front, policy or not; once per process.
    desktop->activate(helper);
    // Activating the accessory helper marks it despite its policy. Activating it again, and
    // reactivating mail, add no further mark lines. The prohibited daemon is never activated, so
    // its pid stays out of the set.
    settle();
    desktop->activate(mail);
    settle();
    desktop->activate(helper);
    settle();
    EXPECT_EQ(appBool(helper, "AXManualAccessibility"), true);
    EXPECT_EQ(linesWith("manual_ax: app=com.example.helper").size(), 1u);
    EXPECT_EQ(linesWith("manual_ax: app=com.apple.mail").size(), 1u);
    EXPECT_EQ(manager.manualAXActivatedPIDs, (std::set<ProcessID>{501, 502}));
}

// This bundle gets both flags, and its pid is kept out of manualAXActivatedPIDs, so it is woken at
// each activation: one wake at start plus two in the loop makes three lines. The other app,
// activated twice, is marked only once.
TEST_F(TreeActivation, TeamsIsWokenAtEveryActivation) {
    auto teams = addApp(appSpec("com.microsoft.teams2", 700, json::array()));
    auto notes = addApp(appSpec("com.apple.Notes", 701, json::array()));
    manager.startManualAccessibilityActivator();
    for (int i = 0; i < 2; ++i) {
        desktop->activate(teams);
        settle();
        desktop->activate(notes);
        settle();
    }
    EXPECT_EQ(appBool(teams, "AXManualAccessibility"), true);
    EXPECT_EQ(appBool(teams, "AXEnhancedUserInterface"), true);
    // Once at start, then at both activations.
    const auto wakes = linesWith("manual_ax: edge_shell_wake app=com.microsoft.teams2 pid=700 status=0");
    EXPECT_EQ(wakes.size(), 3u);
    EXPECT_FALSE(manager.manualAXActivatedPIDs.contains(700));
    EXPECT_EQ(linesWith("manual_ax: app=com.apple.Notes").size(), 1u);
}

TEST_F(TreeActivation, WakeLogsAtInfoAndMarksAtDebug) {
    // The logger is reset so that the INFO level takes effect. The wake line then appears, while
    // the per-app mark lines, written at debug level, are dropped.
    platform::foundation::UserDefaults::standard().setString("logLevel", "INFO");
    core::resetLoggerForTesting();
    addApp(appSpec("com.microsoft.teams2", 700, json::array()));
    addApp(appSpec("com.apple.Notes", 701, json::array()));
    manager.startManualAccessibilityActivator();
    EXPECT_EQ(linesWith("edge_shell_wake").size(), 1u);
    EXPECT_TRUE(linesWith("manual_ax: app=").empty());
}

// The app refuses the write, so a single mark line with its error status is logged at start. The
// later activation adds no second line.
TEST_F(TreeActivation, AFailedWriteIsNotRetriedForThatProcess) {
    auto stubborn = addApp(appSpec("com.example.stubborn", 501, json::array(),
                                   {{"quirks", {{"refusesManualAccessibility", true}}}}));
    manager.startManualAccessibilityActivator();
    desktop->activate(stubborn);
    settle();
    const auto marks = linesWith("manual_ax: app=com.example.stubborn");
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_THAT(marks[0], ::testing::EndsWith("status=-25205"));
}

TEST_F(TreeActivation, TheProgramNeverMarksItself) {
    // The running program is reached through the shared workspace. Bringing it to the front marks
    // nothing, the set of marked pids stays empty, and ensureAXEnabled for the program's bundle id
    // answers "n/a".
    auto self = ws::Workspace::shared().currentApplication();
    // Even a regular program at the front is left alone.
    addApp(appSpec("com.quor.app", 900, json::array()));
    manager.startManualAccessibilityActivator();
    self->activateWithOptions(ws::kActivateIgnoringOtherApps);
    settle();
    EXPECT_TRUE(linesWith("manual_ax: app=com.quor.app").empty());
    EXPECT_TRUE(manager.manualAXActivatedPIDs.empty());
    EXPECT_EQ(manager.ensureAXEnabled("com.quor.app"), "n/a");
}

TEST_F(TreeActivation, StopRemovesTheObserver) {
    // The accessory policy keeps start from marking this app, so only the activation observer
    // could set the flag. After stop, the flag stays unset.
    auto mail = addApp(appSpec("com.apple.mail", 501, json::array(), {{"policy", "accessory"}}));
    manager.startManualAccessibilityActivator();
    manager.stopManualAccessibilityActivator();
    desktop->activate(mail);
    settle();
    EXPECT_EQ(appBool(mail, "AXManualAccessibility"), std::nullopt);
}

TEST_F(TreeActivation, EnsureEnabledStatuses) {
    auto slack = frontApp(appSpec("com.tinyspeck.slackmacgap", 501, json::array()));
    auto other = addApp(appSpec("com.apple.Notes", 502, json::array()));
    // ensureAXEnabled answers "n/a" for a bundle that is not frontmost and writes nothing. For the
    // frontmost app it writes and returns "bundle:set", here also turning on
    // AXEnhancedUserInterface, and the next call returns "bundle:already".
    EXPECT_EQ(manager.ensureAXEnabled("com.apple.Notes"), "n/a") << "not frontmost";
    EXPECT_EQ(axBoolAttribute(other->handle(), "AXManualAccessibility"), std::nullopt);

    EXPECT_EQ(manager.ensureAXEnabled("com.tinyspeck.slackmacgap"), "com.tinyspeck.slackmacgap:set");
    EXPECT_EQ(axBoolAttribute(slack->handle(), "AXEnhancedUserInterface"), true);
    EXPECT_EQ(manager.ensureAXEnabled("com.tinyspeck.slackmacgap"), "com.tinyspeck.slackmacgap:already");

    // Already on: recorded without a write.
    auto notion = frontApp(appSpec("notion.id", 503, json::array(), {{"attributes", {{"AXManualAccessibility", true}}}}));
    // An app whose AXManualAccessibility already reads true is reported as already and gets no
    // AXEnhancedUserInterface write. It is still recorded in axEnabledBundles.
    EXPECT_EQ(manager.ensureAXEnabled("notion.id"), "notion.id:already");
    EXPECT_EQ(axBoolAttribute(notion->handle(), "AXEnhancedUserInterface"), std::nullopt);
    EXPECT_TRUE(manager.axEnabledBundles.contains("notion.id"));
}

TEST_F(TreeActivation, EnsureEnabledRetriesAFailedWriteOnEveryCall) {
    auto app = frontApp(appSpec("com.example.stubborn", 501, json::array()));
    app->injectError("AXManualAccessibility", ax::Error::cannotComplete);
    // A failed write returns "failed:" plus the error name and is not recorded. Once the error is
    // cleared, the next call writes again and returns "set".
    EXPECT_EQ(manager.ensureAXEnabled("com.example.stubborn"), "com.example.stubborn:failed:cannotComplete");
    EXPECT_FALSE(manager.axEnabledBundles.contains("com.example.stubborn"));
    app->clearError("AXManualAccessibility");
    EXPECT_EQ(manager.ensureAXEnabled("com.example.stubborn"), "com.example.stubborn:set");
}

TEST_F(TreeActivation, TeamsCountsAsAwakeOnlyWithAWebArea) {
    // A web area below 31 levels, or past 400 elements, is not found.
    json deep = {{"role", "AXWebArea"}};
    // Each pass wraps the previous node in one more group, so 30 passes leave the web area under
    // 30 groups.
    for (int i = 0; i < 30; ++i) deep = {{"role", "AXGroup"}, {"children", json::array({deep})}};
    auto teams = frontApp(appSpec("com.microsoft.teams2", 700, json::array({deep})));
    // Window at depth 1, so the web area sits at depth 32.
    EXPECT_EQ(manager.ensureAXEnabled("com.microsoft.teams2"), "com.microsoft.teams2:edge_wake_sent:ok");
    // Without a found web area the bundle is not recorded, so each call probes again and sends the
    // wake. The suffix is the wake write's error name, which is "ok" on success.
    EXPECT_EQ(manager.ensureAXEnabled("com.microsoft.teams2"), "com.microsoft.teams2:edge_wake_sent:ok")
        << "not recorded, so it probes and wakes again";
    EXPECT_EQ(axBoolAttribute(teams->handle(), "AXEnhancedUserInterface"), true);

    // Clearing the attribute and injecting an error makes the next wake write fail, and its error
    // name replaces "ok" in the status.
    teams->setAttribute("AXEnhancedUserInterface", std::nullopt);
    teams->injectError("AXEnhancedUserInterface", ax::Error::attributeUnsupported);
    EXPECT_EQ(manager.ensureAXEnabled("com.microsoft.teams2"),
              "com.microsoft.teams2:edge_wake_sent:attributeUnsupported");
}

// The application sits at depth 0 and the window at 1. So 28 groups put the web area at depth 30,
// where it is found, and 29 groups put it at 31, where it is not.
TEST_F(TreeActivation, FindWebAreaLimits) {
    auto chain = [](int groups) {
        json node = {{"role", "AXWebArea"}};
        for (int i = 0; i < groups; ++i) node = {{"role", "AXGroup"}, {"children", json::array({node})}};
        return node;
    };
    // Application (0) → window (1) → groups → web area.
    struct Case {
        int groups;
        bool found;
    };
    int pid = 800;
    for (const auto c : {Case{28, true}, Case{29, false}}) {
        SCOPED_TRACE(c.groups);
        auto app = addApp(appSpec("com.example.deep" + std::to_string(pid), pid, json::array({chain(c.groups)})));
        ++pid;
        int visited = 0;
        EXPECT_EQ(AccessibilityManager::findWebArea(app->handle(), 0, visited), c.found);
    }
    // 400 elements before the web area: not reached.
    json wide = json::array();
    // There are 398 buttons plus the web area. In visit order the application is element 1, the
    // window 2 and the buttons 3 to 400. The 400-element budget is spent before the web area, and
    // visited stops at 400.
    for (int i = 0; i < 398; ++i) wide.push_back({{"role", "AXButton"}});
    wide.push_back({{"role", "AXWebArea"}});
    auto app = addApp(appSpec("com.example.wide", 900, wide));
    int visited = 0;
    EXPECT_FALSE(AccessibilityManager::findWebArea(app->handle(), 0, visited));
    EXPECT_EQ(visited, 400);
    // Dropping one button makes the web area the 400th visit, still within the budget, so it is
    // found.
    wide.erase(wide.begin());
    auto app2 = addApp(appSpec("com.example.wide2", 901, wide));
    visited = 0;
    EXPECT_TRUE(AccessibilityManager::findWebArea(app2->handle(), 0, visited));
}

}  // namespace
}  // namespace quor::accessibility
