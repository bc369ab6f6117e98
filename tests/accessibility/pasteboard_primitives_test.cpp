/*
 * Checks the pasteboard and typing helpers the replace paths build on. They take and restore a
 * full snapshot of the general pasteboard, restore only while the change count is still the
 * caller's own, and restore once a timed watch sees the paste in the field. They also type Unicode
 * in chunks, clamp sleeps, check the whole field after a clipboard paste and log the field_after
 * diagnostic. Most tests drive a simulated host and clock from WriteBackTest and judge the helpers
 * by the log lines and pasteboard contents they leave.
 */
#include "accessibility/pasteboard_primitives.hpp"
#include "accessibility/replace_text.hpp"

#include "write_back_fixture.hpp"

namespace quor::accessibility::testing {
namespace {

using pasteboard::Pasteboard;
using pasteboard::PasteboardItem;

// Adds nothing to WriteBackTest; it only gives these tests their own fixture name.
class PrimitivesTest : public WriteBackTest {};

TEST_F(PrimitivesTest, ASnapshotKeepsEveryItemAndTypeAndARestoreWritesThemBack) {
    auto& pb = Pasteboard::general();
    // The first item holds a string and RTF data under two types and the second holds PNG data, so
    // a restore must bring back both items with every type, not just plain text.
    PasteboardItem rich;
    rich.setStringForType("plain", pasteboard::kPasteboardTypeString);
    rich.setDataForType({1, 2, 3}, "public.rtf");
    PasteboardItem second;
    second.setDataForType({9}, "public.png");
    pb.clearContents();
    pb.writeObjects({rich, second});
    const auto snapshot = snapshotPasteboard();
    setClipboard("ours");
    restorePasteboard(snapshot);
    EXPECT_EQ(pb.pasteboardItems(), (std::vector<PasteboardItem>{rich, second}));

    // The dictionary maps each of an item's types to its data; an item with no types gives none.
    const auto dictionary = pasteboardItemDictionary(rich);
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->at("public.rtf"), (pasteboard::Data{1, 2, 3}));
    EXPECT_FALSE(pasteboardItemDictionary(PasteboardItem{}));
}

TEST_F(PrimitivesTest, AnEmptySnapshotRestoresToAnEmptyPasteboard) {
    const auto snapshot = snapshotPasteboard();
    EXPECT_TRUE(snapshot.empty());
    // The snapshot of an empty pasteboard is empty, and restoring it clears the "ours" write
    // instead of leaving it.
    setClipboard("ours");
    restorePasteboard(snapshot);
    EXPECT_TRUE(Pasteboard::general().pasteboardItems().empty());
}

TEST_F(PrimitivesTest, AConditionalRestoreLeavesSomeoneElsesCopyAlone) {
    setClipboard("user's");
    const auto snapshot = snapshotPasteboard();
    setClipboard("ours");
    // `own` is the change count right after our write; the later copy moves the count on, so a
    // restore keyed to `own` refuses, and one keyed to the current count goes ahead.
    const auto own = Pasteboard::general().changeCount();
    setClipboard("copied later");
    EXPECT_FALSE(restorePasteboardIfUnchanged(snapshot, own));
    EXPECT_EQ(clipboard(), "copied later");
    EXPECT_TRUE(restorePasteboardIfUnchanged(snapshot, Pasteboard::general().changeCount()));
    EXPECT_EQ(clipboard(), "user's");
}

// A paste whose text shows in the field at `showsAtMs` (never when negative),
// watched from its write; the user copies at `userCopiesAtMs` when that is set.
struct WatchCase {
    const char* name;
    std::int64_t showsAtMs;
    // A value of -1 in either time field never equals a loop tick, so that event does not happen.
    std::int64_t userCopiesAtMs;
    const char* expectedLine;
    const char* clipboardAfter;
};

TEST_F(PrimitivesTest, TheRestoreWatchGivesThePasteboardBackOnceTheFieldShowsThePaste) {
    // Text shown at 300 ms is confirmed at the 350 ms check, a paste that never shows gives up and
    // restores at 2500, and a copy at 500 ms is seen at 600, after which the restore is skipped
    // and the new copy kept.
    const WatchCase cases[] = {
        {"shows before the 350 ms tick", 300, -1, "p: clipboard_restore=done verify=field_confirmed at_ms=350 restored_items=1 app=h",
         "user's"},
        {"never shows", -1, -1, "p: clipboard_restore=done verify=timeout_unverified at_ms=2500 restored_items=1 app=h",
         "user's"},
        {"user copies at 500 ms", -1, 500,
         "p: clipboard_restore=skipped reason=pasteboard_changed_externally at_ms=600 app=h", "user's new copy"},
    };
    auto app = addHost("com.example.host", "Draft: ");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fieldOf(app)->text->setValue(u"Draft: ");
        setClipboard("user's");
        const auto snapshot = snapshotPasteboard();
        setClipboard("Hello  World\n");
        int completions = 0;
        // The change count passed is the one right after our write, so only a later write counts
        // as the user's.
        restoreClipboardAfterPaste(snapshot, "Hello  World\n", Pasteboard::general().changeCount(), "h", "p:",
                                   [&] { ++completions; });
        // Sixty 50 ms steps cover 3000 ms, past the 2500 ms timeout; events are injected before
        // each step so they land at exactly their stated time.
        for (std::int64_t ms = 0; ms < 3000; ms += 50) {
            // The field differs from the pasted text in letter case, a leading direction mark, the
            // doubled space and the trailing line break, yet the watch counts it as showing the
            // paste.
            if (ms == c.showsAtMs) fieldOf(app)->text->setValue(u"Draft: \u200Ehello world");
            if (ms == c.userCopiesAtMs) setClipboard("user's new copy");
            advanceMs(50);
        }
        EXPECT_EQ(linesWith("p: clipboard_restore").back(), c.expectedLine);
        EXPECT_EQ(clipboard(), c.clipboardAfter);
        // The completion runs once per watch, whether it restored, timed out or skipped.
        EXPECT_EQ(completions, 1);
    }
    EXPECT_EQ(linesWith("p: clipboard_restore").size(), 3u);  // one line per watch, later ticks are quiet
}

