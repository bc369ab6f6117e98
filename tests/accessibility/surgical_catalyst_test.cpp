#include "accessibility/catalyst_replace.hpp"
#include "accessibility/replace_text.hpp"
#include "accessibility/surgical_replace.hpp"

#include "write_back_fixture.hpp"

namespace quor::accessibility::testing {
namespace {

class SurgicalTest : public WriteBackTest {
protected:
    SurgicalReplaceRequest request(const std::string& app, const std::string& source, std::int64_t tracked,
                                   const std::string& replacement, const std::string& scope = "full") {
        SurgicalReplaceRequest r;
        r.source = source;
        r.scope = scope;
        r.app = app;
        r.tracked = tracked;
        r.replacement = replacement;
        r.chunks = chunkByUTF16Length(replacement, 256);
        return r;
    }
    std::optional<bool> outcome;
    ReplaceCompletion record() {
        return [this](bool wentIn) {
            EXPECT_FALSE(outcome) << "called twice";
            outcome = wentIn;
        };
    }
};

struct SurgicalCase {
    const char* name;
    nlohmann::json quirks;
    bool refuseTextWrite;  // the field refuses "AXSelectedText" but takes a range
    const char* scope;
    std::vector<std::string> keys;
    const char* line;
};

TEST_F(SurgicalTest, EveryKindOfHostEndsWithTheTailReplacedOnce) {
    const std::vector<std::string> typed = {"51@0", "51@0", "51@0", "51@0", "0@20"};
    // After the two read-backs of the whole-value write.
    const std::vector<std::string> typedAfterReadBack = {"51@40", "51@40", "51@40", "51@40", "0@60"};
    const SurgicalCase cases[] = {
        {"applies writes", {}, false, "full", {}, "surgical mechanism=ax_atomic_tail"},
        {"ignores writes", kIgnoresAXWrites, false, "full", typedAfterReadBack,
         "surgical_dispatched_backspace+keystroke to com.example.editor backspaces=4 chunks=1 insert_tap=hid"},
        // The whole value stays selected after the ignored text write: the
        // caret goes back to the end before the Delete keys.
        {"takes the range and ignores the text", {{"ignoresAXTextWrites", true}}, false, "full", typedAfterReadBack,
         "surgical_dispatched_backspace+keystroke to com.example.editor backspaces=4 chunks=1 insert_tap=hid"},
        {"reports failure while applying", {{"axWriteReportsFailure", true}}, false, "full", {},
         "surgical mechanism=ax_atomic_tail"},
        {"applies them before the second read-back", {{"axWriteDelay", 0.03}}, false, "full", {},
         "surgical mechanism=ax_atomic_tail"},
        {"refuses the text write after selecting all", {}, true, "full", typed, "backspaces=4 chunks=1"},
        {"a clause never tries the whole value", {}, false, "clause", typed, "backspaces=4 chunks=1"},
    };
    int pid = 900;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcome.reset();
        auto app = addHost("com.example.editor", "Dear team, Hello wrld", c.quirks, true, pid++);
        if (c.refuseTextWrite) fieldOf(app)->injectError("AXSelectedText", ax::Error::cannotComplete);
        recordKeys();
        ambientSurgicalReplace(manager, request("com.example.editor", "Hello wrld", 4, "world", c.scope), record());
        advanceMs(1000);
        EXPECT_EQ(fieldText(app), "Dear team, Hello world");
        EXPECT_EQ(chords(), c.keys);
        for (const auto& k : keys) EXPECT_EQ(k.userData, syntheticEventTag);
        EXPECT_TRUE(logged(c.line));
        EXPECT_EQ(outcome, std::optional<bool>(true));
        desktop->removeApplication(app);
    }
}

TEST_F(SurgicalTest, AFieldThatChangesDuringTheWholeValueWriteIsLeftAsItIs) {
    auto app = addHost("com.example.editor", "Dear team, Hello wrld", {{"ignoresAXTextWrites", true}}, true);
    // The user types over the selected value while the write is read back.
    fnd::mainLoop().scheduleExternal(fnd::milliseconds(10), [this] { desktop->typeCharacter("x"); });
    recordKeys();
    ambientSurgicalReplace(manager, request("com.example.editor", "Hello wrld", 4, "world"), record());
    advanceMs(1000);
    EXPECT_EQ(fieldText(app), "x");
    for (const auto& k : keys) EXPECT_NE(k.userData, syntheticEventTag) << "no key of the program";
    EXPECT_EQ(outcome, std::optional<bool>(false));
    EXPECT_TRUE(logged("ambient_replace: surgical ax_atomic_tail=uncertain app=com.example.editor"));
}

TEST_F(SurgicalTest, DeletesWholeCharactersOfEmojiLineBreaksAndAccents) {
    auto app = addHost("com.example.editor", "Hi 👩‍👩‍👧\r\nCafe\u0301 ok", {}, true);
    ambientSurgicalReplace(manager, request("com.example.editor", "\r\nCafe\u0301 ok", 8, "\nCafé fine", "clause"));
    advanceMs(100);
    EXPECT_EQ(fieldText(app), "Hi 👩‍👩‍👧\nCafé fine");
}

TEST_F(SurgicalTest, TheIdentityCheckStopsBeforeAnyKeyWhenTheFieldMovedOn) {
    auto app = addHost("com.example.editor", "Line\r\nCafe\u0301", {}, true);
    auto r = request("com.example.editor", "Line\nCaf\u00e9", 4, "Cafes", "clause");
    r.verifyIdentity = true;
    recordKeys();
    ambientSurgicalReplace(manager, r);  // CR LF and decomposed accents still match
    advanceMs(100);
    EXPECT_EQ(fieldText(app), "Line\r\nCafes");
    r.source = "something else";
    recordKeys();
    ambientSurgicalReplace(manager, r, record());
    advanceMs(100);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(outcome, std::optional<bool>(false));
    EXPECT_TRUE(logged("accept_abort: reason=identity_mismatch scope=clause app=com.example.editor live_len=10 "
                       "source_len=14 trace=-"));
}

TEST_F(SurgicalTest, NoDeleteIsPostedUnlessEveryOneCanBeMade) {
    auto app = addHost("com.example.editor", "Hello wrld", {}, true);
    recordKeys();
    auto r = request("com.example.editor", "wrld", 4, "world", "clause");
    events::setEventCreationFailures(1);
    ambientSurgicalReplace(manager, r, record());
    advanceMs(100);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(fieldText(app), "Hello wrld");
    EXPECT_EQ(outcome, std::optional<bool>(false));
    EXPECT_TRUE(logged("ambient_replace: surgical_backspace_event_failed for com.example.editor idx=0; nothing posted"));
}

TEST_F(SurgicalTest, AFailedInsertTypesTheDeletedTextBack) {
    auto app = addHost("com.example.editor", "Hello wrld", {}, true);
    ambientSurgicalReplace(manager, request("com.example.editor", "wrld", 4, "world", "clause"), record());
    advanceMs(19);
    EXPECT_EQ(fieldText(app), "Hello ");
    events::setEventCreationFailures(1);
    advanceMs(100);
    EXPECT_EQ(fieldText(app), "Hello wrld");
    EXPECT_EQ(outcome, std::optional<bool>(false));
    EXPECT_TRUE(logged("ambient_replace: surgical_insert_event_failed for com.example.editor chunk=0"));
    EXPECT_TRUE(logged("ambient_replace: surgical_insert_failed for com.example.editor; retyped_deleted_len=4"));
}

TEST_F(SurgicalTest, AChunkDelayBeyondASleepIsClamped) {
    addHost("com.example.editor", "", {}, true);
    auto r = request("com.example.editor", "", 0, std::string(300, 'a'), "clause");
    r.chunkDelayMicros = std::numeric_limits<std::int64_t>::max();
    const auto before = fnd::clock().uptime();
    ambientSurgicalReplace(manager, r);
    advanceMs(20);
    EXPECT_EQ(fnd::clock().uptime() - before, std::chrono::milliseconds(20) + std::chrono::microseconds(4294967295));
}

TEST_F(SurgicalTest, TheTraceBringsTheDiagnostics) {
    addHost("com.example.editor", "Hello wrld", {}, true);
    auto r = request("com.example.editor", "wrld", 4, "world", "clause");
    r.trace = "tr";
    ambientSurgicalReplace(manager, r);
    advanceMs(1000);
    EXPECT_TRUE(logged("accept_diag: phase=insert_site trace=tr scope=clause insert_path=keystroke_unicode "
                       "insert_tap=hid app=com.example.editor backspaces=4 replacement_len=5 chunk_count=1 "
                       "replacement_head='world' replacement_tail='world'"));
    EXPECT_EQ(linesWith("accept_diag: phase=field_after trace=tr").size(), 2u);
}

// ---- The Catalyst path.

TEST_F(SurgicalTest, CatalystHostsGetTheAtomicWriteOrTheWholeTextPasted) {
    struct CatalystCase {
        const char* name;
        nlohmann::json quirks;
        std::vector<std::string> keys;
        const char* line;
    };
    const CatalystCase cases[] = {
        {"applies writes", {}, {}, "ambient_replace: catalyst mechanism=ax_atomic_verified app=com.apple.MobileSMS"},
        {"ignores writes", kIgnoresAXWrites, {"cmd+0@190", "cmd+9@210"},
         "accept_verify: result=ok path=clipboard_atomic app=com.apple.MobileSMS len=17 trace=-"},
        {"takes the range and ignores the text", {{"ignoresAXTextWrites", true}}, {"cmd+0@190", "cmd+9@210"},
         "accept_verify: result=ok path=clipboard_atomic app=com.apple.MobileSMS len=17 trace=-"},
        {"applies them before the second read-back", {{"axWriteDelay", 0.03}}, {},
         "ambient_replace: catalyst mechanism=ax_atomic_verified app=com.apple.MobileSMS"},
    };
    int pid = 950;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = addHost("com.apple.MobileSMS", "See you at 5 ok", c.quirks, true, pid++);
        setClipboard("user's");
        recordKeys();
        auto r = request("com.apple.MobileSMS", "ok", 2, "okay", "full");
        r.targetApp = app->running();
        ambientSurgicalReplace(manager, r);
        advanceMs(1000);
        EXPECT_EQ(fieldText(app), "See you at 5 okay");
        EXPECT_EQ(clipboard(), "user's");
        EXPECT_EQ(chords(), c.keys);
        for (const auto& k : keys) EXPECT_EQ(k.userData, 0) << "the clipboard fallback carries no marker";
        EXPECT_TRUE(logged(c.line));
        desktop->removeApplication(app);
    }
}

