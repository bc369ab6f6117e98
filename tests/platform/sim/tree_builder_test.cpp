/*
 * Checks that JSON descriptions become accessibility trees through templates, and that addApp
 * carries a process's pid, policy, quirks, activation and focus. Also checks that the window list
 * puts the program's own windows before the desktop's, that malformed descriptions and key chords
 * throw BuildError, and that ScenarioRunner plays steps. The outline helper renders a subtree as
 * text so a whole tree is compared in one string. The scenario test also installs a tap from
 * onStart and checks the log the runner writes: the time of each step, the focused field's state
 * and the taps.
 */
#include "platform/events/events.hpp"
#include "platform/sim/scenario.hpp"
#include "platform/sim/tree_builder.hpp"
#include "support/sim_desktop.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace quor::platform::sim {
namespace {
using nlohmann::json;

class TreeBuilderTest : public testing::DesktopTest {};

// The roles and labels of a subtree in pre-order, one line per element.
std::string outline(const ElementRef& e, int depth = 0) {
    // Like the thread-pages outline, but it also prints AXIdentifier and never prints frames.
    std::string line = std::string(static_cast<std::size_t>(depth) * 2, ' ') + e->role();
    for (const char* a : {"AXSubrole", "AXDescription", "AXIdentifier", "AXTitle"}) {
        if (const auto v = e->stringAttribute(a); !v.empty()) line += std::string(" ") + a + "=" + v;
    }
    if (e->text) line += " text=" + e->text->valueUTF8();
    if (const auto* v = e->stored("AXValue"); v && *v && (*v)->asString()) line += " value=" + *(*v)->asString();
    std::string out = line + "\n";
    for (const auto& c : e->children()) out += outline(c, depth + 1);
    return out;
}

TEST_F(TreeBuilderTest, TemplatesMakeTheTreesTheProgramReads) {
    ElementRef focused;
    // The third argument receives the element the template marks as focused; here that is the
    // message body.
    auto compose = buildElement({{"template", "mailCompose"}, {"to", "ann@example.com"}, {"subject", "Lunch"},
                                 {"body", "Hi Ann"}, {"bodyDomIdentifier", "ms-outlook-mac-text-editor"}},
                                Rect(0, 0, 500, 300), &focused);
    EXPECT_EQ(outline(compose),
              "AXGroup AXDescription=Compose\n"
              "  AXTextField AXDescription=To text=ann@example.com\n"
              "  AXTextField AXDescription=Subject text=Lunch\n"
              "  AXScrollArea\n"
              "    AXTextArea AXDescription=Message Body text=Hi Ann\n");
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->text->valueUTF8(), "Hi Ann");
    EXPECT_EQ(focused->stringAttribute("AXDOMIdentifier"), "ms-outlook-mac-text-editor");
    EXPECT_EQ(focused->frame, Rect(0, 0, 500, 300));  // children take the parent's frame

    // A message's group description is "sender: text" when a sender is given and just the text
    // otherwise.
    auto list = buildElement({{"template", "messageList"},
                              {"messages", {{{"sender", "Ann"}, {"text", "See you"}}, {{"text", "Sure"}}}}},
                             std::nullopt, nullptr);
    EXPECT_EQ(outline(list),
              "AXGroup AXDescription=Message List\n"
              "  AXGroup AXDescription=Ann: See you\n"
              "    AXStaticText value=See you\n"
              "  AXGroup AXDescription=Sure\n"
              "    AXStaticText value=Sure\n");

    // With only a sender and a text, the pane holds two bare static texts, not the labelled groups
    // the thread-pages test gets from a fuller description.
    auto pane = buildElement({{"template", "readingPane"}, {"messages", {{{"sender", "Bo"}, {"text", "Report"}}}}},
                             std::nullopt, nullptr);
    EXPECT_EQ(outline(pane),
              "AXWebArea AXDescription=Reading Pane\n"
              "  AXStaticText value=Bo\n"
              "  AXStaticText value=Report\n");

