/*
 * Checks the two ambient replace routines that swap a tracked piece of text near the caret for a
 * replacement: chromeAmbientReplace for a Chrome field and outlookAmbientReplace for the Outlook
 * editor. It also checks sourceRangeNearCaret, which picks the occurrence to swap. Both routines
 * send two tagged chords, check a copy of the selection against the expected source, paste, and
 * later give the user's pasteboard back unless the user copied something in the meantime. Each
 * call reports to its completion exactly once, with false on every bail or skip.
 */
#include "accessibility/outlook_chromium_replace.hpp"

#include "platform/foundation/user_defaults.hpp"
#include "write_back_fixture.hpp"

namespace quor::accessibility::testing {
namespace {

class OutlookChromiumTest : public WriteBackTest {
protected:
    // Builds an Outlook window whose text area carries a DOM identifier, then brings it to the
    // front and lets pending events settle.
    sim::ApplicationRef addOutlook(const std::string& value, int pid = 960) {
        auto app = addApp({{"name", "Outlook"}, {"bundleId", "com.microsoft.Outlook"}, {"pid", pid},
                           {"windows", {{{"children", {{{"kind", "textArea"}, {"identifier", "field"},
                                                        {"domIdentifier", "ms-outlook-mac-text-editor"},
                                                        {"text", value}, {"focused", true}}}}}}}});
        desktop->activate(app);
        settle();
        return app;
    }
};

TEST_F(OutlookChromiumTest, TheOccurrenceAtOrBeforeTheCaretIsReplaced) {
    const std::string value = "see you. see you. bye";
    struct Case {
        std::int64_t caret;
        std::size_t expectedLocation;
    } cases[] = {{7, 0}, {8, 0}, {12, 0}, {16, 9}, {21, 9}, {-1, 9}, {3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caret);
        const auto r = sourceRangeNearCaret(value, "see you", c.caret);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->location, c.expectedLocation);
        EXPECT_EQ(r->length, 7u);
    }
    EXPECT_FALSE(sourceRangeNearCaret(value, "later", 5));
    // Overlapping occurrences and text before them that takes two units a character.
    const auto emoji = sourceRangeNearCaret("👋 aaa", "aa", 6);
    ASSERT_TRUE(emoji);
    EXPECT_EQ(emoji->location, 4u);
}

TEST_F(OutlookChromiumTest, ChromeReplacesTheSourceNearTheCaretOnEveryKindOfHost) {
    struct Case {
        const char* name;
        nlohmann::json quirks;
        std::string expected;
        std::vector<std::string> keys;
        const char* line;
        bool wentIn;      // what the caller is told, once
        bool sourceGone;  // the user cleared the draft before the select step
    } cases[] = {
        {"plain", {}, "ok. OK then. bye", {"cmd+8@40", "cmd+9@140"}, "applied scope=clause tracked=2 repl_len=2", true, false},
        {"copy adds a line break", {{"copyAddsTrailingNewline", true}}, "ok. OK then. bye", {"cmd+8@40", "cmd+9@140"},
         "applied", true, false},
        {"ignores Command-C", {{"ignoresCommandC", true}}, "ok. ok then. bye", {"cmd+8@40"},
         "bail reason=verify_mismatch copied_len=0 expected_len=2 set_ok=true", false, false},
        {"no selected range", {{"noSelectedRange", true}}, "ok. ok then. bye", {"cmd+8@40"},
         "bail reason=verify_mismatch copied_len=0 expected_len=2 set_ok=false", false, false},
        {"source gone", {}, "", {}, "bail reason=src_not_found", false, true},
    };
    // Each case gets its own pid so the hosts added in turn stay distinct.
    int pid = 970;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = addHost("com.google.Chrome", "ok. ok then. bye", c.quirks, true, pid++);
        if (c.sourceGone) fieldOf(app)->text->setValue(u"");
        else fieldOf(app)->text->setSelection({6, 0});  // the user typed the second "ok"
        setClipboard("user's");
        recordKeys();
        std::vector<bool> told;
        // The tracked extent 2 is the length of "ok". The bails below come from the copy not
        // matching, either because Command-C is ignored or because there is no selected range, and
        // from the source no longer being in the field.
        chromeAmbientReplace(manager, "t9", "ok", "OK", "clause", 2, "com.google.Chrome",
                             [&told](bool wentIn) { told.push_back(wentIn); });
        advanceMs(3000);
        // Exactly one completion call per case, true only when the replacement went in.
        EXPECT_EQ(told, std::vector<bool>{c.wentIn});
        EXPECT_EQ(fieldText(app), c.expected);
        EXPECT_EQ(clipboard(), "user's");
        EXPECT_EQ(chords(), c.keys);
        // Unlike the hot-key paste, every chord here carries the synthetic-event tag.
        for (const auto& k : keys) EXPECT_EQ(k.userData, syntheticEventTag);
        EXPECT_TRUE(logged(std::string("chrome_ambient_replace: ") + c.line)) << c.line;
        desktop->removeApplication(app);
    }
}