TEST_F(PrimitivesTest, AnEmptyExpectedTextIsNeverConfirmed) {
    addHost("com.example.host", "anything");
    const auto snapshot = snapshotPasteboard();
    setClipboard(" \u200F\n");
    // Only a space, a direction mark and a line break, so no field can confirm it and the watch
    // runs to the 2500 ms timeout; restored_items is 0 because the snapshot was of an empty
    // pasteboard.
    restoreClipboardAfterPaste(snapshot, " \u200F\n", Pasteboard::general().changeCount(), "h", "p:");
    advanceMs(2500);
    EXPECT_EQ(linesWith("p: clipboard_restore").back(),
              "p: clipboard_restore=done verify=timeout_unverified at_ms=2500 restored_items=0 app=h");
}

TEST_F(PrimitivesTest, TypedChunksCarryTheMarkerAndSleepOnlyBetweenChunks) {
    auto app = addHost("com.example.host", "");
    recordKeys();
    const auto before = fnd::clock().uptime();
    // Three chunks with a 30000 µs gap: the gap falls only between chunks, so two gaps give 60 ms.
    EXPECT_TRUE(typeUnicodeChunks("h", {"👩‍👩‍👧 and ", "e\u0301t\u00e9", "\r\nend"}, 30000));
    EXPECT_EQ(fnd::clock().uptime() - before, std::chrono::milliseconds(60));  // two sleeps
    settle();
    ASSERT_EQ(keys.size(), 3u);
    for (const auto& k : keys) {
        EXPECT_EQ(k.userData, syntheticEventTag);
        // Each chunk goes as one event carrying its text, with key code 0 and no modifier flags.
        EXPECT_EQ(k.keyCode, 0);
        EXPECT_EQ(k.flags, 0u);
    }
    EXPECT_EQ(keys[1].unicode, "e\u0301t\u00e9");
    EXPECT_TRUE(logged("caret_insert: keystroke_dispatched to h chunks=3"));
    EXPECT_TRUE(fnd::text::hasPrefix(fieldText(app), "👩‍👩‍👧 and e\u0301t\u00e9"));
}

TEST_F(PrimitivesTest, ChunksThatCannotAllBeCreatedTypeNothing) {
    auto app = addHost("com.example.host", "kept");
    recordKeys();
    const auto before = fnd::clock().uptime();
    // The first event creation fails, so the call returns false at chunk 0 without posting
    // anything or sleeping.
    events::setEventCreationFailures(1);
    EXPECT_FALSE(typeUnicodeChunks("h", {"one ", "two"}, 30000));
    settle();
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(fieldText(app), "kept");
    EXPECT_EQ(fnd::clock().uptime(), before);
    EXPECT_TRUE(logged("caret_insert: keystroke_event_failed for h chunk=0"));
}