    // A template can sit inside another's children; with no style the web area adds nothing of its
    // own around them.
    auto web = buildElement({{"template", "webArea"}, {"url", "https://example.com/x"},
                             {"children", {{{"template", "chatInput"}, {"text", "yo"}}}}},
                            std::nullopt, nullptr);
    EXPECT_EQ(outline(web), "AXWebArea\n  AXTextArea AXDescription=Message input text=yo\n");
    EXPECT_EQ((*web->stored("AXURL"))->asURL()->absoluteString, "https://example.com/x");
}

TEST_F(TreeBuilderTest, ApplicationsComeWithTheirProcessQuirksAndFocus) {
    // A pid of -1 is taken as given, and "granted": false makes activation fail.
    auto app = addApp({{"name", "Teams"}, {"bundleId", "com.microsoft.teams2"}, {"pid", -1}, {"policy", "accessory"},
                       {"quirks", {{"axWriteDelay", 0.25}, {"ignoresCommandC", true}}},
                       {"activation", {{"granted", false}}},
                       {"windows", {{{"title", "Chat | Ann"}, {"children", {{{"template", "chatInput"}, {"identifier", "in"}}}}}}}});
    EXPECT_EQ(app->pid(), -1);
    EXPECT_EQ(app->running()->activationPolicy(), workspace::ActivationPolicy::accessory);
    // The quirk's 0.25 seconds is stored as 250 milliseconds.
    EXPECT_EQ(app->quirks.axWriteDelay, foundation::milliseconds(250));
    EXPECT_TRUE(app->quirks.ignoresCommandC);
    EXPECT_FALSE(app->running()->activateWithOptions(workspace::kActivateIgnoringOtherApps));
    // The chat input becomes the focused element even though its description has no "focused" key.
    EXPECT_EQ(app->focusedElement(), findByIdentifier(app, "in"));
    EXPECT_EQ(app->windows().front()->frame, Rect(100, 100, 800, 600));  // a window's default frame
    // With only a pid there is no bundle identifier, and the label falls back to "?".
    auto nameless = addApp({{"pid", 3}});
    EXPECT_FALSE(nameless->running()->bundleIdentifier().has_value());
    EXPECT_EQ(nameless->bundleLabel(), "?");
}

TEST_F(TreeBuilderTest, TheWindowListShowsTheProgramsWindowsThenTheDesktopsFrontToBack) {
    auto mail = addApp({{"name", "Mail"}, {"bundleId", "com.apple.mail"}, {"pid", 501},
                        {"windows", {{{"title", "Inbox"}, {"frame", {0, 25, 800, 600}}}}}});
    auto settings = addApp({{"name", "System Settings"}, {"bundleId", "com.apple.systempreferences"}, {"pid", 77},
                            {"windows", {{{"title", "Privacy"}, {"frame", {300, 100, 700, 500}}}}}});
    desktop->activate(settings);
    // The provider supplies the program's own windows, which come first in every listing.
    events::setOwnWindowListProvider([] {
        events::WindowInfo panel;
        panel.ownerName = "Quor";
        panel.layer = 3;
        // Off screen, so the on-screen-only listing below leaves this panel out.
        panel.isOnScreen = false;
        return std::vector<events::WindowInfo>{panel};
    });
    auto list = events::windowListCopyWindowInfo(events::kWindowListOptionAll);
    // Three entries: the panel, then Privacy before Inbox, because activating System Settings put
    // its window in front.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].ownerName, "Quor");
    EXPECT_EQ(list[1].ownerPID, 77);
    EXPECT_EQ(list[1].bounds, Rect(300, 100, 700, 500));
    EXPECT_EQ(list[2].name, "Inbox");
    // Dropping the off-screen panel leaves the two application windows.
    list = events::windowListCopyWindowInfo(events::kWindowListOptionOnScreenOnly |
                                            events::kWindowListExcludeDesktopElements);
    EXPECT_EQ(list.size(), 2u);
    // Clearing the provider keeps the panel out of later tests' window lists.
    events::setOwnWindowListProvider(nullptr);
    EXPECT_EQ(workspace::Workspace::shared().runningApplicationsWithBundleIdentifier("com.apple.mail"),
              std::vector<workspace::RunningApplicationRef>{mail->running()});
}

