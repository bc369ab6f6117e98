/*
 * Tests the paths that write text into another application's focused field, run against the
 * simulated host, key recorder and log readers of the WriteBackTest fixture. The paths are:
 * read-back checks after an accessibility write, insertion by setting the whole value when the
 * selected-text write is refused, refusal of secure fields, keystroke typing with key codes and a
 * bare-text fallback, the long-tail select-paste threshold taken from user defaults, and chunked
 * caret insertion after activation. Each case starts a fresh host, and most cases end by checking
 * the field's text and the log.
 */
#include "accessibility/value_write.hpp"

#include "platform/foundation/user_defaults.hpp"
#include "write_back_fixture.hpp"

#include <limits>

namespace quor::accessibility::testing {
namespace {

class ValueWriteTest : public WriteBackTest {};

// Every case runs twice: once through verifyFieldValue, which must equal "Hi there", and once
// through verifyAXWrite, where containing it is enough. So a trailing space passes only the
// containment check, and a host 60 ms late fails both.
TEST_F(ValueWriteTest, ReadBacksWaitUpToTwoAttemptsAndDifferInHowTheyCompare) {
    struct Case {
        const char* name;
        double delay;        // the host applies writes this late
        std::string written; // what the host ends up holding
        bool contains;
        bool equals;
    } cases[] = {
        {"at once", 0, "Hi there", true, true},
        {"after 30 ms", 0.03, "Hi there", true, true},
        {"after 60 ms", 0.06, "Hi there", false, false},
        {"with a trailing space added", 0, "Hi there ", true, false},
    };
    // Each host gets its own pid, counted up from here, so no two hosts in this test share one.
    int pid = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool exact : {false, true}) {
            auto app = addHost("com.example.host", "", {{"axWriteDelay", c.delay}}, true, pid++);
            const auto element = fieldOf(app)->handle();
            ax::setAttributeValue(element, ax::kAXValueAttribute, ax::Value(c.written));
            const auto before = fnd::clock().uptime();
            const bool ok = exact ? verifyFieldValue(element, "Hi there") : verifyAXWrite(element, "Hi there");
            EXPECT_EQ(ok, exact ? c.equals : c.contains);
            // Neither check may take more than 40 ms of clock time, so a 30 ms delay is waited out
            // but a 60 ms one is not.
            EXPECT_LE(fnd::clock().uptime() - before, std::chrono::milliseconds(40));
            // Moves the clock past the longest delay before the host is removed.
            advanceMs(100);
            desktop->removeApplication(app);
        }
    }
}

// The selected-text write fails with cannotComplete, so the text must go in by rewriting the whole
// value. With the caret or selection at 5, ", world" lands at offset 5 and a 3-character selection
// is kept rather than replaced. When the range cannot be read, the text is appended after all 11
// characters.
TEST_F(ValueWriteTest, TheValueWriteInsertsAtTheCaretWhenTheSelectedTextWriteIsRefused) {
    struct Case {
        const char* name;
        std::optional<ax::TextRange> selection;  // none: the range cannot be read
        const char* expected;
    } cases[] = {
        {"caret inside", ax::TextRange(5, 0), "Hello, world there"},
        {"selection stays", ax::TextRange(5, 3), "Hello, world there"},
        {"unreadable range", std::nullopt, "Hello there, world"},
    };
    int pid = 1100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = addHost("com.example.host", "Hello there", {}, true, pid++);
        fieldOf(app)->injectError("AXSelectedText", ax::Error::cannotComplete);
        if (c.selection) fieldOf(app)->text->setSelection(*c.selection);
        else fieldOf(app)->injectError("AXSelectedTextRange", ax::Error::noValue);
        EXPECT_TRUE(axValueSetInsert(", world", "h", "clause", "t"));
        EXPECT_EQ(fieldText(app), c.expected);
        desktop->removeApplication(app);
    }
    // Checked once after the loop: the caret cases log caret_loc=5, field_len=11 for "Hello
    // there", and text_len=7 for ", world".
    EXPECT_TRUE(logged("ambient_replace: insert_path=ax_value_set ax_write_attr=value ax_write_result=success app=h "
                       "scope=clause caret_loc=5 field_len=11 text_len=7"));
}

// The host applies the write but answers failure. The insert still reports success, and the text
// is not written a second time.
TEST_F(ValueWriteTest, AHostThatAppliesTheWriteButReportsFailureGetsTheTextOnce) {
    auto app = addHost("com.example.host", "Hello", {{"axWriteReportsFailure", true}});
    EXPECT_TRUE(axValueSetInsert(" world", "h", "clause", std::nullopt));
    EXPECT_EQ(fieldText(app), "Hello world");
}

