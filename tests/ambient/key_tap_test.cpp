// What the typing monitor keeps of the keys the user presses.

#include "ambient_fixture.hpp"

namespace quor::ambient {
namespace {

namespace kc = events::keycode;
constexpr events::EventFlags kCommand = events::kEventFlagMaskCommand;
constexpr events::EventFlags kControl = events::kEventFlagMaskControl;
constexpr events::EventFlags kOption = events::kEventFlagMaskAlternate;

class KeyTap : public AmbientTest {
protected:
    void SetUp() override {
        mail();
        startMonitor();
    }
    // A key-down posted by the program itself, carrying its marker.
    void postOwnKey(const std::string& character) {
        auto e = events::eventCreateKeyboardEvent(nullptr, 0, true);
        events::eventKeyboardSetUnicodeString(e, fnd::text::toUTF16(character));
        events::eventSetIntegerValueField(e, events::EventField::eventSourceUserData,
                                          accessibility::syntheticEventTag);
        events::eventPost(events::EventTapLocation::session, e);
        settle();
    }
    std::size_t evaluations() { return linesWith("gwt_probe:").size(); }
};

TEST_F(KeyTap, TheProgramsOwnKeysAreCountedAndIgnored) {
    struct Case {
        const char* name;
        bool applescriptPaste;
        const char* phase;
    };
    for (const auto& c : {Case{"tagged", false, "insert"}, Case{"during the AppleScript paste", true,
                                                                  "applescript_paste"}}) {
        SCOPED_TRACE(c.name);
        controller->clearBuffer("test");
        const auto dropped = controller->selfEventsDropped();
        const auto before = evaluations();
        type("Hello there");
        advanceMs(300);
        // Counted before the command-mode test: the palette owning the keyboard changes nothing.
        controller->commandModeActive = true;
        if (c.applescriptPaste) {
            accessibility::AccessibilityManager::shared().isPerformingAppleScriptPaste = true;
            type("x");
            accessibility::AccessibilityManager::shared().isPerformingAppleScriptPaste = false;
        } else {
            postOwnKey("x");
        }
        controller->commandModeActive = false;
        EXPECT_EQ(controller->selfEventsDropped(), dropped + 1);
        EXPECT_EQ(lastLineWith("self_event_dropped"), "Ambient: self_event_dropped count=" +
                                                           std::to_string(dropped + 1) + " phase=" + c.phase +
                                                           " keycode=" + (c.applescriptPaste ? "7" : "0"));
        EXPECT_EQ(controller->buffer(), "Hello there");
        // The pause is not pushed back: the decision comes 350 ms after the user's last key.
        advanceMs(50);
        EXPECT_EQ(evaluations(), before + 1);
    }
}

TEST_F(KeyTap, ReturnAndEscapeEndTheBurstWithoutAPauseAndTabDoesNothing) {
    struct Case {
        std::uint16_t key;
        const char* reason;
    };
    for (const auto& c : {Case{kc::returnKey, "return_pressed"}, Case{kc::keypadEnter, "return_pressed"},
                          Case{kc::escape, "escape"}}) {
        SCOPED_TRACE(c.reason);
        type("Hello there");
        advanceMs(100);
        const auto before = evaluations();
        const int resets = burstResets;
        press(c.key);
        EXPECT_EQ(lastLineWith("buffer_reset:"), std::string("buffer_reset: reason=") + c.reason + " len=11 counter=11");
        EXPECT_EQ(controller->buffer(), "");
        EXPECT_EQ(burstResets, resets + 1);
        advanceMs(2000);
        EXPECT_EQ(evaluations(), before) << "nothing is left to decide";
    }

    type("Hello there");
    advanceMs(100);
    press(kc::tab);
    EXPECT_EQ(controller->buffer(), "Hello there");
    advanceMs(249);
    const auto before = evaluations();
    advanceMs(1);
    EXPECT_EQ(evaluations(), before + 1) << "Tab leaves the armed pause as it was";
}

TEST_F(KeyTap, SelectAllIsDecidedByTheNextKey) {
    struct Case {
        const char* name;
        std::uint16_t key;
        events::EventFlags flags;
        std::u16string unicode;
        std::string buffer;
        std::int64_t counter;
        bool stillArmed;
        const char* reset;  // the buffer_reset reason, or "" for none
    };
    const Case cases[] = {
        {"Delete", kc::deleteKey, 0, u"", "", 0, false, "field_clear"},
        {"Forward Delete", kc::forwardDelete, 0, u"", "", 0, false, "field_clear"},
        {"a letter", kc::x, 0, u"x", "x", 1, false, "select_all"},
        {"Tab", kc::tab, 0, u"\t", "Hello there", 11, true, ""},
        {"another Command key", kc::c, kCommand, u"c", "Hello there", 11, true, ""},
        {"a Control key", kc::d, kControl, u"d", "Hello there", 11, true, ""},
        {"Escape", kc::escape, 0, u"", "", 0, false, "escape"},
        {"an arrow", kc::leftArrow, 0, u"", "Hello there", 11, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller->clearBuffer("test");
        type("Hello there");
        const auto resets = linesWith("buffer_reset:").size();
        press(kc::a, kCommand, u"a");
        EXPECT_TRUE(controller->sawSelectAll());
        EXPECT_EQ(lastLineWith("select_all_armed"), "Ambient: select_all_armed");
        press(c.key, c.flags, c.unicode);
        EXPECT_EQ(controller->buffer(), c.buffer);
        EXPECT_EQ(controller->charsSinceLastFire(), c.counter);
        EXPECT_EQ(controller->sawSelectAll(), c.stillArmed);
        if (*c.reset) {
            ASSERT_EQ(linesWith("buffer_reset:").size(), resets + 1);
            EXPECT_EQ(lastLineWith("buffer_reset:"),
                      std::string("buffer_reset: reason=") + c.reset + " len=11 counter=11");
        } else {
            EXPECT_EQ(linesWith("buffer_reset:").size(), resets);
        }
    }

    controller->clearBuffer("test");
    press(kc::a, kCommand | kControl, u"a");
    EXPECT_TRUE(controller->sawSelectAll()) << "Command is tested before Control";
}

TEST_F(KeyTap, DeleteKeysEditTheBuffer) {
    type("one two  ");
    press(kc::deleteKey, kOption);
    EXPECT_EQ(controller->buffer(), "one ");
    type("caf\u00e9 \U0001F44D\U0001F3FD");
    press(kc::deleteKey);
    EXPECT_EQ(controller->buffer(), "one caf\u00e9 ") << "one whole character";
    EXPECT_EQ(controller->currentLineLength(), 9);
}

TEST_F(KeyTap, PastedTextNeverEntersTheBuffer) {
    platform::pasteboard::Pasteboard::general().clearContents();
    platform::pasteboard::Pasteboard::general().setStringForType("pasted words", platform::pasteboard::kPasteboardTypeString);
    type("Hi ");
    press(kc::v, kCommand, u"v");
    EXPECT_EQ(controller->buffer(), "Hi ");
    EXPECT_EQ(controller->charsSinceLastFire(), 3);
}

TEST_F(KeyTap, TheBufferKeepsTheLast500Characters) {
    // 600 characters: letters, an emoji with a skin tone and a decomposed accent.
    std::string typed;
    const std::vector<std::string> pattern = {"a", "\U0001F44D\U0001F3FD", "e\u0301", " "};
    for (int i = 0; i < 600; ++i) typed += pattern[i % pattern.size()];
    type(typed, std::chrono::milliseconds(10));
    EXPECT_EQ(controller->charsSinceLastFire(), 600);
    EXPECT_EQ(fnd::text::characterCount(controller->buffer()), 500u);
    EXPECT_EQ(controller->buffer(), fnd::text::suffix(typed, 500));
}

}  // namespace
}  // namespace quor::ambient