TEST_F(OutlookChromiumTest, ASourceWithJoinedEmojiLineBreaksAndDecomposedAccentsIsFound) {
    auto app = addHost("com.google.Chrome", "Hi 👩‍👩‍👧\r\nCafe\u0301 ok", {{"copyAddsTrailingNewline", true}}, true);
    // The field holds a decomposed accent while the argument has a composed one, and the copy
    // gains a trailing line break; the source is still found and replaced whole.
    chromeAmbientReplace(manager, "t", "👩‍👩‍👧\r\nCaf\u00e9", "👍\nCafé", "full", 7, "com.google.Chrome");
    advanceMs(3000);
    EXPECT_EQ(fieldText(app), "Hi 👍\nCafé ok");
}

TEST_F(OutlookChromiumTest, OutlookRunsItsStepsAtTheirTimesAndGivesThePasteboardBack) {
    auto app = addOutlook("Thanks, talk soon\n");
    setClipboard("user's");
    recordKeys();
    std::vector<bool> told;
    // With no trace id the log prints the trace as "?", and the replacement's trailing line breaks
    // are trimmed, so repl_len is 13.
    outlookAmbientReplace(manager, 10, "speak shortly\n\n", "talk soon", nullptr, "clause", std::nullopt,
                          [&told](bool wentIn) { told.push_back(wentIn); });
    advanceMs(199);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(clipboard(), "speak shortly");  // the verified copy was replaced by the text to paste
    advanceMs(1);
    // The chords land at 100 and 200 ms. The anchor log shows caret 18 at the end of the 18-unit
    // value and "talk soon" found at 8 with length 9, so only those nine units change.
    EXPECT_EQ(chords(), (std::vector<std::string>{"cmd+8@100", "cmd+9@200"}));
    advanceMs(3000);
    EXPECT_EQ(fieldText(app), "Thanks, speak shortly\n");
    EXPECT_EQ(told, std::vector<bool>{true});
    EXPECT_EQ(clipboard(), "user's");
    EXPECT_TRUE(logged("outlook_ambient_replace: begin app=com.microsoft.Outlook activate=true tracked=10 "
                       "scope=clause repl_len=13 trace=?"));
    EXPECT_TRUE(logged("outlook_ambient_replace: anchor caret=18 value_len=18 src_found_at=8 src_len=9 trace=?"));
    EXPECT_TRUE(logged("outlook_ambient_replace: clipboard_restore=done verify=field_confirmed at_ms=100 "
                       "restored_items=1 app=com.microsoft.Outlook"));
}

TEST_F(OutlookChromiumTest, OutlookSkipsWhenSwitchedOffOrWithNothingToReplace) {
    addOutlook("text");
    recordKeys();
    std::vector<bool> told;
    const auto tell = [&told](bool wentIn) { told.push_back(wentIn); };
    outlookAmbientReplace(manager, 0, "x", "text", nullptr, "full", "t", tell);
    fnd::UserDefaults::standard().setBool("outlookAmbientEnabled", false);
    // This call also has extent 0 yet logs reason=disabled, so the outlookAmbientEnabled switch is
    // checked before the extent.
    outlookAmbientReplace(manager, 0, "x", "text", nullptr, "full", "t", tell);
    advanceMs(500);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(told, (std::vector<bool>{false, false}));
    EXPECT_EQ(linesWith("outlook_ambient_replace:"),
              (std::vector<std::string>{"outlook_ambient_replace: skip reason=zero_extent trace=t",
                                        "outlook_ambient_replace: skip reason=disabled trace=t"}));
}

TEST_F(OutlookChromiumTest, CopiesTheUserMakesAreNeverOverwritten) {
    // During the watch after the paste.
    auto app = addHost("com.google.Chrome", "ok then", {{"pasteDelay", 2.0}}, true, 980);
    setClipboard("user's");
    chromeAmbientReplace(manager, "t", "ok", "sure", "clause", 2, "com.google.Chrome");
    advanceMs(300);
    setClipboard("copied during the watch");
    advanceMs(3000);
    EXPECT_EQ(clipboard(), "copied during the watch");
    EXPECT_TRUE(logged("chrome_ambient_replace: clipboard_restore=skipped reason=pasteboard_changed_externally"));
    desktop->removeApplication(app);

    // Between a mismatch and its delayed restore.
    auto other = addHost("com.google.Chrome", "ok then", {}, true, 981);
    fieldOf(other)->text->setSelection({0, 0});
    setClipboard("user's");
    chromeAmbientReplace(manager, "t", "then", "now", "clause", 4, "com.google.Chrome");
    fieldOf(other)->text->setValue(u"ok now");  // the user edits before the copy: the source is gone
    // The changed value fails the check at the copy step, and the copy made at 130 ms, after that
    // check, must survive the delayed restore.
    advanceMs(130);
    setClipboard("copied after the check");
    advanceMs(500);
    EXPECT_EQ(clipboard(), "copied after the check");
}

}  // namespace
}  // namespace quor::accessibility::testing