TEST_F(PrimitivesTest, DelaysBeyondWhatASleepTakesAreClamped) {
    // Values clamp into 0..4294967295, the largest 32-bit unsigned count; clampedMilliseconds
    // applies the same bounds to milliseconds, and sleepMicros clamps before sleeping, so the
    // clock moves by exactly the upper bound.
    EXPECT_EQ(clampSleepMicros(-5), 0);
    EXPECT_EQ(clampSleepMicros(4294967295), 4294967295);
    EXPECT_EQ(clampSleepMicros(std::numeric_limits<std::int64_t>::max()), 4294967295);
    EXPECT_EQ(clampedMilliseconds(std::numeric_limits<std::int64_t>::max()),
              std::chrono::milliseconds(4294967295));
    EXPECT_EQ(clampedMilliseconds(-1), Duration::zero());
    const auto before = fnd::clock().uptime();
    sleepMicros(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(fnd::clock().uptime() - before, std::chrono::microseconds(4294967295));
}

TEST_F(PrimitivesTest, TheWholeFieldCheckIgnoresLineEndingsAndCompositionButNothingElse) {
    auto app = addHost("com.example.host", "");
    const std::string expected = "Line one\nCaf\u00e9";
    // "\r\n" against "\n" and a decomposed e plus accent against a composed é still match; "Line
    // one\nCafé" is 13 units, which the log reports as len.
    fieldOf(app)->text->setValue(u"Line one\r\nCafe\u0301");
    verifyClipboardAtomic("h", "t", identityForm(expected), expected);
    // A trailing space is not forgiven: 14 units against 13 fails.
    fieldOf(app)->text->setValue(u"Line one\nCaf\u00e9 ");
    verifyClipboardAtomic("h", std::nullopt, identityForm(expected), expected);
    // An unreadable value logs result=unreadable, and the missing trace prints as "-".
    fieldOf(app)->injectError("AXValue", ax::Error::noValue);
    verifyClipboardAtomic("h", std::nullopt, identityForm(expected), expected);
    const auto lines = linesWith("accept_verify");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "accept_verify: result=ok path=clipboard_atomic app=h len=13 trace=t");
    EXPECT_EQ(lines[1].rfind("accept_verify_failed: path=clipboard_atomic app=h expected_len=13 actual_len=14 "
                             "expected_tail='Line one",
                             0),
              0u);
    EXPECT_EQ(lines[2], "accept_verify: result=unreadable path=clipboard_atomic app=h trace=-");
}

TEST_F(PrimitivesTest, TheFieldAfterLinesNeverCarryAPasswordFieldsText) {
    auto app = addApp({{"name", "Login"}, {"bundleId", "com.example.login"}, {"pid", 710},
                       {"windows", {{{"children", {{{"kind", "secureField"}, {"identifier", "pw"},
                                                    {"text", "hunter2"}, {"focused", true}}}}}}}});
    desktop->activate(app);
    // The focused field is secure, so the log reports it unreadable with reason=secure_field and
    // never its value.
    logFieldAfter("t1", 60);
    auto host = addHost("com.example.host", "visible text", {}, true, 720);
    // Schedules field_after reads at 60 and 600 ms, and both log the 12-unit visible text.
    scheduleFieldAfterLogs("t2");
    advanceMs(600);
    sim::findByIdentifier(host, "field")->injectError("AXValue", ax::Error::noValue);
    // With AXValue failing, the log gives value_unreadable and the read's status instead of any
    // text.
    logFieldAfter("t3", 600);
    for (const auto& line : logLines()) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_EQ(linesWith("accept_diag: phase=field_after"),
              (std::vector<std::string>{
                  "accept_diag: phase=field_after trace=t1 field_after_at_ms=60 field_after_readable=false "
                  "reason=secure_field status=0",
                  "accept_diag: phase=field_after trace=t2 field_after_at_ms=60 field_after_readable=true "
                  "field_after_len=12 field_after_head='visible text' field_after_tail='visible text'",
                  "accept_diag: phase=field_after trace=t2 field_after_at_ms=600 field_after_readable=true "
                  "field_after_len=12 field_after_head='visible text' field_after_tail='visible text'",
                  "accept_diag: phase=field_after trace=t3 field_after_at_ms=600 field_after_readable=false "
                  "reason=value_unreadable status=-25212"}));
}

}  // namespace
}  // namespace quor::accessibility::testing