// A secureField is never written: the call fails, "pw" is unchanged, and the reason is logged as
// secure_field.
TEST_F(ValueWriteTest, ThePasswordFieldIsNeverWritten) {
    auto app = addApp({{"name", "Login"}, {"bundleId", "com.example.login"}, {"pid", 1200},
                       {"windows", {{{"children", {{{"kind", "secureField"}, {"identifier", "field"},
                                                    {"text", "pw"}, {"focused", true}}}}}}}});
    desktop->activate(app);
    EXPECT_FALSE(axValueSetInsert("x", "h", "full", std::nullopt));
    EXPECT_EQ(fieldText(app), "pw");
    EXPECT_TRUE(logged("ambient_replace: insert_path=ax_value_set ax_write_result=failed:secure_field app=h"));
}

// The 13 characters of "Hello, World!" have US key codes, some sent with Shift. "é", the emoji and
// the newline fall back to bare text, which gives 16 key-downs in all.
TEST_F(ValueWriteTest, KeycodedTypingUsesTheUSKeysAndFallsBackToBareText) {
    auto app = addHost("com.example.host", "");
    recordKeys();
    auto source = makeEventSource(true);
    const auto counts = typeKeystrokes("Hello, World!é👍\n", source, "h", 0, events::EventTapLocation::hid);
    EXPECT_TRUE(counts.posted);
    EXPECT_EQ(counts.keycoded, 13);
    EXPECT_EQ(counts.fallback, 3);
    settle();
    ASSERT_EQ(keys.size(), 16u);
    const auto shift = events::kEventFlagMaskShift;
    EXPECT_EQ(keys[0].keyCode, 4);  // H
    EXPECT_EQ(keys[0].flags, shift);
    EXPECT_EQ(keys[5].keyCode, 43);  // comma
    EXPECT_EQ(keys[5].flags, 0u);
    EXPECT_EQ(keys[6].keyCode, 49);  // space
    EXPECT_EQ(keys[12].keyCode, 18);  // !
    EXPECT_EQ(keys[12].flags, shift);
    // A fallback key-down carries key code 0 and the text itself in its unicode field.
    EXPECT_EQ(keys[13].keyCode, 0);  // é: no key of its own
    EXPECT_EQ(keys[13].unicode, "é");
    EXPECT_TRUE(fnd::text::hasPrefix(fieldText(app), "Hello, World!é👍"));

    recordKeys();
    // One failed event creation makes the whole call report nothing posted, and no key reaches the
    // desktop.
    events::setEventCreationFailures(1);
    EXPECT_FALSE(typeKeystrokes("abc", source, "h", 0, events::EventTapLocation::hid).posted);
    settle();
    EXPECT_TRUE(keys.empty());
}

// The threshold defaults to 80. Zero or a negative number means never, given as the largest int64.
// A numeric string is read as its number. Turning off the enabled flag gives never whatever
// threshold is stored, here still "40".
TEST_F(ValueWriteTest, TheLongTailThresholdFollowsItsTwoSettings) {
    constexpr auto never = std::numeric_limits<std::int64_t>::max();
    auto& defaults = fnd::UserDefaults::standard();
    EXPECT_EQ(longTailSelectPasteThreshold(), 80);
    for (const auto& [value, expected] : std::vector<std::pair<nlohmann::json, std::int64_t>>{
             {0, never}, {-5, never}, {120, 120}, {"40", 40}}) {
        defaults.set("ambientSelectPasteLongTailThreshold", value);
        EXPECT_EQ(longTailSelectPasteThreshold(), expected) << value;
    }
    defaults.setBool("ambientLongTailSelectPasteEnabled", false);
    EXPECT_EQ(longTailSelectPasteThreshold(), never);
}

TEST_F(ValueWriteTest, CaretInsertTypesTrimmedChunksAfterActivation) {
    auto app = addHost("com.example.host", "Re: ");
    recordKeys();
    // Trimming "\n\r\n" leaves nothing, so no keystroke is sent and the skip is logged.
    EXPECT_FALSE(caretInsert("\n\r\n", app->running()));
    EXPECT_TRUE(logged("caret_insert: keystroke_skip reason=empty app=com.example.host"));
    const std::string longText(4500, 'x');
    EXPECT_TRUE(caretInsert(longText + "\n", app->running()));
    // The trailing newline is trimmed, so 4500 characters are typed in 3 chunks after the host is
    // activated.
    EXPECT_TRUE(logged("caret_insert: keystroke_path targeting com.example.host activate=true text_len=4500 chunks=3"));
    // Nothing is typed during the first 149 ms after activation.
    advanceMs(149);
    EXPECT_TRUE(keys.empty());
    const auto before = fnd::clock().uptime();
    advanceMs(1);
    // One more millisecond runs the pending chunks at 150, 180 and 210 ms, so the clock moves 61
    // ms, from 149 to 210.
    EXPECT_EQ(fnd::clock().uptime() - before, std::chrono::milliseconds(61));  // 30 ms between chunks
    settle();
    // One recorded key-down per chunk, each tagged as synthetic so the program's own taps can tell
    // it from user typing.
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].atMs, 150);
    EXPECT_EQ(keys[0].userData, syntheticEventTag);
    EXPECT_EQ(fieldText(app), "Re: " + longText);
}

}  // namespace
}  // namespace quor::accessibility::testing
