/*
 * Drives the accessibility API against a simulated desktop. Applications are added from JSON
 * definitions, and their elements are then read, written, watched and acted on through the ax
 * functions. Switches on the desktop and on each application inject error codes, focus blackouts,
 * loss of trust and application quirks. appDefinition builds an application with one window around
 * the given children, and field builds a text field that is focused unless told otherwise. read
 * checks the error code of every read it makes, so an expected failure needs no separate
 * assertion. The DesktopTest fixture supplies addApp, findByIdentifier, settle, env and desktop.
 */
#include "platform/ax/accessibility.hpp"
#include "platform/events/events.hpp"
#include "platform/pasteboard/pasteboard.hpp"
#include "support/sim_desktop.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quor::platform::sim {
namespace {
using ax::Error;
using ax::UIElement;
using ax::Value;
using foundation::Duration;
using nlohmann::json;

json appDefinition(const std::string& bundle, int pid, json children, json extra = json::object()) {
    json definition = {{"name", bundle}, {"bundleId", bundle}, {"pid", pid},
                 {"windows", json::array({{{"title", bundle + " window"}, {"frame", {100, 100, 600, 400}},
                                           {"children", std::move(children)}}})}};
    // Extra keys are copied last, so they override the defaults; quirks reach an application this
    // way.
    for (auto& [k, v] : extra.items()) definition[k] = v;
    return definition;
}

json field(const std::string& id, const std::string& text, json extra = json::object()) {
    // Each field starts out focused; a second field in one window is passed {"focused", false}.
    json f = {{"kind", "textField"}, {"identifier", id}, {"text", text}, {"frame", {100, 200, 300, 20}}, {"focused", true}};
    for (auto& [k, v] : extra.items()) f[k] = v;
    return f;
}

std::optional<Value> read(const UIElement& e, std::string_view attribute, Error expected = Error::success) {
    std::optional<Value> v;
    // The attribute is named in the failure message. The value is returned even when the expected
    // error is not success, so callers can also check that it is empty.
    EXPECT_EQ(ax::copyAttributeValue(e, attribute, v), expected) << attribute;
    return v;
}

class DesktopAccessibilityTest : public testing::DesktopTest {};

TEST_F(DesktopAccessibilityTest, SystemWideFocusFollowsTheFrontmostApplication) {
    auto mail = addApp(appDefinition("com.apple.mail", 501, {field("to", "Ann")}));
    auto notes = addApp(appDefinition("com.apple.Notes", 502, {field("note", "milk")}));
    const auto sys = ax::createSystemWide();
    // With no application in front, the system-wide element has no focused element to give.
    read(sys, ax::kAXFocusedUIElementAttribute, Error::noValue);  // nothing in front yet

    desktop->activate(mail);
    // System-wide focus is the focused element of the frontmost application.
    EXPECT_EQ(read(sys, ax::kAXFocusedUIElementAttribute)->asElement(), findByIdentifier(mail, "to")->handle());
    EXPECT_EQ(read(sys, ax::kAXFocusedApplicationAttribute)->asElement(), UIElement::application(501));

    desktop->activate(notes);
    const auto focused = read(sys, ax::kAXFocusedUIElementAttribute)->asElement();
    EXPECT_EQ(focused, findByIdentifier(notes, "note")->handle());
    EXPECT_EQ(*read(*focused, ax::kAXValueAttribute)->asString(), "milk");
    EXPECT_EQ(focused->pid(), 502);

    // The program itself in front: its own windows are not part of this tree.
    workspace::Workspace::shared().currentApplication()->activateWithOptions(workspace::kActivateIgnoringOtherApps);
    // The program's own windows are not part of the simulated tree, so there is no focused
    // element.
    read(sys, ax::kAXFocusedUIElementAttribute, Error::noValue);
    // The focused application is still reported, as the program's own process.
    EXPECT_EQ(read(sys, ax::kAXFocusedApplicationAttribute)->asElement()->pid(),
              workspace::Workspace::shared().currentApplication()->processIdentifier());
}

TEST_F(DesktopAccessibilityTest, ASwitchLeavesTheSystemWideFocusUnreadableForAMoment) {
    struct Case {
        const char* name;
        double blackout;    // seconds
        double wait;        // seconds after the switch
        Error afterWaiting;
    };
    // A 0.1 s blackout read after exactly 0.1 s has ended, so its end point already counts as
    // over.
    const Case cases[] = {
        {"a moment", 0.1, 0.1, Error::success},
        // Past the clock's end the blackout never ends, rather than wrapping
        // around to one that has always ended.
        {"beyond the clock's end", 1e300, 86400, Error::cannotComplete},
    };
    // A new process id for each case, so each case adds a fresh application.
    int pid = 501;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mail = addApp(appDefinition("com.apple.mail", pid++, {field("to", "")}));
        // Set before the switch, because the blackout starts at activation.
        desktop->setFocusSwitchBlackout(foundation::seconds(c.blackout));
        desktop->activate(mail);
        read(ax::createSystemWide(), ax::kAXFocusedUIElementAttribute, Error::cannotComplete);
        // Only the system-wide focus is blacked out; the application answers for its own focus.
        read(mail->handle(), ax::kAXFocusedUIElementAttribute);  // the application's own focus answers
        // Advances the environment's clock only; no real time passes.
        env.advance(foundation::seconds(c.wait));
        read(ax::createSystemWide(), ax::kAXFocusedUIElementAttribute, c.afterWaiting);
    }
}

