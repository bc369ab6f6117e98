#include "accessibility/select_then_paste.hpp"

#include "platform/foundation/user_defaults.hpp"
#include "write_back_fixture.hpp"

namespace quor::accessibility::testing {
namespace {

class SelectThenPasteTest : public WriteBackTest {
protected:
    std::optional<bool> outcome;
    ReplaceCompletion record() {
        return [this](bool pasted) {
            EXPECT_FALSE(outcome) << "called twice";
            outcome = pasted;
        };
    }
};

struct PasteCase {
    const char* name;
    nlohmann::json quirks;
    std::string value;
    std::int64_t tracked;
    std::string replacement;
    std::string expectedField;
    std::vector<std::string> keys;
    bool pasted;
};

TEST_F(SelectThenPasteTest, EachHostEndsWithTheRightTextAndThePasteboardBack) {
    const PasteCase cases[] = {
        {"plain host", {}, "Hello wrld", 4, "world\n\n", "Hello world", {"cmd+0@30", "cmd+8@70", "cmd+9@170"}, true},
        {"copy adds a line break", {{"copyAddsTrailingNewline", true}}, "Hello wrld", 4, "world", "Hello world",
         {"cmd+0@30", "cmd+8@70", "cmd+9@170"}, true},
        {"emoji joiners, CR LF and decomposed accents", {}, "Hi 👩‍👩‍👧\r\nCafe\u0301 ok", 2, "fine",
         "Hi 👩‍👩‍👧\r\nCafe\u0301 fine", {"cmd+0@30", "cmd+8@70", "cmd+9@170"}, true},
        {"ignores Command-C", {{"ignoresCommandC", true}}, "Hello wrld", 4, "world", "Hello wrld",
         {"cmd+0@30", "cmd+8@70", "124@170", "cmd+0@260", "cmd+8@380", "124@480"}, false},
    };
    int pid = 800;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcome.reset();
        auto app = addHost("com.example.chat", c.value, c.quirks, true, pid++);
        setClipboard("user's");
        recordKeys();
        EXPECT_TRUE(ambientSelectThenPaste(manager, c.tracked, c.replacement, app->running(), "full", "t1", record()));
        advanceMs(3000);
        EXPECT_EQ(fieldText(app), c.expectedField);
        EXPECT_EQ(clipboard(), "user's");
        EXPECT_EQ(chords(), c.keys);
        for (const auto& k : keys) EXPECT_EQ(k.userData, syntheticEventTag);
        EXPECT_EQ(outcome, std::optional<bool>(c.pasted));
        desktop->removeApplication(app);
    }
    EXPECT_EQ(linesWith("select_verify=failed attempt=").size(), 2u);
    EXPECT_TRUE(logged("ambient_replace: replace_path=selectThenPaste bail=selection_not_verified attempts=2 "
                       "app=com.example.chat; collapsed selection, clipboard+field pristine"));
    EXPECT_EQ(linesWith("accept_diag: phase=field_after trace=t1").size(), 6u);  // two per paste
}

TEST_F(SelectThenPasteTest, TheSettleFollowsWhetherTheTargetWasInFront) {
    fnd::UserDefaults::standard().set("ambientSelectPasteActivateSettleMs", -5);
    auto front = addHost("com.example.chat", "Hello wrld", {}, true, 810);
    recordKeys();
    ambientSelectThenPaste(manager, 4, "world", front->running(), "clause", std::nullopt);
    advanceMs(1);
    EXPECT_EQ(chords(), (std::vector<std::string>{"cmd+0@0"}));
    advanceMs(3000);

    auto other = addHost("com.example.other", "x", {}, true, 811);
    (void)other;
    recordKeys();
    ambientSelectThenPaste(manager, 4, "world", front->running(), "clause", std::nullopt);
    advanceMs(3000);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(chords().front(), "cmd+0@150");
    EXPECT_TRUE(logged("was_frontmost=false activate_settle_ms=150"));
    EXPECT_FALSE(logged("accept_diag"));  // no trace, no diagnostics
}

TEST_F(SelectThenPasteTest, ZeroTrackedCharactersDoNothing) {
    auto app = addHost("com.example.chat", "Hello", {}, true, 820);
    const int before = app->running()->activationRequestCount();
    EXPECT_FALSE(ambientSelectThenPaste(manager, 0, "x", app->running(), "full", std::nullopt, record()));
    EXPECT_EQ(app->running()->activationRequestCount(), before);
    EXPECT_EQ(outcome, std::optional<bool>(false));
    EXPECT_TRUE(logged("ambient_replace: selectThenPaste_skip reason=zero_extent app=com.example.chat"));
}

TEST_F(SelectThenPasteTest, WithoutCommandANothingIsPasted) {
    // The user had "Hello" selected: a copy and paste without the select-all
    // would work on that word alone.
    auto app = addHost("com.example.chat", "Hello wrld", {}, true, 830);
    fieldOf(app)->text->setSelection({0, 5});
    setClipboard("user's");
    ambientSelectThenPaste(manager, 4, "world", app->running(), "full", std::nullopt, record());
    advanceMs(29);
    events::setEventCreationFailures(1);
    advanceMs(3000);
    EXPECT_EQ(fieldText(app), "Hello wrld");
    EXPECT_EQ(clipboard(), "user's");
    EXPECT_EQ(outcome, std::optional<bool>(false));

    // The same on the second attempt, after a first copy moved the pasteboard.
    outcome.reset();
    auto ignoring = addHost("com.example.other", "Hello wrld", {{"copyAddsTrailingNewline", true}}, true, 831);
    fieldOf(ignoring)->text->setValue(u"Hi");  // the copy is far longer than the field read: unverified
    ambientSelectThenPaste(manager, 1, "world", ignoring->running(), "full", std::nullopt, record());
    advanceMs(31);  // the select step read "Hi"; the user types on
    fieldOf(ignoring)->text->setValue(u"Hello wrld, and a much longer text now");
    advanceMs(228);
    events::setEventCreationFailures(1);
    advanceMs(3000);
    EXPECT_EQ(fieldText(ignoring), "Hello wrld, and a much longer text now");
    EXPECT_EQ(clipboard(), "user's");
    EXPECT_EQ(outcome, std::optional<bool>(false));
    EXPECT_TRUE(logged("cmdA_synthesize_failed attempt=2 app=com.example.other"));
}

TEST_F(SelectThenPasteTest, AUserCopyDuringTheWatchStays) {
    auto app = addHost("com.example.chat", "Hello wrld", {{"pasteDelay", 2.0}}, true, 840);
    setClipboard("user's");
    ambientSelectThenPaste(manager, 4, "world", app->running(), "full", std::nullopt);
    advanceMs(500);
    setClipboard("copied during the watch");
    advanceMs(3000);
    EXPECT_EQ(clipboard(), "copied during the watch");
    EXPECT_TRUE(logged("clipboard_restore=skipped reason=pasteboard_changed_externally at_ms=350"));
}

TEST_F(SelectThenPasteTest, TheClipboardPathRunsAtItsTimesAndRestoresOnlyItsOwnWrite) {
    auto app = addHost("com.apple.Notes", "old text", {}, true, 850);
    for (bool userCopies : {false, true}) {
        SCOPED_TRACE(userCopies ? "the user copies at 200 ms" : "nobody copies");
        fieldOf(app)->text->setValue(u"old text");
        setClipboard("user's");
        recordKeys();
        outcome.reset();
        EXPECT_TRUE(ambientClipboardReplace("new text", app->running(), "com.apple.Notes", std::nullopt, record()));
        advanceMs(200);
        EXPECT_EQ(clipboard(), "new text");
        if (userCopies) setClipboard("copied at 200 ms");
        advanceMs(89);
        EXPECT_EQ(clipboard(), userCopies ? "copied at 200 ms" : "new text");
        advanceMs(1);
        EXPECT_EQ(clipboard(), userCopies ? "copied at 200 ms" : "user's");
        EXPECT_EQ(fieldText(app), "new text");
        EXPECT_EQ(chords(), (std::vector<std::string>{"cmd+0@150", "cmd+9@170"}));
        for (const auto& k : keys) EXPECT_EQ(k.userData, 0) << "the clipboard path carries no marker";
        EXPECT_EQ(outcome, std::optional<bool>(true));
    }
}

TEST_F(SelectThenPasteTest, TheClipboardPathDoesNotPasteWithoutItsSelectAll) {
    auto app = addHost("com.apple.Notes", "old text", {}, true, 860);
    setClipboard("user's");
    recordKeys();
    ambientClipboardReplace("new text", app->running(), "com.apple.Notes", std::nullopt, record());
    advanceMs(149);
    events::setEventCreationFailures(1);
    advanceMs(500);
    EXPECT_EQ(fieldText(app), "old text");
    EXPECT_EQ(clipboard(), "user's");
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(outcome, std::optional<bool>(false));
}

}  // namespace
}  // namespace quor::accessibility::testing