TEST_F(TreeBuilderTest, DescriptionsItCannotReadAreRefused) {
    // Refused in turn: an unknown kind, an unknown template, a frame of three numbers, an unknown
    // quirk and an unknown value key. A "range" pair becomes a TextRange, and JSON null gives no
    // value.
    EXPECT_THROW(buildElement({{"kind", "slider"}}, std::nullopt, nullptr), BuildError);
    EXPECT_THROW(buildElement({{"template", "nope"}}, std::nullopt, nullptr), BuildError);
    EXPECT_THROW(buildElement({{"role", "AXGroup"}, {"frame", {1, 2, 3}}}, std::nullopt, nullptr), BuildError);
    EXPECT_THROW(quirksFromJSON({{"ignoresEverything", true}}), BuildError);
    EXPECT_THROW(valueFromJSON({{"colour", "red"}}), BuildError);
    EXPECT_EQ(valueFromJSON({{"range", {2, 3}}}).asRange(), ax::TextRange(2, 3));
    EXPECT_EQ(optionalValueFromJSON(nullptr), std::nullopt);
}

// Each chord's key code, flags and text are compared as written in the table. Shift also shapes
// the text: "cmd+shift+z" types "Z", "shift+1" types "!", and a bare "?" brings its own shift
// flag. In "cmd++" the last "+" is the key.
TEST(KeyChord, NamesAndModifiers) {
    struct Case {
        const char* chord;
        std::uint16_t code;
        events::EventFlags flags;
        std::u16string text;
    } cases[] = {
        {"cmd+a", 0, events::kEventFlagMaskCommand, u"a"},
        {"cmd+shift+z", 6, events::kEventFlagMaskCommand | events::kEventFlagMaskShift, u"Z"},
        {"ctrl+opt+cmd+p", 35, events::kEventFlagMaskControl | events::kEventFlagMaskAlternate | events::kEventFlagMaskCommand, u"p"},
        {"return", 36, 0, u"\r"},
        {"tab", 48, 0, u"\t"},
        {"esc", 53, 0, u"\x1b"},
        {"shift+left", 123, events::kEventFlagMaskShift, u""},
        {"?", 44, events::kEventFlagMaskShift, u"?"},
        {"shift+1", 18, events::kEventFlagMaskShift, u"!"},
        {"cmd++", 24, events::kEventFlagMaskCommand | events::kEventFlagMaskShift, u"+"},
    };
    for (const auto& c : cases) {
        const auto k = parseKeyChord(c.chord);
        EXPECT_EQ(k.keyCode, c.code) << c.chord;
        EXPECT_EQ(k.flags, c.flags) << c.chord;
        EXPECT_EQ(k.text, c.text) << c.chord;
    }
    // A modifier name the parser does not know, or a key it cannot name, is refused.
    EXPECT_THROW(parseKeyChord("hyper+a"), BuildError);
    EXPECT_THROW(parseKeyChord("cmd+é"), BuildError);
}