TEST_F(DesktopAccessibilityTest, AttributesReadWithTheirTypes) {
    auto app = addApp(appDefinition(
        "com.google.Chrome", 510,
        {{{"template", "webArea"},
          {"url", "https://mail.example.com/#inbox/1"},
          {"frame", {100, 130, 600, 360}},
          {"children",
           {{{"kind", "textArea"}, {"identifier", "body"}, {"text", "Hi 👋🏽"}, {"frame", {110, 300, 400, 60}},
             {"domIdentifier", "editor"}, {"domClassList", {"messageInput", "x"}}, {"editable", true},
             {"focused", true}, {"attributes", {{"AXPlaceholder", nullptr}, {"AXRows", 3}}}}}}}}));
    desktop->activate(app);
    auto body = findByIdentifier(app, "body")->handle();
    EXPECT_EQ(*read(body, "AXRole")->asString(), "AXTextArea");
    // "Hi " is 3 units and each of the two emoji code points takes a surrogate pair, so the count
    // is 3 + 4 = 7.
    EXPECT_EQ(read(body, "AXNumberOfCharacters")->asInteger(), 7);  // UTF-16 units
    // With no selection given, the caret sits at the end: location 7, length 0.
    EXPECT_EQ(read(body, "AXSelectedTextRange")->asRange(), ax::TextRange(7, 0));
    EXPECT_EQ(read(body, "AXPosition")->asPoint(), (Point{110, 300}));
    EXPECT_EQ(read(body, "AXSize")->asSize(), (foundation::Size{400, 60}));
    EXPECT_EQ(read(body, "AXFrame")->asRect(), Rect(110, 300, 400, 60));
    EXPECT_EQ(read(body, "AXEditable")->asBool(), true);
    EXPECT_EQ(*read(body, "AXDOMIdentifier")->asString(), "editor");
    EXPECT_EQ(read(body, "AXDOMClassList")->asStrings(), (std::vector<std::string>{"messageInput", "x"}));
    // The count of rows comes back as a number, whose string form is "3".
    EXPECT_EQ(read(body, "AXRows")->numberStringValue(), "3");
    EXPECT_FALSE(read(body, "AXPlaceholder").has_value());  // success with no value
    read(body, "AXNoSuchThing", Error::attributeUnsupported);
    // The role description comes from the role, not from the definition.
    EXPECT_EQ(*read(body, "AXRoleDescription")->asString(), "text entry area");

    // Up the tree: web area, window, application.
    const auto web = *read(body, "AXParent")->asElement();
    EXPECT_EQ(*read(web, "AXRole")->asString(), "AXWebArea");
    EXPECT_EQ(read(web, "AXURL")->asURL()->absoluteString, "https://mail.example.com/#inbox/1");
    // The web area gives its URL both as a URL value and as the AXDocument string.
    EXPECT_EQ(*read(web, "AXDocument")->asString(), "https://mail.example.com/#inbox/1");
    EXPECT_EQ(read(web, "AXChildren")->asElements(), std::vector<UIElement>{body});
    const auto window = *read(web, "AXParent")->asElement();
    EXPECT_EQ(*read(window, "AXTitle")->asString(), "com.google.Chrome window");
    EXPECT_EQ(read(window, "AXParent")->asElement(), app->handle());
    EXPECT_EQ(read(app->handle(), "AXWindows")->asElements(), std::vector<UIElement>{window});
    EXPECT_EQ(read(app->handle(), "AXFocusedWindow")->asElement(), window);
    EXPECT_EQ(read(app->handle(), "AXMainWindow")->asElement(), window);
    EXPECT_EQ(*read(app->handle(), "AXTitle")->asString(), "com.google.Chrome");

    // Identity: two reads give equal handles.
    EXPECT_EQ(read(ax::createSystemWide(), "AXFocusedUIElement")->asElement(), body);

    std::vector<std::string> names;
    ASSERT_EQ(ax::copyAttributeNames(body, names), Error::success);
    for (const char* n : {"AXRole", "AXValue", "AXSelectedTextRange", "AXDOMIdentifier", "AXFrame"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    }
    ax::ProcessID pid = 0;
    EXPECT_EQ(ax::getPid(body, pid), Error::success);
    EXPECT_EQ(pid, 510);
    // The system-wide element belongs to no process, so asking for its pid is an illegal argument.
    EXPECT_EQ(ax::getPid(ax::createSystemWide(), pid), Error::illegalArgument);
}

TEST_F(DesktopAccessibilityTest, ActionsRaiseWindowsAndFocusFields) {
    auto mail = addApp(appDefinition("com.apple.mail", 501,
                                     {field("to", "Ann"), field("cc", "", {{"focused", false}, {"errors", {{"AXPress", -25204}}}})}));
    auto notes = addApp(appDefinition("com.apple.Notes", 502, {field("note", "")}));
    desktop->activate(notes);
    // Raising a window also brings its application to the front.
    EXPECT_EQ(ax::performAction(mail->windows().front()->handle(), ax::kAXRaiseAction), Error::success);
    EXPECT_EQ(desktop->frontmost(), mail);
    // The injected AXPress code comes back as cannotComplete.
    EXPECT_EQ(ax::performAction(findByIdentifier(mail, "cc")->handle(), ax::kAXPressAction), Error::cannotComplete);
    EXPECT_EQ(ax::performAction(findByIdentifier(mail, "to")->handle(), "AXShowMenu"), Error::actionUnsupported);
    // Raise works on windows only; the application element does not support it.
    EXPECT_EQ(ax::performAction(mail->handle(), ax::kAXRaiseAction), Error::actionUnsupported);
    // Writing AXFocused moves the focus, and the system-wide focus follows it.
    EXPECT_EQ(ax::setAttributeValue(findByIdentifier(mail, "cc")->handle(), "AXFocused", Value::boolean(true)),
              Error::success);
    EXPECT_EQ(read(ax::createSystemWide(), "AXFocusedUIElement")->asElement(), findByIdentifier(mail, "cc")->handle());
    EXPECT_EQ(read(findByIdentifier(mail, "cc")->handle(), "AXFocused")->asBool(), true);
    // The field that had focus before reports false now.
    EXPECT_EQ(read(findByIdentifier(mail, "to")->handle(), "AXFocused")->asBool(), false);
}

TEST_F(DesktopAccessibilityTest, InjectedErrorsAndUnknownElementsAnswerWithTheirCodes) {
    auto app = addApp(appDefinition("com.apple.mail", 501, {field("to", "Ann", {{"errors", {{"AXValue", -25212}, {"AXBoundsForRange", -25204}}}})}));
    auto to = findByIdentifier(app, "to");
    // An injected code for AXValue fails both the read and the write of that attribute.
    read(to->handle(), "AXValue", Error::noValue);
    EXPECT_EQ(ax::setAttributeValue(to->handle(), "AXValue", Value("x")), Error::noValue);
    std::optional<Value> v;
    EXPECT_EQ(ax::copyParameterizedAttributeValue(to->handle(), "AXBoundsForRange", Value(ax::TextRange(0, 0)), v),
              Error::cannotComplete);
    EXPECT_EQ(ax::copyParameterizedAttributeValue(to->handle(), "AXNoSuchParameter", Value(ax::TextRange(0, 0)), v),
              Error::parameterizedAttributeUnsupported);
    to->injectError("AXRole", Error::failure);
    read(to->handle(), "AXRole", Error::failure);
    // Clearing one attribute's error restores its read; the AXRole error injected above is left in
    // place.
    to->clearError("AXValue");
    EXPECT_EQ(*read(to->handle(), "AXValue")->asString(), "Ann");

    desktop->activate(app);
    desktop->injectSystemWideError("AXFocusedUIElement", Error::cannotComplete);
    read(ax::createSystemWide(), "AXFocusedUIElement", Error::cannotComplete);
    desktop->clearSystemWideError("AXFocusedUIElement");
    read(ax::createSystemWide(), "AXFocusedUIElement");

    // A process with no application answers cannotComplete, while pid 0 and an unknown node id are
    // invalid elements.
    read(UIElement::application(4242), "AXFocusedUIElement", Error::cannotComplete);
    read(UIElement::application(0), "AXFocusedUIElement", Error::invalidUIElement);
    read(UIElement::node(501, 999999), "AXRole", Error::invalidUIElement);
    app->injectError("AXFocusedWindow", Error::cannotComplete);
    read(app->handle(), "AXFocusedWindow", Error::cannotComplete);

    // The handle is kept, while the element it names is removed from its parent and the last
    // reference dropped.
    const auto handle = to->handle();
    to->parent()->removeChild(to);
    to.reset();
    read(handle, "AXRole", Error::invalidUIElement);  // the element went away
}

TEST_F(DesktopAccessibilityTest, SecureFieldsNeverGiveTheirValue) {
    auto app = addApp(appDefinition("com.apple.Safari", 520, {field("pw", "", {{"kind", "secureField"}})}));
    desktop->activate(app);
    // Each character is typed into the focused secure field.
    for (char c : std::string("s3cret")) desktop->typeCharacter(std::string(1, c));
    settle();
    auto pw = findByIdentifier(app, "pw")->handle();
    EXPECT_EQ(*read(pw, "AXSubrole")->asString(), "AXSecureTextField");
    read(pw, "AXValue", Error::noValue);
    read(pw, "AXSelectedText", Error::noValue);
    // The length is given even though the text is not: six characters.
    EXPECT_EQ(read(pw, "AXNumberOfCharacters")->asInteger(), 6);
    // Cleared first, so an empty pasteboard after Command-A and Command-C shows that the copy put
    // nothing there.
    pasteboard::Pasteboard::general().clearContents();
    desktop->pressKey(events::keycode::a, events::kEventFlagMaskCommand);
    desktop->pressKey(events::keycode::c, events::kEventFlagMaskCommand);
    settle();
    EXPECT_EQ(pasteboard::Pasteboard::general().stringForType(pasteboard::kPasteboardTypeString), std::nullopt);
}

TEST_F(DesktopAccessibilityTest, BoundsLinesAndCaretFollowTheFixedWidthLayout) {
    // A text area 100 wide holds 11 units a line: (100 - 2 * 4) / 8.
    auto app = addApp(appDefinition("com.apple.Notes", 502,
                              {{{"kind", "textArea"}, {"identifier", "n"}, {"text", "hello world, again\nok"},
                                {"frame", {100, 200, 100, 80}}, {"selection", {3, 0}}, {"focused", true}}}));
    auto n = findByIdentifier(app, "n")->handle();
    auto bounds = [&](std::int64_t loc, std::int64_t len) {
        std::optional<Value> v;
        const Error e = ax::copyParameterizedAttributeValue(n, "AXBoundsForRange", Value(ax::TextRange(loc, len)), v);
        return e == Error::success ? v->asRect() : std::nullopt;
    };
    EXPECT_EQ(bounds(3, 0), Rect(128, 202, 0, 17));    // the caret: 4 + 3 * 8 from the left, 2 from the top
    EXPECT_EQ(bounds(0, 5), Rect(104, 202, 40, 17));   // "hello"
    // Offset 12 is one character into the second line, which starts at 11: x = 100 + 4 + 8 = 112,
    // y = 202 + 17 = 219.
    EXPECT_EQ(bounds(12, 2), Rect(112, 219, 16, 17));  // on the wrapped second line
    // A range across lines gives the whole band: the full 92-wide inner width, two lines tall.
    EXPECT_EQ(bounds(0, 13), Rect(104, 202, 92, 34));  // across lines: the lines' band
    // Offset 19 starts the third line: y = 202 + 2 * 17 = 236.
    EXPECT_EQ(bounds(19, 2), Rect(104, 236, 16, 17));  // "ok" after the line break
    // The text is 21 units long, so 20 + 5 runs past its end.
    EXPECT_EQ(bounds(20, 5), std::nullopt);            // beyond the text

    auto lineRange = [&](std::int64_t line) {
        std::optional<Value> v;
        ax::copyParameterizedAttributeValue(n, "AXRangeForLine", Value::integer(line), v);
        return v ? v->asRange() : std::nullopt;
    };
    EXPECT_EQ(lineRange(0), ax::TextRange(0, 11));
    EXPECT_EQ(lineRange(1), ax::TextRange(11, 8));  // "again" and its line break
    EXPECT_EQ(lineRange(2), ax::TextRange(19, 2));
    EXPECT_EQ(lineRange(3), std::nullopt);
    EXPECT_EQ(read(n, "AXInsertionPointLineNumber")->asInteger(), 0);
    ASSERT_EQ(ax::setAttributeValue(n, "AXSelectedTextRange", Value(ax::TextRange(20, 0))), Error::success);
    EXPECT_EQ(read(n, "AXInsertionPointLineNumber")->asInteger(), 2);
    std::optional<Value> piece;
    ASSERT_EQ(ax::copyParameterizedAttributeValue(n, "AXStringForRange", Value(ax::TextRange(6, 5)), piece), Error::success);
    EXPECT_EQ(*piece->asString(), "world");
}

TEST_F(DesktopAccessibilityTest, SettableChecks) {
    json button = {{"role", "AXButton"}, {"identifier", "send"}, {"title", "Send"},
                   {"attributes", {{"AXSelected", false}}}, {"settable", {"AXSelected"}}};
    auto app = addApp(appDefinition("com.apple.mail", 501,
                              json::array({field("to", "Ann"),
                                           field("ro", "fixed", {{"editable", false}, {"focused", false}}), button})));
    auto settable = [](const ElementRef& e, std::string_view a) {
        bool s = false;
        const Error err = ax::isAttributeSettable(e->handle(), a, s);
        return err == Error::success ? std::optional<bool>(s) : std::nullopt;
    };
    auto to = findByIdentifier(app, "to"), ro = findByIdentifier(app, "ro"), send = findByIdentifier(app, "send");
    EXPECT_EQ(settable(to, "AXValue"), true);
    EXPECT_EQ(settable(to, "AXSelectedText"), true);
    // A field marked not editable cannot have its value set.
    EXPECT_EQ(settable(ro, "AXValue"), false);
    EXPECT_EQ(settable(send, "AXTitle"), false);
    EXPECT_EQ(settable(send, "AXSelected"), true);
    // The button has no AXValue at all, so the query fails and the helper gives no value.
    EXPECT_EQ(settable(send, "AXValue"), std::nullopt);  // attributeUnsupported
    bool s = false;
    // The application's AXManualAccessibility reports as settable.
    EXPECT_EQ(ax::isAttributeSettable(app->handle(), "AXManualAccessibility", s), Error::success);
    EXPECT_TRUE(s);
    // Writing an attribute that is not settable fails with attributeUnsupported.
    EXPECT_EQ(ax::setAttributeValue(send->handle(), "AXTitle", Value("Go")), Error::attributeUnsupported);
    EXPECT_EQ(ax::setAttributeValue(send->handle(), "AXSelected", Value::boolean(true)), Error::success);
    EXPECT_EQ(read(send->handle(), "AXSelected")->asBool(), true);
}

TEST_F(DesktopAccessibilityTest, ObserversFireOnFocusAndValueChanges) {
    auto app = addApp(appDefinition("com.apple.mail", 501,
                              {field("to", "Ann"), field("subject", "", {{"frame", {100, 240, 300, 20}}, {"focused", false}})}));
    desktop->activate(app);
    std::vector<std::string> got;
    ax::ObserverRef observer;
    ASSERT_EQ(ax::observerCreate(
                  501,
                  [&](ax::Observer&, const UIElement& e, std::string_view n, void*) {
                      std::optional<Value> id;
                      ax::copyAttributeValue(e, "AXIdentifier", id);
                      // Records each notification as "name:identifier", with "?" when the element
                      // gives no identifier.
                      got.push_back(std::string(n) + ":" + (id ? *id->asString() : "?"));
                  },
                  observer),
              Error::success);
    for (auto n : {ax::kAXFocusedUIElementChangedNotification, ax::kAXValueChangedNotification,
                   ax::kAXSelectedTextChangedNotification}) {
        // Registered on the application element, which covers the notifications of all its
        // elements.
        ASSERT_EQ(ax::observerAddNotification(observer, app->handle(), n, nullptr), Error::success);
    }
    // The notifications are delivered through the run loop; settle() gives it time to run.
    ax::runLoopAddSource(ax::observerGetRunLoopSource(observer), foundation::kDefaultMode);

    desktop->typeCharacter("!");
    settle();
    // Typing into the focused field reports a value change, then a selection change.
    EXPECT_EQ(got, (std::vector<std::string>{"AXValueChanged:to", "AXSelectedTextChanged:to"}));
    got.clear();
    // (150, 250) lies inside the subject field's frame, which spans y 240 to 260.
    desktop->click({150, 250});  // into the subject field
    settle();
    EXPECT_EQ(got, (std::vector<std::string>{"AXFocusedUIElementChanged:subject", "AXSelectedTextChanged:subject"}));
    got.clear();
    ASSERT_EQ(ax::setAttributeValue(findByIdentifier(app, "subject")->handle(), "AXValue", Value("Lunch")),
              Error::success);
    settle();
    // A value written through the API reports the same pair of notifications as typing does.
    EXPECT_EQ(got, (std::vector<std::string>{"AXValueChanged:subject", "AXSelectedTextChanged:subject"}));
}

TEST_F(DesktopAccessibilityTest, ObserverFailuresComeFromTheApplication) {
    auto app = addApp(appDefinition("com.example.electron", 530, {field("f", "")}));
    // The application decides the outcome of observerCreate. Resetting the switch lets creation
    // succeed again.
    app->observerCreateError = Error::cannotComplete;
    ax::ObserverRef observer;
    auto cb = [](ax::Observer&, const UIElement&, std::string_view, void*) {};
    EXPECT_EQ(ax::observerCreate(530, cb, observer), Error::cannotComplete);
    app->observerCreateError.reset();
    // The add failure likewise comes from the application, once an observer exists.
    app->observerAddError = Error::notificationUnsupported;
    ASSERT_EQ(ax::observerCreate(530, cb, observer), Error::success);
    EXPECT_EQ(ax::observerAddNotification(observer, app->handle(), ax::kAXFocusedUIElementChangedNotification, nullptr),
              Error::notificationUnsupported);
}

TEST_F(DesktopAccessibilityTest, ATreeAppearsOnlyAfterManualAccessibilityIsSet) {
    struct Case {
        const char* quirk;
        const char* attribute;
        bool refuses;
        Error writeResult;
        bool visibleAfter;
    } cases[] = {{"treeNeedsManualAccessibility", "AXManualAccessibility", false, Error::success, true},
                 {"treeNeedsManualAccessibility", "AXEnhancedUserInterface", false, Error::success, true},
                 {"treeNeedsManualAccessibility", "AXManualAccessibility", true, Error::attributeUnsupported, false},
                 {"treeNeedsEnhancedUserInterface", "AXManualAccessibility", false, Error::success, false},
                 {"treeNeedsEnhancedUserInterface", "AXEnhancedUserInterface", false, Error::success, true}};
    int pid = 540;
    for (const auto& c : cases) {
        auto app = addApp(appDefinition("com.microsoft.teams2", pid++, {field("msg", "hi")},
                                  {{"quirks", {{c.quirk, true}, {"refusesManualAccessibility", c.refuses}}}}));
        desktop->activate(app);
        // Before any write the tree is hidden: no focused element and no windows.
        read(ax::createSystemWide(), "AXFocusedUIElement", Error::noValue);
        EXPECT_EQ(read(app->handle(), "AXWindows")->asElements()->size(), 0u);
        // The attribute cannot be read before it has been written.
        read(app->handle(), "AXManualAccessibility", Error::attributeUnsupported);
        EXPECT_EQ(ax::setAttributeValue(app->handle(), c.attribute, Value::boolean(true)), c.writeResult);
        const Error focus = c.visibleAfter ? Error::success : Error::noValue;
        read(ax::createSystemWide(), "AXFocusedUIElement", focus);
        EXPECT_EQ(read(app->handle(), "AXWindows")->asElements()->size(), c.visibleAfter ? 1u : 0u) << c.attribute;
        if (c.writeResult == Error::success) {
            // Only a write that succeeded reads back as true.
            EXPECT_EQ(read(app->handle(), c.attribute)->asBool(), true);
        }
    }
}

TEST_F(DesktopAccessibilityTest, WriteQuirksChangeWhenAndWhetherAWriteApplies) {
    struct Case {
        const char* name;
        json quirks;
        Error result;
        std::string valueAtOnce;
        std::string valueLater;
    } cases[] = {
        {"plain", json::object(), Error::success, "Dear Ann", "Dear Ann"},
        {"text writes ignored", {{"ignoresAXTextWrites", true}}, Error::success, "Hi Ann", "Hi Ann"},
        // The selection stays where it was: the text goes in at the caret.
        {"range writes ignored", {{"ignoresAXRangeWrites", true}}, Error::success, "Hi AnnDear", "Hi AnnDear"},
        {"late", {{"axWriteDelay", 0.03}}, Error::success, "Hi Ann", "Dear Ann"},
        {"failure but applied", {{"axWriteReportsFailure", true}}, Error::cannotComplete, "Dear Ann", "Dear Ann"},
    };
    int pid = 550;
    for (const auto& c : cases) {
        auto app = addApp(appDefinition("com.example.app", pid++, {field("f", "Hi Ann")}, {{"quirks", c.quirks}}));
        auto f = findByIdentifier(app, "f")->handle();
        // The selection is set first, so the text write replaces "Hi".
        ASSERT_EQ(ax::setAttributeValue(f, "AXSelectedTextRange", Value(ax::TextRange(0, 2))), Error::success);
        EXPECT_EQ(ax::setAttributeValue(f, "AXSelectedText", Value("Dear")), c.result) << c.name;
        EXPECT_EQ(*read(f, "AXValue")->asString(), c.valueAtOnce) << c.name;
        // 0.05 s is past the 0.03 s write delay, so a late write has landed by now.
        env.advance(foundation::seconds(0.05));
        EXPECT_EQ(*read(f, "AXValue")->asString(), c.valueLater) << c.name;
    }
    // No selected range: the range, the selected text and the bounds are unsupported.
    auto app = addApp(appDefinition("com.example.norange", 560, {field("f", "abc")}, {{"quirks", {{"noSelectedRange", true}}}}));
    auto f = findByIdentifier(app, "f")->handle();
    read(f, "AXSelectedTextRange", Error::attributeUnsupported);
    read(f, "AXSelectedText", Error::attributeUnsupported);
    std::optional<Value> v;
    EXPECT_EQ(ax::copyParameterizedAttributeValue(f, "AXBoundsForRange", Value(ax::TextRange(0, 0)), v),
              Error::parameterizedAttributeUnsupported);
    EXPECT_EQ(*read(f, "AXValue")->asString(), "abc");
}

TEST_F(DesktopAccessibilityTest, UntrustedReadsFailWithApiDisabledAndTapsAreRefused) {
    auto app = addApp(appDefinition("com.apple.mail", 501, {field("to", "Ann")}));
    desktop->activate(app);
    // While the program is untrusted, every read fails with apiDisabled, including the system-wide
    // focus.
    desktop->setTrusted(false);
    read(ax::createSystemWide(), "AXFocusedUIElement", Error::apiDisabled);
    read(findByIdentifier(app, "to")->handle(), "AXValue", Error::apiDisabled);
    // Creating an event tap while untrusted gives no tap.
    EXPECT_EQ(events::eventTapCreate(events::EventTapLocation::session, events::EventTapPlacement::headInsert,
                                     events::EventTapOptions::listenOnly, events::eventMaskBit(events::EventType::keyDown),
                                     [](events::EventTapProxy, events::EventType, const events::EventRef& e, void*) { return e; },
                                     nullptr),
              nullptr);
    EXPECT_FALSE(ax::isProcessTrustedWithOptions({.prompt = false}));
    // Trust is restored and the same read succeeds again.
    desktop->setTrusted(true);
    EXPECT_EQ(*read(findByIdentifier(app, "to")->handle(), "AXValue")->asString(), "Ann");
}

}  // namespace
}  // namespace quor::platform::sim
