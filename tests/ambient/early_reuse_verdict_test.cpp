// Whether an early result is shown at the pause, and what is shown.

#include "ambient/early_reuse_verdict.hpp"

#include "platform/foundation/text.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

namespace quor::ambient {
namespace {

using engines::ToneChoice;

// The bundle ID the records are made in and most pauses take place in.
constexpr const char* kMail = "com.apple.mail";

// Fills only the friendly tone, and only when a text is given, so nullopt models a generation that
// produced nothing. The triggerReason "fired" lets a test check that a served verdict carries the
// value over.
std::shared_ptr<EarlyRecord> record(std::string segment, std::optional<std::string> friendly, bool allDone = true,
                                    std::optional<std::string> bundle = kMail, std::string trace = "AAAA1111") {
    auto r = std::make_shared<EarlyRecord>();
    r->segment = std::move(segment);
    r->bundleID = std::move(bundle);
    r->trace = std::move(trace);
    r->triggerReason = "fired";
    if (friendly) r->texts[ToneChoice::friendly] = *friendly;
    r->allDone = allDone;
    return r;
}


class EarlyReuse : public testing::QuorTest {};

TEST_F(EarlyReuse, TheVerdictForEachPauseText) {
    // This segment is 21 characters, the earlySegLen expected wherever its record is reported.
    const std::string seg = "Thanks for the update";
    const std::string rewrite = "Thanks so much for the update";
    // reason is the overall verdict and newestOutcome is what the newest record alone gave.
    // earlySegLen and earlyTrace describe the newest record when one exists, the last-ready record
    // only when that one is served, and are 0 and "-" otherwise.
    struct Case {
        const char* name;
        std::string buffer;
        std::shared_ptr<EarlyRecord> newest, lastReady;
        std::optional<std::string> bundle;
        bool reuse;
        VerdictReason reason, newestOutcome;
        VerdictSource source;
        std::size_t earlySegLen, extendChars;
        std::string earlyTrace;
        std::optional<std::string> served;
    };
    // Last-ready records carry their own trace, so the expected earlyTrace shows which record a
    // verdict reports.
    const auto lastReady = [&](std::string s, std::optional<std::string> text) {
        return record(std::move(s), std::move(text), true, kMail, "LLLL2222");
    };
    // Against the 21-character segment, " so" adds 3 characters and is served after the rewrite. "
    // abc" adds 4, too many for the newest record but within the last-ready margin, so last-ready
    // is served. " and then sixteen" adds 17, too many even there. Text run straight onto the last
    // word, or a rewrite that ends a sentence before the tail, gives a seam clash.
    const Case cases[] = {
        {"no record at all", seg, nullptr, nullptr, kMail, false, VerdictReason::noEarly, VerdictReason::noEarly,
         VerdictSource::none, 0, 0, "-", std::nullopt},
        {"equal", seg, record(seg, rewrite), nullptr, kMail, true, VerdictReason::exact, VerdictReason::exact,
         VerdictSource::newest, 21, 0, "AAAA1111", rewrite},
        {"three typed characters after a space", seg + " so", record(seg, rewrite), nullptr, kMail, true,
         VerdictReason::prefixExtend, VerdictReason::prefixExtend, VerdictSource::newest, 21, 3, "AAAA1111",
         rewrite + " so"},
        {"typed onto the last word", seg + "s", record(seg, rewrite), nullptr, kMail, false,
         VerdictReason::trailingSeamClash, VerdictReason::trailingSeamClash, VerdictSource::none, 21, 1, "AAAA1111",
         std::nullopt},
        {"the rewrite ends a sentence", seg + " x", record(seg, rewrite + "."), nullptr, kMail, false,
         VerdictReason::trailingSeamClash, VerdictReason::trailingSeamClash, VerdictSource::none, 21, 2, "AAAA1111",
         std::nullopt},
        {"four characters beyond the newest", seg + " abc", record(seg, rewrite), nullptr, kMail, false,
         VerdictReason::extendedBeyondMargin, VerdictReason::extendedBeyondMargin, VerdictSource::none, 21, 4,
         "AAAA1111", std::nullopt},
        {"the same four beyond a last-ready record", seg + " abc", nullptr, lastReady(seg, rewrite), kMail, true,
         VerdictReason::trailingExtend, VerdictReason::noEarly, VerdictSource::lastReady, 21, 4, "LLLL2222",
         rewrite + " abc"},
        {"ten beyond last-ready with a full stop", seg + ". Next on", nullptr, lastReady(seg, rewrite), kMail, false,
         VerdictReason::trailingClauseBoundary, VerdictReason::noEarly, VerdictSource::none, 0, 0, "-", std::nullopt},
        {"seventeen beyond last-ready", seg + " and then sixteen", nullptr, lastReady(seg, rewrite), kMail, false,
         VerdictReason::extendedBeyondTrailingMargin, VerdictReason::noEarly, VerdictSource::none, 0, 0, "-",
         std::nullopt},
        {"newest still running, last-ready equal", seg, record(seg, std::nullopt, false), lastReady(seg, rewrite),
         kMail, true, VerdictReason::exact, VerdictReason::earlyNotReady, VerdictSource::lastReady, 21, 0, "LLLL2222",
         rewrite},
        {"newest finished empty", seg, record(seg, std::nullopt), nullptr, kMail, false, VerdictReason::earlyEmpty,
         VerdictReason::earlyEmpty, VerdictSource::none, 21, 0, "AAAA1111", std::nullopt},
        {"the user deleted", "Thanks for the", record(seg, rewrite), nullptr, kMail, false, VerdictReason::editDown,
         VerdictReason::editDown, VerdictSource::none, 21, 0, "AAAA1111", std::nullopt},
        {"something else", "Sorry for the delay", record(seg, rewrite), nullptr, kMail, false, VerdictReason::diverged,
         VerdictReason::diverged, VerdictSource::none, 21, 0, "AAAA1111", std::nullopt},
        {"another application", seg, record(seg, rewrite), lastReady(seg, rewrite), "com.apple.Notes", false,
         VerdictReason::bundleChanged, VerdictReason::bundleChanged, VerdictSource::none, 21, 0, "AAAA1111",
         std::nullopt},
        {"no application at all", seg, record(seg, rewrite), nullptr, std::nullopt, false,
         VerdictReason::bundleChanged, VerdictReason::bundleChanged, VerdictSource::none, 21, 0, "AAAA1111",
         std::nullopt},
        {"last-ready without texts", seg, nullptr, lastReady(seg, ""), kMail, false, VerdictReason::lastReadyEmpty,
         VerdictReason::noEarly, VerdictSource::none, 0, 0, "-", std::nullopt},
        {"last-ready diverged", "Sorry for the delay", nullptr, lastReady(seg, rewrite), kMail, false,
         VerdictReason::lastReadyDiverged, VerdictReason::noEarly, VerdictSource::none, 0, 0, "-", std::nullopt},
        {"last-ready seam clash", seg + "s", nullptr, lastReady(seg, rewrite), kMail, false,
         VerdictReason::trailingSeamClash, VerdictReason::noEarly, VerdictSource::none, 0, 0, "-", std::nullopt},
        {"canonically equal", "Cafe\u0301 at noon works", record("Caf\u00e9 at noon works", "Café at noon is fine"),
         nullptr, kMail, true, VerdictReason::exact, VerdictReason::exact, VerdictSource::newest, 18, 0, "AAAA1111",
         "Café at noon is fine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The verdict takes the pause buffer, both records and the bundle now in front; an absent
        // bundle counts as a change.
        const auto v = computeGwtVerdict(c.buffer, c.newest.get(), c.lastReady.get(), c.bundle);
        EXPECT_EQ(v.reuse, c.reuse);
        EXPECT_EQ(verdictReasonWord(v.reason), verdictReasonWord(c.reason));
        EXPECT_EQ(verdictReasonWord(v.newestOutcome), verdictReasonWord(c.newestOutcome));
        EXPECT_EQ(verdictSourceWord(v.source), verdictSourceWord(c.source));
        EXPECT_EQ(v.earlySegLen, c.earlySegLen);
        EXPECT_EQ(v.extendChars, c.extendChars);
        EXPECT_EQ(v.earlyTrace, c.earlyTrace);
        // Every buffer here is under 80 characters, so pauseSegLen equals its character count;
        // "Cafe" with a combining accent counts 18, like the precomposed form.
        EXPECT_EQ(v.pauseSegLen, platform::foundation::text::characterCount(c.buffer));
        if (c.served) {
            ASSERT_TRUE(v.texts);
            // A served verdict holds exactly one friendly text, the rewrite with the typed tail
            // appended.
            EXPECT_EQ(*v.texts, (ToneTexts{{ToneChoice::friendly, *c.served}}));
            EXPECT_EQ(v.triggerReason, "fired");
        } else {
            EXPECT_FALSE(v.texts);
            EXPECT_FALSE(v.triggerReason);
        }
    }
}

TEST_F(EarlyReuse, ThePauseTextIsTheActiveClauseOfTheBuffer) {
    // The prefix ends a sentence, so at 94 characters the buffer is split and only the clause
    // after it is compared with the record.
    const std::string prefix = "We met on Monday and went through the whole plan together. ";
    const std::string clause = "Thanks for the update on the budget";
    const auto newest = record(clause, "Thanks so much for the budget update");
    const auto v = computeGwtVerdict(prefix + clause, newest.get(), nullptr, kMail);
    EXPECT_TRUE(v.reuse);
    // 35 is the character count of the clause alone, not of the whole buffer.
    EXPECT_EQ(v.pauseSegLen, 35u);
}

TEST_F(EarlyReuse, AppendingTheTypedTail) {
    // Two tones show that the same tail is appended to every text.
    const ToneTexts texts{{ToneChoice::friendly, "Hi there"}, {ToneChoice::professional, "Hello"}};
    struct Case {
        const char* segment;
        const char* pause;
        std::optional<ToneTexts> expected;
    };
    // The tail is what the pause adds after the segment, appended as it is: "Hi " before "Hi all"
    // leaves "all" with no space, while "Hi" leaves " all". A tail that would join the last word
    // ("Hiall"), a pause that does not start with the segment ("Ho all"), or a segment ending
    // inside a character ("e" before a combining accent) gives nullopt.
    const Case cases[] = {
        {"Hi", "Hi", texts},
        {"Hi ", "Hi all", ToneTexts{{ToneChoice::friendly, "Hi thereall"}, {ToneChoice::professional, "Helloall"}}},
        {"Hi", "Hi all", ToneTexts{{ToneChoice::friendly, "Hi there all"}, {ToneChoice::professional, "Hello all"}}},
        {"Hi", "Hi\nall", ToneTexts{{ToneChoice::friendly, "Hi there\nall"}, {ToneChoice::professional, "Hello\nall"}}},
        {"", "all", ToneTexts{{ToneChoice::friendly, "Hi thereall"}, {ToneChoice::professional, "Helloall"}}},
        {"Hi", "Hiall", std::nullopt},
        {"Hi", "Ho all", std::nullopt},
        {"e", "e\u0301 x", std::nullopt},  // the segment is not a whole-character prefix
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pause);
        EXPECT_EQ(appendTypedTail(texts, c.segment, c.pause), c.expected);
    }
    // A text that ends a sentence cannot take a tail that continues it.
    EXPECT_EQ(appendTypedTail({{ToneChoice::friendly, "Done!"}}, "a", "a b"), std::nullopt);
    EXPECT_EQ(appendTypedTail({{ToneChoice::friendly, "Done?"}}, "a", "a"), (ToneTexts{{ToneChoice::friendly, "Done?"}}))
        << "nothing typed: nothing appended";
}

TEST_F(EarlyReuse, ExtendingWithinTheSentence) {
    struct Case {
        const char* pause;
        bool within;
    };
    // With segment "ab", an equal pause extends nothing. The tail " 34567890123456 " is 16
    // characters and stays within the sentence, while " 345678901234567 " is 17 and does not. A
    // "?" or a line feed in the tail ends the sentence, and "x" does not extend "ab" at all.
    for (const auto& c : {Case{"ab", false}, Case{"ab c", true}, Case{"ab 34567890123456 ", true},
                          Case{"ab 345678901234567 ", false}, Case{"ab c? d", false}, Case{"ab c\nd", false},
                          Case{"x", false}}) {
        SCOPED_TRACE(c.pause);
        EXPECT_EQ(extendsWithinSentence("ab", c.pause), c.within);
    }
}

}  // namespace
}  // namespace quor::ambient
