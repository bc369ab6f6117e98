/*
 * Drives simulated applications' text fields with typed text, key chords and posted keyboard
 * events, then checks the field's value, its selection and the general pasteboard.
 * TextFieldKeysTest::play builds a fresh application around one focused field for each KeyCase,
 * resets the pasteboard, feeds the inputs one by one with a settle after each, and compares the
 * results. SyntheticKeysTest builds a chat input and installs keyDown taps at the session
 * location. These tests check what a listen-only tap sees, what a filtering tap removes, and how
 * own-window routing diverts keys away from the field. The paste-delay test advances the
 * environment's clock to show a quirk deferring a paste.
 */
#include "platform/events/events.hpp"
#include "platform/foundation/text.hpp"
#include "platform/pasteboard/pasteboard.hpp"
#include "platform/sim/scenario.hpp"
#include "support/sim_desktop.hpp"

#include <gtest/gtest.h>

namespace quor::platform::sim {
namespace {
using nlohmann::json;

// One case: a field with a text and a selection, the user's input (a key
// chord in braces, anything else typed), and what the field and the
// pasteboard hold afterwards.
struct KeyCase {
    // Used as the SCOPED_TRACE label, so a failing expectation names its case.
    const char* name;
    bool multiline;
    std::string text;
    // Offsets count UTF-16 units: in "ok 👍🏽" the caret after the emoji is at 7, since "ok " is 3
    // units and the emoji with its skin tone is 4.
    ax::TextRange selection;
    std::vector<std::string> input;
    std::string value;
    // Expected selection afterwards. Example: in "a👍🏽b" with the caret at 6, the first {left}
    // steps over "b" to 5 and the second over the whole 4-unit emoji to 1.
    ax::TextRange after;
    // Becomes the application's "quirks" object, so a case can switch behaviours such as
    // ignoresCommandC or copyAddsTrailingNewline.
    json quirks = json::object();
    // When set, it is written as a string after the pasteboard is cleared, so paste cases have
    // something to paste.
    std::optional<std::string> pasteboardBefore = std::nullopt;
    std::optional<std::string> pasteboardAfter = std::nullopt;  // none: unchanged
};

class TextFieldKeysTest : public testing::DesktopTest {
protected:
    void play(const KeyCase& c) {
        SCOPED_TRACE(c.name);
        // Increases on every call, so each application added by a played case gets its own pid,
        // starting from 700.
        static int pid = 700;
        // The field is a textArea for multiline cases and a textField otherwise, which decides how
        // return and tab behave.
        auto app = addApp({{"name", "Editor"}, {"bundleId", "com.example.editor"}, {"pid", pid++}, {"quirks", c.quirks},
                           {"windows", {{{"frame", {0, 0, 600, 400}},
                                         {"children", {{{"kind", c.multiline ? "textArea" : "textField"},
                                                        {"identifier", "f"}, {"text", c.text},
                                                        {"selection", {c.selection.location, c.selection.length}},
                                                        {"frame", {10, 10, 580, 300}}, {"focused", true}}}}}}}});
        desktop->activate(app);
        auto& pb = pasteboard::Pasteboard::general();
        // Clearing first keeps a string copied by an earlier case from being pasted or compared in
        // this one.
        pb.clearContents();
        if (c.pasteboardBefore) pb.setStringForType(*c.pasteboardBefore, pasteboard::kPasteboardTypeString);
        // Taken after the setup writes, so only writes caused by the input itself change the
        // count.
        const auto countBefore = pb.changeCount();
        for (const auto& in : c.input) {
            // Only an item longer than two characters and wrapped in braces is a chord, so "{}"
            // alone would be typed as two characters.
            if (in.size() > 2 && in.front() == '{' && in.back() == '}') {
                const auto k = parseKeyChord(in.substr(1, in.size() - 2));
                desktop->pressKey(k.keyCode, k.flags, k.text);
            } else {
                // Plain items are typed character by character, so " there" reaches the field as
                // six separate keystrokes.
                for (const auto& ch : foundation::text::characters(in)) desktop->typeCharacter(ch);
            }
            // Settling after each item lets the next chord act on the result, e.g. {cmd+v} pasting
            // over what {cmd+a} selected.
            settle();
        }
        // The field is looked up again in the application's tree, so the checks read its state
        // after all the input.
        auto f = findByIdentifier(app, "f");
        EXPECT_EQ(f->text->valueUTF8(), c.value);
        EXPECT_EQ(f->text->selection, c.after);
        if (c.pasteboardAfter) {
            EXPECT_EQ(pb.stringForType(pasteboard::kPasteboardTypeString), *c.pasteboardAfter);
        } else {
            // Comparing the change count rather than the string also catches a write that leaves
            // the same text in place.
            EXPECT_EQ(pb.changeCount(), countBefore);
        }
    }
};

TEST_F(TextFieldKeysTest, KeysActOnTheFieldAsInARealOne) {
    // Rows give name, multiline, text, selection, input, value and selection afterwards, then
    // optional quirks and pasteboard strings. Example: option-backspace at 9 in "see you  "
    // removes "you" and the two trailing blanks, leaving "see " with the caret at 4.
    const KeyCase cases[] = {
        {"typing replaces the selection", false, "Hello world", {6, 5}, {"there"}, "Hello there", {11, 0}},
        {"typing inserts at the caret", false, "Hlo", {1, 0}, {"el"}, "Hello", {3, 0}},
        {"backspace deletes a whole emoji with its skin tone", false, "ok 👍🏽", {7, 0}, {"{backspace}"}, "ok ", {3, 0}},
        {"backspace deletes CR LF as one character", true, "a\r\nb", {3, 0}, {"{backspace}"}, "ab", {1, 0}},
        {"backspace deletes the selection", false, "abcdef", {1, 3}, {"{backspace}"}, "aef", {1, 0}},
        {"backspace at the start does nothing", false, "abc", {0, 0}, {"{backspace}"}, "abc", {0, 0}},
        {"option-backspace deletes the word and the blanks after it", false, "see you  ", {9, 0},
         {"{opt+backspace}"}, "see ", {4, 0}},
        {"forward delete takes an accented letter whole", false, "ée", {0, 0}, {"{forwardDelete}"}, "e", {0, 0}},
        {"arrows move by character", false, "a👍🏽b", {6, 0}, {"{left}", "{left}"}, "a👍🏽b", {1, 0}},
        {"shift-arrow extends over a character", false, "a👍🏽b", {1, 0}, {"{shift+right}"}, "a👍🏽b", {1, 4}},
        {"an arrow collapses a selection", false, "abcdef", {1, 3}, {"{right}"}, "abcdef", {4, 0}},
        {"command-A then command-V replaces everything", false, "old text", {2, 0}, {"{cmd+a}", "{cmd+v}"}, "new",
         {3, 0}, json::object(), "new"},
        {"command-Z undoes a burst of typing at once", false, "Hi", {2, 0}, {" there", "{cmd+z}"}, "Hi", {2, 0}},
        {"command-Z undoes a paste", false, "ab", {1, 0}, {"{cmd+v}", "{cmd+z}"}, "ab", {1, 0}, json::object(), "XYZ"},
        {"command-C copies the selection", false, "copy me", {5, 2}, {"{cmd+c}"}, "copy me", {5, 2}, json::object(),
         std::nullopt, "me"},
        {"command-X cuts", false, "cut me", {3, 3}, {"{cmd+x}"}, "cut", {3, 0}, json::object(), std::nullopt, " me"},
        {"command-C with nothing selected leaves the pasteboard", false, "abc", {1, 0}, {"{cmd+c}"}, "abc", {1, 0}},
        {"quirk on: command-C ignored", false, "copy me", {0, 7}, {"{cmd+c}"}, "copy me", {0, 7},
         {{"ignoresCommandC", true}}},
        {"quirk off: command-C copies", false, "copy me", {0, 7}, {"{cmd+c}"}, "copy me", {0, 7},
         {{"ignoresCommandC", false}}, std::nullopt, "copy me"},
        {"a copy with a trailing line break", false, "copy me", {0, 4}, {"{cmd+c}"}, "copy me", {0, 4},
         {{"copyAddsTrailingNewline", true}}, std::nullopt, "copy\n"},
        {"return in an area breaks the line", true, "ab", {1, 0}, {"{return}"}, "a\nb", {2, 0}},
        {"return in a single-line field types nothing", false, "ab", {1, 0}, {"{return}"}, "ab", {1, 0}},
        {"tab in an area types a tab", true, "ab", {2, 0}, {"{tab}"}, "ab\t", {3, 0}},
        {"control keys type nothing", false, "ab", {2, 0}, {"{ctrl+a}"}, "ab", {2, 0}},
        {"shift types capitals", false, "", {0, 0}, {"Hi!"}, "Hi!", {3, 0}},
    };
    // Every case plays in the same fixture, so applications pile up on the desktop; the newest one
    // is activated each time.
    for (const auto& c : cases) play(c);
}

// The field starts empty, since the element gives no text.
TEST_F(TextFieldKeysTest, APasteDelayAppliesThePasteLater) {
    auto app = addApp({{"name", "Slow"}, {"bundleId", "com.example.slow"}, {"pid", 800},
                       {"quirks", {{"pasteDelay", 0.2}}},
                       {"windows", {{{"children", {{{"kind", "textField"}, {"identifier", "f"}, {"focused", true}}}}}}}});
    desktop->activate(app);
    pasteboard::Pasteboard::general().setStringForType("later", pasteboard::kPasteboardTypeString);
    desktop->pressKey(events::keycode::v, events::kEventFlagMaskCommand);
    // Settling alone does not run the delayed paste, so the field is still empty right after the
    // key.
    settle();
    EXPECT_EQ(findByIdentifier(app, "f")->text->valueUTF8(), "");
    // Advancing the simulated clock by exactly the 0.2-second delay makes the paste land.
    env.advance(foundation::seconds(0.2));
    EXPECT_EQ(findByIdentifier(app, "f")->text->valueUTF8(), "later");
}

class SyntheticKeysTest : public testing::DesktopTest {
protected:
    SyntheticKeysTest() {
        // The chat input is not marked focused, yet keys typed in the tests below end up in it
        // after "hi".
        app = addApp({{"name", "Chat"}, {"bundleId", "com.example.chat"}, {"pid", 900},
                      {"windows", {{{"children", {{{"template", "chatInput"}, {"identifier", "input"}, {"text", "hi"}}}}}}}});
        desktop->activate(app);
        field = findByIdentifier(app, "input");
    }
    ~SyntheticKeysTest() override { events::setOwnWindowRouting({}); }  // the desktop keeps it otherwise
    // Installs a keyDown-only tap at the session location and passes this fixture as the
    // callback's info. It adds the tap's run loop source in the common modes, and returns the port
    // so a test can check it.
    events::MachPortRef tap(events::EventTapOptions options, events::EventTapCallBack cb) {
        auto port = events::eventTapCreate(events::EventTapLocation::session, events::EventTapPlacement::headInsert,
                                           options, events::eventMaskBit(events::EventType::keyDown), std::move(cb), this);
        ax::runLoopAddSource(events::machPortCreateRunLoopSource(port), foundation::kCommonModes);
        return port;
    }
    ApplicationRef app;
    ElementRef field;
};

TEST_F(SyntheticKeysTest, APostedKeyCarriesItsSourcesUserDataToAListenOnlyTapAndReachesTheField) {
    // A nonzero marker, so events from this source can be told apart from the user's key, which
    // reports 0.
    constexpr std::int64_t kMarker = 0x51554F52;
    std::vector<std::int64_t> seen;
    std::vector<std::string> fieldAtTap;
    // A listen-only tap observes; the events still reach the field, as the final value shows.
    auto port = tap(events::EventTapOptions::listenOnly,
                    [&](events::EventTapProxy, events::EventType, const events::EventRef& e, void* info) {
                        EXPECT_EQ(info, this);
                        seen.push_back(events::eventGetIntegerValueField(e, events::EventField::eventSourceUserData));
                        return e;
                    });
    ASSERT_NE(port, nullptr);
    auto source = events::eventSourceCreate(events::EventSourceStateID::combinedSessionState);
    events::eventSourceSetUserData(source, kMarker);
    // Both a key-down and a key-up are posted, but the tap's mask admits only keyDown, so this
    // pair adds one marker to seen. The chunk is typed once, not twice.
    for (bool down : {true, false}) {
        auto e = events::eventCreateKeyboardEvent(source, 0, down);
        events::eventSetFlags(e, 0);
        events::eventKeyboardSetUnicodeString(e, u" there, 👋🏽");  // a whole chunk in one event
        // Posted at the hid location, the events still pass the session-level tap on their way to
        // the field.
        events::eventPost(events::EventTapLocation::hid, e);
    }
    auto chunk = events::eventCreateKeyboardEvent(source, 0, true);
    events::eventKeyboardSetUnicodeString(chunk, u"\nbye");  // a chunk may start with a line break
    events::eventPost(events::EventTapLocation::hid, chunk);
    auto bell = events::eventCreateKeyboardEvent(source, 0, true);
    // The tap still sees this event, the third marker, but the field gains nothing from it.
    events::eventKeyboardSetUnicodeString(bell, u"\a");  // one control character types nothing
    events::eventPost(events::EventTapLocation::hid, bell);
    desktop->typeCharacter("!");  // the user's own key carries no marker
    settle();
    // Three markers for the three posted key-downs, in posting order, then 0 for the typed "!".
    EXPECT_EQ(seen, (std::vector<std::int64_t>{kMarker, kMarker, kMarker, 0}));
    EXPECT_EQ(field->text->valueUTF8(), "hi there, 👋🏽\nbye!");
}

TEST_F(SyntheticKeysTest, AFilteringTapThatSwallowsTabKeepsItFromTheField) {
    int swallowed = 0;
    tap(events::EventTapOptions::defaultTap,
        [&](events::EventTapProxy, events::EventType, const events::EventRef& e, void*) -> events::EventRef {
            if (e->keyCode() == events::keycode::tab) {
                ++swallowed;
                return nullptr;
            }
            return e;
        });
    // Without the tap this tab would reach the chat input, a text area, and the value would read
    // "hi\tx".
    desktop->pressKey(events::keycode::tab, 0, u"\t");
    desktop->typeCharacter("x");
    settle();
    EXPECT_EQ(swallowed, 1);
    EXPECT_EQ(field->text->valueUTF8(), "hix");
}

TEST_F(SyntheticKeysTest, KeysGoToTheProgramsPanelWhileItIsKey) {
    std::vector<std::uint16_t> panelKeys;
    // The predicate picks every key event, and the handler receives those events instead of the
    // field.
    events::setOwnWindowRouting({[](const events::Event& e) { return e.isKey(); },
                                 [&](const events::AppEvent& e) {
                                     // Only key-downs are recorded, so one typed "x" yields
                                     // exactly one entry.
                                     if (e.type() == events::EventType::keyDown) panelKeys.push_back(e.keyCode());
                                 }});
    desktop->typeCharacter("x");
    settle();
    EXPECT_EQ(field->text->valueUTF8(), "hi");
    EXPECT_EQ(panelKeys, (std::vector<std::uint16_t>{events::keycode::x}));
}

}  // namespace
}  // namespace quor::platform::sim