TEST_F(TreeBuilderTest, AScenarioPlaysItsStepsAndLaterPartsAddTheirOwn) {
    // Sets the pasteboard to "x", adds one application with a focused text area, brings it to the
    // front, then plays five steps.
    json scenario = {
        {"pasteboard", "x"},
        {"applications", {{{"name", "Notes"}, {"bundleId", "com.apple.Notes"}, {"pid", 502},
                           {"windows", {{{"children", {{{"kind", "textArea"}, {"identifier", "n"}, {"focused", true},
                                                         {"frame", {110, 110, 400, 100}}}}}}}}}}},
        {"frontmost", "com.apple.Notes"},
        {"steps", {{{"type", "ab"}, {"interval", 0.2}},
                   {{"key", "backspace"}, {"after", 1}, {"label", "one back"}},
                   {{"ping", "hello"}},
                   {{"move", {5, 6}}},
                   {{"tapsDisabled", "timeout"}}}}};
    ScenarioRunner runner(scenario);
    bool started = false;
    std::vector<events::EventType> tapSaw;
    events::MachPortRef tap;
    // Runs after the desktop is set up and before the first step, so the tap installed here
    // already shows in the start entry of the log.
    runner.onStart = [&](ScenarioRunner& r) {
        started = r.desktop().frontmost() != nullptr;
        // What the program would install once it runs on the desktop.
        tap = events::eventTapCreate(
            events::EventTapLocation::session, events::EventTapPlacement::headInsert,
            events::EventTapOptions::listenOnly, events::eventMaskBit(events::EventType::keyDown),
            [&](events::EventTapProxy, events::EventType type, const events::EventRef& e, void*) {
                tapSaw.push_back(type);
                return e;
            },
            nullptr);
        ax::runLoopAddSource(events::machPortCreateRunLoopSource(tap), foundation::kCommonModes);
    };
    // Registers a step type keyed by "ping"; the string its handler returns becomes that step's
    // log line.
    runner.addStep("ping", [](ScenarioRunner&, const json& step) { return "ping " + step["ping"].get<std::string>(); });
    std::ostringstream out;
    runner.run(out);
    EXPECT_TRUE(started);
    // The backspace is logged at 1.200: the type step's 0.2 interval plus its own "after" of 1.
    // Steps with no timing stay at 1.200. Each entry is followed by the field's state, and a
    // "desktop:" line appears at the start and again when the tap is disabled.
    EXPECT_EQ(out.str(),
              "[   0.000] start frontmost=com.apple.Notes\n"
              "           field: com.apple.Notes AXTextArea#n value=\"\" selection={0,0}\n"
              "           desktop: taps listen-only tap: keyDown\n"
              "[   0.000] type \"ab\"\n"
              "           field: com.apple.Notes AXTextArea#n value=\"ab\" selection={2,0}\n"
              "[   1.200] key backspace  (one back)\n"
              "           field: com.apple.Notes AXTextArea#n value=\"a\" selection={1,0}\n"
              "[   1.200] ping hello\n"
              "           field: com.apple.Notes AXTextArea#n value=\"a\" selection={1,0}\n"
              "[   1.200] move {5,6}\n"
              "           field: com.apple.Notes AXTextArea#n value=\"a\" selection={1,0}\n"
              "[   1.200] taps disabled by timeout\n"
              "           field: com.apple.Notes AXTextArea#n value=\"a\" selection={1,0}\n"
              "           desktop: taps listen-only tap: keyDown (disabled)\n");
    // The move step set the mouse location to the step's point.
    EXPECT_EQ(events::mouseLocationQuartz(), (Point{5, 6}));
    // Key-downs for "a", "b" and the backspace, then the timeout notice delivered to the tap by
    // the last step.
    EXPECT_EQ(tapSaw, (std::vector<events::EventType>{events::EventType::keyDown, events::EventType::keyDown,
                                                      events::EventType::keyDown,
                                                      events::EventType::tapDisabledByTimeout}));
    // The tap stays disabled after the timeout step.
    EXPECT_FALSE(events::eventTapIsEnabled(tap));

    // An unknown step type is refused when the scenario runs, not when the runner is built.
    ScenarioRunner bad(json{{"steps", {{{"teleport", true}}}}});
    std::ostringstream ignored;
    EXPECT_THROW(bad.run(ignored), BuildError);
}

}  // namespace
}  // namespace quor::platform::sim
