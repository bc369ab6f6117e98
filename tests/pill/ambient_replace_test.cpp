// The two write entries against simulated hosts, one table: the path each
// host and size takes, the whitespace alignment, the trimmed line breaks,
// UTF-16 counts, the settings, and the field's final text.

#include "pill_controller_fixture.hpp"

namespace quor::pill::testing {
namespace {

// One table drives both write entries. Each case adds a host holding `field` and calls the entry.
// It checks a logged line, then lets three ticks pass before it reads the field and the completion
// flag.
TEST_F(PillControllerTest, TheWriteEntriesChooseTheirPathAndLeaveTheFieldRight) {
    const std::string longTyped = "so i went through all of the numbers again this morning and i think we are fine.";
    const std::string longRewrite = "So I went through all of the numbers again this morning, and I think we are fine.";
    ASSERT_EQ(fnd::text::characterCount(longTyped), 80u);
    const std::string longTyped79 = longTyped.substr(0, 79);
    struct Case {
        std::string name;
        std::string bundle;          // "" : the entry gets no application
        std::string field;           // the field's text before
        bool surgical;               // the surgical entry, else the transaction
        std::int64_t deleteCount;
        std::string source, text;
        nlohmann::json settings;
        std::string line;            // a line the call must log (a prefix of it)
        std::string after;           // the field's text at the end
        bool wentIn;
    };
    // kTyped as a std::string, so it fits the table's string members.
    const std::string t = kTyped;
    // Worked cases: Chrome switches from replaceTracked to selectThenPaste between 79 and 80
    // graphemes, unless ambientLongTailSelectPasteEnabled is false. In the two-spaces case the 7
    // tracked units hold 2 blank separators, so only the 5 graphemes of "Hello" are typed and
    // "Sure  " stays. The emoji case tracks 10 UTF-16 units for 9 graphemes. A rewrite led by ", "
    // is 49 long, fails coverage and leaves the field as it was.
    const std::vector<Case> cases = {
        {"nothing to delete bails", "com.apple.mail", t, false, 0, t, kProposal, {},
         "ambient_replace: mechanism=transaction_apply scope=full graphemes=0 replacement_len=47 app=com.apple.mail "
         "replace_path=bail bail_reason=zero_extent",
         t, false},
        {"no application: the frontmost is the target", "", t, false, 46, t, kProposal, {},
         "ambient_replace: entry tier=surgical targeting com.apple.mail activate=true tracked=46", kProposal, true},
        {"Slack always pastes", "com.tinyspeck.slackmacgap", t, true, 46, t, kProposal, {},
         "ambient_replace: mechanism=surgical scope=full tracked_len=46 graphemes=46 separator_held=0 "
         "count_source=snapshot replacement_len=47 app=com.tinyspeck.slackmacgap replace_path=selectThenPaste",
         kProposal, true},
        {"Chrome, 79 characters", "com.google.Chrome", longTyped79, false, 79, longTyped79, longRewrite, {},
         "ambient_replace: mechanism=transaction_apply scope=full graphemes=79 replacement_len=81 "
         "app=com.google.Chrome replace_path=replaceTracked",
         longRewrite, true},
        {"Chrome, 80 characters", "com.google.Chrome", longTyped, false, 80, longTyped, longRewrite, {},
         "ambient_replace: mechanism=transaction_apply scope=full graphemes=80 replacement_len=81 "
         "app=com.google.Chrome replace_path=selectThenPaste",
         longRewrite, true},
        {"Chrome, 80 characters, long tail off", "com.google.Chrome", longTyped, false, 80, longTyped, longRewrite,
         {{"ambientLongTailSelectPasteEnabled", false}},
         "ambient_replace: mechanism=transaction_apply scope=full graphemes=80 replacement_len=81 "
         "app=com.google.Chrome replace_path=replaceTracked",
         longRewrite, true},
        {"two spaces kept before the word", "com.apple.mail", "Sure  hello", true, 7, "  hello", " Hello", {},
         "ambient_replace: mechanism=surgical scope=full tracked_len=7 graphemes=5 separator_held=2 "
         "count_source=snapshot replacement_len=5",
         "Sure  Hello", true},
        {"trailing line breaks are not typed", "com.apple.mail", t, true, 46, t, std::string(kProposal) + "\n\n", {},
         "ambient_replace: mechanism=surgical scope=full tracked_len=46 graphemes=46", kProposal, true},
        {"an emoji counts two UTF-16 units", "com.apple.mail", "see you 👍", true, 9, "see you 👍", "See you 👍", {},
         "ambient_replace: mechanism=surgical scope=full tracked_len=10 graphemes=9 separator_held=0 "
         "count_source=snapshot replacement_len=9",
         "See you 👍", true},
        {"coverage failure writes nothing", "com.apple.mail", t, true, 46, t, std::string(", ") + kProposal, {},
         "accept_abort: reason=coverage_malformed_lead scope=full source_len=46 rewrite_len=49 app=com.apple.mail "
         "trace=TRACE001",
         t, false},
    };
    // Each case's host gets its own process id, counting up from 720.
    int pid = 720;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& [key, value] : c.settings.items()) fnd::UserDefaults::standard().set(key, value);
        // With no bundle the host is still Mail, but the entry gets a null application; the
        // expected line shows it targeting the frontmost one.
        host = addHost("Host", c.bundle.empty() ? "com.apple.mail" : c.bundle, c.field, pid++);
        const RunningApplicationRef app = c.bundle.empty() ? nullptr : host->running();
        // Stays empty until the entry calls back; every case expects a value after the ticks.
        std::optional<bool> wentIn;
        auto done = [&](bool in) { wentIn = in; };
        if (c.surgical) {
            controller->ambientReplaceSurgical(c.source, c.deleteCount, c.text, false, false, "full", app, "TRACE001",
                                               done);
        } else {
            controller->ambientReplaceTransaction(c.deleteCount, c.text, c.source, true, "full", app, "TRACE001", done);
        }
        bool logged = false;
        // The first 20 characters pick out candidate lines. The case passes when any of them
        // starts with the whole expected line, so the table may give only a prefix of a longer
        // line.
        for (const auto& line : lines(c.line.substr(0, 20))) logged = logged || line.rfind(c.line, 0) == 0;
        EXPECT_TRUE(logged) << c.line;
        // Nothing needs to be in the field when the entry returns; three ticks let the chosen path
        // finish.
        advance(3);
        EXPECT_EQ(fieldText(), c.after);
        EXPECT_EQ(wentIn, c.wentIn);
        // Settings are removed after each case so the next one sees the defaults again.
        for (auto& [key, value] : c.settings.items()) fnd::UserDefaults::standard().removeObjectForKey(key);
        desktop->removeApplication(host);
    }
}

