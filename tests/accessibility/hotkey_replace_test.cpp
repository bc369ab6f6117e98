/*
 * Checks the hot-key replace path, which puts a replacement over a field's selected text either by
 * an accessibility write or by placing it on the pasteboard and synthesizing a paste chord. Each
 * test builds a simulated host on WriteBackTest and calls replaceSelection. It then moves the
 * simulated clock and checks the field text, the pasteboard, the recorded chords, the log line
 * naming the route taken and the single completion value. On the paste route the text lands at 150
 * ms and the user's pasteboard comes back at 250 ms, unless the user copied in between or the
 * chord could not be made.
 */
#include "accessibility/hotkey_replace.hpp"

#include "write_back_fixture.hpp"

namespace quor::accessibility::testing {
namespace {

class HotKeyReplaceTest : public WriteBackTest {
protected:
    // "Hello wrld" with "wrld" selected, as the selection read found it.
    sim::ApplicationRef selectedHost(const std::string& bundle, const nlohmann::json& quirks = {}) {
        auto app = addHost(bundle, "Hello wrld", quirks);
        // Location 6 skips "Hello " and length 4 covers "wrld", so replacing it with "world"
        // yields "Hello world".
        fieldOf(app)->text->setSelection({6, 4});
        return app;
    }
    // Stays empty until the completion runs; tests compare it with an engaged optional, so a
    // completion that never fires fails them too.
    std::optional<bool> outcome;
    // Returns a completion that stores whether the text went in and fails the test if it is called
    // a second time.
    ReplaceCompletion record() {
        return [this](bool wentIn) {
            EXPECT_FALSE(outcome) << "called twice";
            outcome = wentIn;
        };
    }
};

// One host kind for the table test; an empty keys list means the text must go in without any
// synthesized chord.
struct HostCase {
    const char* name;
    const char* bundle;
    nlohmann::json quirks;
    std::vector<std::string> keys;   // chords with their time
    const char* line;                // a log line that shows the way taken
};

TEST_F(HotKeyReplaceTest, EveryKindOfHostEndsWithTheTextOnceAndThePasteboardBack) {
    const HostCase cases[] = {
        {"applies writes", "com.example.notes", {}, {}, "replace: ax_verified app=com.example.notes"},
        {"ignores writes", "com.example.notes", kIgnoresAXWrites, {"cmd+9@190"},  // after the two read-backs
         "replace: ax_silent_failure app=com.example.notes; falling back to clipboard"},
        {"applies them late", "com.example.notes", {{"axWriteDelay", 0.1}}, {},
         "replaceSelectedText: ax write landed late in com.example.notes; not pasting"},
        {"reports failure while applying", "com.example.notes", {{"axWriteReportsFailure", true}}, {},
         "replace: ax_applied_despite_error app=com.example.notes code=-25204"},
        {"clipboard fast path", "com.google.Chrome", {}, {"cmd+9@150"}, "replace: clipboard_fastpath app=com.google.Chrome"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so the recorded keys and the stored outcome are cleared
        // before each one.
        keys.clear();
        outcome.reset();
        auto app = selectedHost(c.bundle, c.quirks);
        setClipboard("user's");
        recordKeys();
        EXPECT_TRUE(replaceSelection(manager, fieldOf(app)->handle(), "world", app->running(), record()));
        // 249 ms is one tick short of the 250 ms restore, so on the paste routes the pasteboard
        // must still hold the replacement here.
        advanceMs(249);
        if (!c.keys.empty()) {
            EXPECT_EQ(clipboard(), "world");  // still ours until the restore
        }
        // The further 2000 ms lets every route, the late write included, finish before the end
        // state is checked.
        advanceMs(2000);
        EXPECT_EQ(fieldText(app), "Hello world");
        EXPECT_EQ(clipboard(), "user's");
        EXPECT_EQ(chords(), c.keys);
        // The hot-key paste sends its chord with user data 0, unlike the tagged chords of the
        // ambient paths.
        for (const auto& k : keys) EXPECT_EQ(k.userData, 0) << "the hot-key paste carries no marker";
        EXPECT_TRUE(logged(c.line));
        EXPECT_EQ(outcome, std::optional<bool>(true));
        // Removing the host keeps the next case's fieldOf and log checks from seeing this one.
        desktop->removeApplication(app);
    }
}

TEST_F(HotKeyReplaceTest, NothingIsPastedIntoAnApplicationThatIsNotInFront) {
    // AX writes are ignored, so only a paste could put the text in, and activation is granted but
    // takes no effect, so the target never comes to the front; no chord or pasteboard write may
    // happen.
    auto target = addApp({{"name", "Host"}, {"bundleId", "com.example.notes"}, {"pid", 740},
                          {"quirks", kIgnoresAXWrites},
                          {"activation", {{"granted", true}, {"takesEffect", false}}},
                          {"windows", {{{"children", {{{"kind", "textArea"}, {"identifier", "field"},
                                                       {"text", "Hello wrld"}, {"focused", true}}}}}}}});
    auto other = addHost("com.example.other", "someone else's text", {}, true, 741);
    setClipboard("user's");
    recordKeys();
    replaceSelection(manager, fieldOf(target)->handle(), "world", target->running(), record());
    advanceMs(500);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(fieldText(other), "someone else's text");
    EXPECT_EQ(clipboard(), "user's");
    EXPECT_EQ(outcome, std::optional<bool>(false));
    EXPECT_TRUE(logged("replaceSelectedText: com.example.notes is not frontmost; not pasting"));
}

// Steps the clock one tick either side of each deadline: nothing changes by 149 ms, the pasteboard
// and field change at 150, and the user's pasteboard returns at 250 and not at 249.
TEST_F(HotKeyReplaceTest, ThePastePathPastesAt150MsAndGivesThePasteboardBackAt250Ms) {
    auto app = selectedHost("com.google.Chrome");
    setClipboard("user's");
    replaceSelection(manager, fieldOf(app)->handle(), "world", app->running());
    advanceMs(149);
    EXPECT_EQ(clipboard(), "user's");
    EXPECT_EQ(fieldText(app), "Hello wrld");
    advanceMs(1);
    EXPECT_EQ(clipboard(), "world");
    EXPECT_EQ(fieldText(app), "Hello world");
    advanceMs(99);
    EXPECT_EQ(clipboard(), "world");
    advanceMs(1);
    EXPECT_EQ(clipboard(), "user's");
}

TEST_F(HotKeyReplaceTest, JoinedEmojiLineBreaksAndDecomposedAccentsGoInWhole) {
    for (const char* bundle : {"com.example.notes", "com.google.Chrome"}) {
        SCOPED_TRACE(bundle);
        auto app = addHost(bundle, "A 👩‍👩‍👧\r\nCafe\u0301 b");
        // The range counts UTF-16 units: "A " is 2, the family emoji is 8 (three two-unit people
        // and two joiners), "\r\n" is 2 and "Cafe" plus the combining accent is 5, so {2, 15}
        // spans everything up to " b".
        fieldOf(app)->text->setSelection({2, 15});  // the emoji, the line break and the word
        replaceSelection(manager, fieldOf(app)->handle(), "👨‍👩‍👦\r\nCaf\u00e9", app->running());
        advanceMs(500);
        EXPECT_EQ(fieldText(app), "A 👨‍👩‍👦\r\nCaf\u00e9 b");
        desktop->removeApplication(app);
    }
}

TEST_F(HotKeyReplaceTest, ACopyMadeRightAfterThePasteIsNotOverwritten) {
    auto app = selectedHost("com.google.Chrome");
    setClipboard("user's");
    replaceSelection(manager, fieldOf(app)->handle(), "world", app->running());
    // A copy at 200 ms falls between the paste at 150 and the restore at 250, so the restore must
    // leave it in place.
    advanceMs(200);
    setClipboard("copied at 200 ms");
    advanceMs(300);
    EXPECT_EQ(fieldText(app), "Hello world");
    EXPECT_EQ(clipboard(), "copied at 200 ms");
}

TEST_F(HotKeyReplaceTest, AFailedCommandVGivesThePasteboardBackAndReportsFailure) {
    auto app = selectedHost("com.google.Chrome");
    setClipboard("user's");
    replaceSelection(manager, fieldOf(app)->handle(), "world", app->running(), record());
    advanceMs(149);
    // Set at 149 ms so that the single creation failure hits the ⌘V synthesized at 150.
    events::setEventCreationFailures(1);
    advanceMs(200);
    EXPECT_EQ(fieldText(app), "Hello wrld");
    EXPECT_EQ(clipboard(), "user's");
    EXPECT_EQ(outcome, std::optional<bool>(false));
    EXPECT_TRUE(logged("replaceSelectedText: failed to synthesize ⌘V for com.google.Chrome; restoring clipboard"));
}

TEST_F(HotKeyReplaceTest, WithoutAnyApplicationTheLabelIsUnknownAndNothingIsPasted) {
    auto app = selectedHost("com.example.notes", kIgnoresAXWrites);
    // With the process gone and no running application passed, there is no target to activate or
    // paste into.
    platform::workspace::Workspace::shared().terminateApplication(app->pid());
    replaceSelection(manager, fieldOf(app)->handle(), "world", nullptr, record());
    advanceMs(300);
    EXPECT_TRUE(logged("replaceSelectedText: targeting unknown; activate=false"));
    EXPECT_EQ(outcome, std::optional<bool>(false));
}

}  // namespace
}  // namespace quor::accessibility::testing