TEST_F(SurgicalTest, TheCatalystFallbackLeavesAFieldThatMovedOn) {
    auto app = addHost("com.apple.MobileSMS", "See you at 5 ok", kIgnoresAXWrites, true);
    recordKeys();
    ambientCatalystReplace(manager, 2, "okay", "at 6 ok", true, "com.apple.MobileSMS", app->running(), "full",
                           std::nullopt);
    advanceMs(500);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(logged("accept_abort: reason=untouched_reassembly_identity_mismatch scope=full app=com.apple.MobileSMS "
                       "live_len=15 source_len=7 trace=-"));
}

// ---- The scripted paste.

TEST_F(SurgicalTest, AScriptThatCannotBeMadeIsAFailureAndGivesThePasteboardBack) {
    addHost("com.example.editor", "Hello ", {}, true);
    setClipboard("user's");
    setAppleScriptRunner({});
    EXPECT_FALSE(appleScriptPaste("world", "com.example.editor", "clause", std::nullopt, manager));
    EXPECT_EQ(clipboard(), "user's");
    EXPECT_FALSE(manager.isPerformingAppleScriptPaste);
    EXPECT_TRUE(logged("ambient_replace: insert_path=applescript_paste applescript_result=failed:script_not_created "
                       "app=com.example.editor scope=clause clipboard_set=true"));
}

TEST_F(SurgicalTest, AScriptedPasteHoldsTheFlagUntilItsWatchEnds) {
    auto app = addHost("com.example.editor", "Hello ", {}, true);
    setClipboard("user's");
    std::string ran;
    setAppleScriptRunner([&](const std::string& source) {
        ran = source;
        postKeyChord(makeEventSource(false), vkey::v, events::kEventFlagMaskCommand);  // what System Events does
        return AppleScriptRun{true, std::nullopt};
    });
    EXPECT_TRUE(appleScriptPaste("world", "com.example.editor", "clause", "tr", manager));
    setAppleScriptRunner({});
    EXPECT_EQ(ran, kAppleScriptPasteSource);
    EXPECT_TRUE(manager.isPerformingAppleScriptPaste);
    advanceMs(100);
    EXPECT_EQ(fieldText(app), "Hello world");
    EXPECT_EQ(clipboard(), "user's");
    EXPECT_FALSE(manager.isPerformingAppleScriptPaste);
    EXPECT_TRUE(logged("ambient_replace: insert_path=applescript_paste clipboard_restore=done verify=field_confirmed "
                       "at_ms=100 restored_items=1 app=com.example.editor"));
}

}  // namespace
}  // namespace quor::accessibility::testing