// Worked: unset, the pre-gap is 20 ms; -1 is treated as 0; 35 gives 35 ms.
TEST_F(PillControllerTest, ThePauseAfterTheDeletionsFollowsItsSettingNegativesCountingAsNothing) {
    // A clause is replaced by Delete keys and typing: the typing starts the pre-gap after the deletions.
    struct Case {
        std::optional<std::int64_t> preGap;
        int expectedMs;
    };
    for (const Case c : {Case{std::nullopt, 20}, Case{-1, 0}, Case{35, 35}}) {
        SCOPED_TRACE(c.expectedMs);
        // Only a given value is stored; the nullopt case measures the default.
        if (c.preGap) fnd::UserDefaults::standard().setInteger(kPreGapKey, *c.preGap);
        addMail("Thanks. see you");
        controller->ambientReplaceSurgical("see you", 7, "See you", false, false, "clause", host->running(),
                                           "TRACE002");
        // By 150 ms the seven deletions have run and the clause is gone.
        advanceMs(150);
        // With a gap, nothing is typed one millisecond before it ends and all is typed one
        // millisecond later. With a zero gap the text is already there at 150 ms.
        if (c.expectedMs > 0) {
            EXPECT_EQ(fieldText(), "Thanks. ") << "the deletions go first";
            advanceMs(c.expectedMs - 1);
            EXPECT_EQ(fieldText(), "Thanks. ");
            advanceMs(1);
        }
        EXPECT_EQ(fieldText(), "Thanks. See you");
        fnd::UserDefaults::standard().removeObjectForKey(kPreGapKey);
        desktop->removeApplication(host);
    }
}

// Worked: unset means 5000 µs per wait, 12000 gives 12000, and -40 counts as 0; each total is two
// waits.
TEST_F(PillControllerTest, TheChunksOfALongInsertAreSpacedByTheirSetting) {
    // 600 characters go in as three chunks of at most 256 UTF-16 units: two waits between them.
    struct Case {
        std::optional<std::int64_t> delayMicros;
        std::int64_t expectedMicros;
    };
    const std::string replacement(600, 'x');
    for (const Case c : {Case{std::nullopt, 5000}, Case{12000, 12000}, Case{-40, 0}}) {
        SCOPED_TRACE(c.expectedMicros);
        if (c.delayMicros) fnd::UserDefaults::standard().setInteger(kChunkDelayKey, *c.delayMicros);
        // The pre-gap is set to zero so that only the chunk waits are added to the 150 ms the test
        // subtracts.
        fnd::UserDefaults::standard().setInteger(kPreGapKey, 0);
        addMail("Thanks. see you");
        const auto start = fnd::clock().uptime();
        std::optional<fnd::Duration> doneAt;
        controller->ambientReplaceSurgical("see you", 7, replacement, false, false, "clause", host->running(),
                                           "TRACE003", [&doneAt](bool) { doneAt = fnd::clock().uptime(); });
        advanceMs(200);
        ASSERT_TRUE(doneAt);
        EXPECT_EQ(fieldText(), "Thanks. " + replacement);
        // Taking away the 150 ms leaves only the waits between chunks; e.g. 12000 µs per wait
        // gives 24000 µs.
        const auto typing = *doneAt - start - std::chrono::milliseconds(150);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(typing).count(), 2 * c.expectedMicros);
        fnd::UserDefaults::standard().removeObjectForKey(kChunkDelayKey);
        fnd::UserDefaults::standard().removeObjectForKey(kPreGapKey);
        desktop->removeApplication(host);
    }
}

}  // namespace
}  // namespace quor::pill::testing
