/*
 * Exercises the checks that decide whether a proposed rewrite of the tail of a text field may be
 * applied. The expected verdicts show validate doing several things in turn. It finds the source
 * text at the end of the live field and keeps the field's leading blanks. It then runs the
 * coverage check and returns one of three verdicts: Apply with a character extent, Regenerate with
 * the field's changed text, or NoChange with a reason. Further tests pin the thresholds of
 * checkRewriteCoverage, the figures measureRewriteCoverage reports, and the helpers segmentCount,
 * textSimilarity, applyDeleteKey, containsNormalizedLead and normalizedLetters. Extents and
 * lengths count user-perceived characters, with CR LF taken as one.
 */
#include "engines/rewrite_proposal.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor::engines {
namespace {

using Apply = ProposalVerdict::Apply;
using Regenerate = ProposalVerdict::Regenerate;
using NoChange = ProposalVerdict::NoChange;

const std::string kNFC = "caf\u00e9 ready";   // é composed
const std::string kNFD = "cafe\u0301 ready";  // e + combining acute

// Builds a proposal with the fixed trace "T1", leaving coverageSource and allowShrink at their
// defaults; cases that need them set them afterwards.
RewriteProposal proposal(std::string prefix, std::string source, std::string rewrite) {
    RewriteProposal p;
    p.prefix = std::move(prefix);
    p.sourceText = std::move(source);
    p.rewriteText = std::move(rewrite);
    p.trace = "T1";
    return p;
}

std::string repeated(const std::string& unit, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += unit;
    return s;
}

// ---------------------------------------------------------------------------
// validate

struct ValidateCase {
    const char* name;
    RewriteProposal proposal;
    std::optional<std::string> field;
    ProposalVerdict expected;
};

TEST(RewriteProposalValidate, VerdictsAgainstTheLiveField) {
    // Judged against its own source this would be a fragment; its coverage
    // source is short.
    RewriteProposal withCoverageSource =
        proposal("", "Sure i will send the whole quarterly report to you by Friday", "Sure.");
    // Against "ok", the 5-character "Sure." is not a fragment, so the verdict replaces all 60
    // characters of the field.
    withCoverageSource.coverageSource = "ok";
    RewriteProposal shrinkAllowed = proposal("", "Sure i will send the whole quarterly report to you by Friday",
                                             "Sure.");
    shrinkAllowed.allowShrink = true;

    // An Apply extent counts the field characters to replace after the prefix. "see you tmrw"
    // gives 12, "thx" plus its trailing blank gives 4, and "pls call", CR LF, "me" gives 11. "café
    // ready" gives 10 in either form, and "see you", blank, line break gives 9. Regenerate carries
    // the field text after an unchanged prefix, or the whole field when the prefix changed, with
    // its character count: "b", CR LF, "c" becomes "b\nc" and 3.
    const ValidateCase cases[] = {
        {"empty source is refused before the field is looked at", proposal("Hi ", "", "Hello"), std::nullopt,
         {NoChange{"zero_extent"}}},
        {"no field text", proposal("", "see you tmrw", "See you tomorrow."), std::nullopt,
         {NoChange{"no_ground_truth"}}},
        {"whole field unchanged", proposal("", "see you tmrw", "See you tomorrow."), "see you tmrw",
         {Apply{12, "See you tomorrow."}}},
        {"prefix and source unchanged", proposal("Hi Ana, ", "see you tmrw", "see you tomorrow."),
         "Hi Ana, see you tmrw", {Apply{12, "see you tomorrow."}}},
        {"trailing blank after the source is deleted too", proposal("Hi, ", "thx", "Thanks."), "Hi, thx ",
         {Apply{4, "Thanks."}}},
        {"trailing line break after the source is deleted too", proposal("Hi, ", "thx", "Thanks."), "Hi, thx\n",
         {Apply{4, "Thanks."}}},
        {"CR LF field against an LF proposal", proposal("Dear Bo,\n", "pls call\nme", "Please call me."),
         "Dear Bo,\r\npls call\r\nme", {Apply{11, "Please call me."}}},
        {"decomposed field against a composed proposal", proposal("", kNFC, "The caf\u00e9 is ready."), kNFD,
         {Apply{10, "The caf\u00e9 is ready."}}},
        {"prefix changed, field still ends with the source", proposal("Hello, ", "see you", "See you soon."),
         "New line\nHey, see you", {Apply{7, "See you soon."}}},
        {"prefix changed, source followed by white space", proposal("Hello, ", "see you", "See you soon."),
         "Hey, see you \n", {Apply{9, "See you soon."}}},
        {"prefix changed and source gone", proposal("Hello, ", "see you", "See you soon."), "Hey, bye now",
         {Regenerate{"Hey, bye now", 12}}},
        {"prefix kept, text after it changed", proposal("Hello, ", "see you", "See you soon."),
         "Hello, see you later", {Regenerate{"see you later", 13}}},
        {"regenerate text is line-break normalised", proposal("A\n", "b", "B."), "A\r\nb\r\nc",
         {Regenerate{"b\nc", 3}}},
        {"field's leading blanks survive", proposal("", "  see you tmrw", " See you tomorrow."), "  see you tmrw",
         {Apply{12, "See you tomorrow."}}},
        {"coverage failure", proposal("", "see you tmrw", ", see you tomorrow."), "see you tmrw",
         {NoChange{"coverage_malformed_lead"}}},
        {"coverage compares with the coverage source", withCoverageSource,
         "Sure i will send the whole quarterly report to you by Friday", {Apply{60, "Sure."}}},
        {"allow-shrink skips the length checks", shrinkAllowed,
         "Sure i will send the whole quarterly report to you by Friday", {Apply{60, "Sure."}}},
    };
    // In the leading-blanks case the field's two blanks stay, so the extent shrinks from 14 to 12
    // and the rewrite drops its own leading blank. Coverage reasons come back with a coverage_
    // prefix.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RewriteProposal::validate(c.proposal, c.field), c.expected);
    }
}

// Here the rewrite repeats the head of the 60-character source and is well under half its length.
// With no coverage source and no allow-shrink, it is judged against the source itself.
TEST(RewriteProposalValidate, ShrinkingCoverageSourceIsCaught) {
    // Without allow-shrink, a one-word answer to a long sentence is a fragment.
    RewriteProposal p = proposal("", "Sure i will send the whole quarterly report to you by Friday", "Sure i will.");
    EXPECT_EQ(RewriteProposal::validate(p, p.sourceText), (ProposalVerdict{NoChange{"coverage_truncated_fragment"}}));
}

// Found carries the count of field characters after the prefix, trailing white space included.
// Mismatch carries the field text past the prefix, or the whole field when the prefix differs,
// with its character count. A null field gives noGroundTruth.
TEST(LocateReplaceExtent, FindsTheSourceAtTheEndOfTheField) {
    EXPECT_TRUE(locateReplaceExtent("", "x", std::nullopt).noGroundTruth());
    // With an empty prefix, source and field, the source is found with nothing to replace.
    EXPECT_EQ(locateReplaceExtent("", "", ""), (ExtentLocation{ExtentLocation::Found{0}}));
    // The remainder must start with whole characters of the source: "e" does
    // not match the first half of "e" + combining acute.
    EXPECT_EQ(locateReplaceExtent("", "cafe", "cafe\u0301"),
              (ExtentLocation{ExtentLocation::Mismatch{"cafe\u0301", 4}}));
    // A changed prefix with an empty source never matches at the end.
    EXPECT_EQ(locateReplaceExtent("Hi ", "", "Yo there"), (ExtentLocation{ExtentLocation::Mismatch{"Yo there", 8}}));
    // Emoji and flags count as one character each.
    EXPECT_EQ(locateReplaceExtent("\U0001F600 ", "ok \U0001F1EB\U0001F1F7", "\U0001F600 ok \U0001F1EB\U0001F1F7  "),
              (ExtentLocation{ExtentLocation::Found{6}}));
}

TEST(LeadingWhitespaceAlignment, KeepsTheFieldsLeadingWhiteSpace) {
    // The pair holds the number of leading white-space characters in the field and the rewrite
    // stripped of its own leading white space. When the field has none, the rewrite is returned
    // untouched, blanks and all.
    EXPECT_EQ(leadingWhitespaceAlignment("hello", "  Hello."), (std::pair<std::size_t, std::string>{0, "  Hello."}));
    EXPECT_EQ(leadingWhitespaceAlignment("  hello", " Hello."), (std::pair<std::size_t, std::string>{2, "Hello."}));
    // CR LF counts as one character, so CR LF followed by a tab gives 2.
    EXPECT_EQ(leadingWhitespaceAlignment("\r\n\thello", "\n Hello."),
              (std::pair<std::size_t, std::string>{2, "Hello."}));
    // A no-break space counts as leading white space.
    EXPECT_EQ(leadingWhitespaceAlignment("\u00a0hello", "Hello."), (std::pair<std::size_t, std::string>{1, "Hello."}));
}

// ---------------------------------------------------------------------------
// Coverage

struct CoverageCase {
    const char* name;
    std::string source;
    std::string rewrite;
    bool allowShrink;
    std::optional<std::string> expected;
};

TEST(CheckRewriteCoverage, VerdictsAtTheirThresholds) {
    const std::string s39 = repeated("w", 39);
    const std::string s40 = repeated("w", 40);
    const std::string sentence25 = repeated("v", 24) + ".";  // 25 characters, one segment
    // 49 + 2 + 48 + 1 = 100 characters, so rewrites of 80 and 79 characters sit exactly at and
    // just under 80 %.
    const std::string twoSentences = repeated("a", 49) + ". " + repeated("b", 48) + ".";  // 100 characters
    const std::string longSentence = "Please send the quarterly report to the finance team before Friday afternoon";
    const std::string sixty = repeated("q", 60);

    // A comma, semicolon, colon or full stop leading the rewrite, even after blanks and line
    // breaks, is malformed whatever allow-shrink says. White space alone or a leading "!" is not.
    const CoverageCase cases[] = {
        {"comma lead", "hello there", ", hello there", false, "malformed_lead"},
        {"comma lead after blanks, even with allow-shrink", "hello there", " \n, hello there", true,
         "malformed_lead"},
        {"each lead mark", "hello there", ";x", false, "malformed_lead"},
        {"colon lead", "hello there", ":x", false, "malformed_lead"},
        {"full stop lead", "hello there", ". x", false, "malformed_lead"},
        {"white space only is not a malformed lead", "hi", " \n ", true, std::nullopt},
        {"exclamation lead is fine", "hey", "!hey", false, std::nullopt},

        {"39-character source cannot be fabricated", s39, sentence25 + sentence25 + sentence25, false, std::nullopt},
        {"40-character source, 3 sentences three times as long", s40, sentence25 + sentence25 + sentence25, false,
         "fabricated_continuation"},
        {"40-character source, exactly 1.8 times as long", s40, repeated("v", 23) + "." + repeated("v", 23) + "." +
                                                                    repeated("v", 23) + ".",
         false, std::nullopt},
        {"40-character source, one character more", s40, repeated("v", 23) + "." + repeated("v", 24) + "." +
                                                              repeated("v", 24) + ".",
         false, "fabricated_continuation"},
        {"long but only one more segment", s40, repeated("v", 60) + "." + repeated("v", 60) + ".", false,
         std::nullopt},

        {"two sentences as one at 85 %", twoSentences, repeated("c", 85), false, std::nullopt},
        {"two sentences as one at 80 %", twoSentences, repeated("c", 80), false, std::nullopt},
        {"two sentences as one at 79 %", twoSentences, repeated("c", 79), false, "dropped_segment"},
        {"two sentences as one at 75 %", twoSentences, repeated("c", 75), false, "dropped_segment"},
        {"two sentences kept, much shorter", twoSentences, "A. B.", false, std::nullopt},
        {"two sentences, allow-shrink", twoSentences, "A.", true, std::nullopt},

        {"23-character sentence never a fragment", repeated("k", 23), "k", false, std::nullopt},
        {"60 characters cut to their first 20", sixty, repeated("q", 20), false, "truncated_fragment"},
        {"half the length is enough", sixty, repeated("z", 30), false, std::nullopt},
        {"short and unrelated is not a fragment", sixty, "Sounds good to me", false, std::nullopt},
        {"prefix by letters, ignoring case and punctuation", longSentence, "PLEASE send -- the quarterly", false,
         "truncated_fragment"},
        {"resembles only the head", longSentence, "Kindly send the quarterly report", false, "truncated_fragment"},
        {"resembles the tail as well", longSentence, "Send report to finance team by Friday", false, std::nullopt},
        {"CR LF source and rewrite", "First line here.\r\nSecond line here.", "First line.\r\nSecond line.", false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkRewriteCoverage(c.source, c.rewrite, c.allowShrink), c.expected);
    }
}

TEST(MeasureRewriteCoverage, ReportsTheFiguresOfTheCheck) {
    // The source is trimmed and CR LF becomes LF before counting: 16 characters in 3 segments
    // against the rewrite's 19 in 1. That gives a ratio of 19/16, so the merge clears the 80 %
    // rule.
    const auto m = measureRewriteCoverage("  One. Two!\r\nThree?  ", "One, two and three.");
    EXPECT_EQ(m.sourceSegments, 3u);
    EXPECT_EQ(m.rewriteSegments, 1u);
    EXPECT_EQ(m.sourceChars, 16u);  // "One. Two!\nThree?"
    EXPECT_EQ(m.rewriteChars, 19u);
    EXPECT_FALSE(m.coverageFailed);  // longer than 80 % of the source
    EXPECT_TRUE(m.multiSegment);
    EXPECT_DOUBLE_EQ(m.lengthRatio, 19.0 / 16.0);

    // A comma lead sets coverageFailed, and a single-segment source is not multiSegment.
    const auto failed = measureRewriteCoverage("hello there", ", hello");
    EXPECT_TRUE(failed.coverageFailed);
    EXPECT_FALSE(failed.multiSegment);

    // A source of only white space measures 0 characters, and the ratio falls back to 1.0 rather
    // than dividing by zero.
    const auto empty = measureRewriteCoverage(" \n", "Hi");
    EXPECT_EQ(empty.sourceChars, 0u);
    EXPECT_DOUBLE_EQ(empty.lengthRatio, 1.0);
}

// Text splits at ".", "!", "?" and line breaks, and each piece is trimmed of spaces and tabs. Only
// non-empty pieces count, so "Wait... what?!" gives 2.
TEST(SegmentCount, CountsSentenceLikePieces) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 0},
        {"no mark at all", 1},
        {"One. Two! Three?", 3},
        {"Wait... what?!", 2},
        {"one\n\ntwo", 2},
        {" . \t. ", 0},
        {"It costs 3.5 dollars", 2},  // every full stop splits
        {"\u00a0.", 1},                // only spaces and tabs are trimmed
    };
    for (const auto& [textIn, expected] : cases) {
        SCOPED_TRACE(textIn);
        EXPECT_EQ(segmentCount(textIn), expected);
    }
}

// Both texts are reduced to normalized letters and scored 2 × shared adjacent pairs / (pairs of a
// + pairs of b). "night" and "nacht" share only "ht" of 4 + 4 pairs: 2/8 = 0.25. "aaaa" has three
// "aa" pairs and "aa" one: 2/4 = 0.5. Two pairless texts score 1.0; a pairless text against one
// with pairs scores 0.0.
TEST(TextSimilarity, DiceCoefficientOverLetterPairs) {
    struct Case {
        const char* a;
        const char* b;
        double expected;
    };
    // In the cat case, "thecatsat" has 8 pairs, all found among the 16 of "thecatsatonthemat":
    // 16/24.
    const Case cases[] = {
        {"a", "b", 1.0},             // neither has a pair
        {"", "", 1.0},
        {"hello", "hello", 1.0},
        {"hello", "", 0.0},
        {"", "hello", 0.0},
        {"x", "hello", 0.0},
        {"night", "nacht", 0.25},
        {"Hello!", "h-e-l-l-o", 1.0},  // case, punctuation and spacing ignored
        {"aaaa", "aa", 0.5},           // pairs counted with multiplicity
        {"The cat sat.", "the cat sat on the mat", 2.0 * 8 / (8 + 16)},
        {"caf\u00e9s", "cafe\u0301s", 1.0},  // canonically equivalent pairs
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_DOUBLE_EQ(textSimilarity(c.a, c.b), c.expected);
    }
}

// Without the option, one character goes, where an emoji with its skin tone, e with a combining
// accent, and CR LF each count as one. With it, trailing blanks and the last word go, but the
// blank before that word stays, and an all-blank text empties.
TEST(ApplyDeleteKey, RemovesACharacterOrAWord) {
    struct Case {
        const char* text;
        bool option;
        const char* expected;
    };
    const Case cases[] = {
        {"", false, ""},
        {"", true, ""},
        {"abc", false, "ab"},
        {"ok \U0001F44D\U0001F3FD", false, "ok "},  // an emoji with its skin tone is one character
        {"say cafe\u0301", false, "say caf"},
        {"line\r\n", false, "line"},
        {"see you there  ", true, "see you "},
        {"see you", true, "see "},
        {"word", true, ""},
        {"   ", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(applyDeleteKey(c.text, c.option), c.expected);
    }
}

// The result is true when the rewrite has fewer than 12 normalized letters. Otherwise its first 12
// must appear somewhere in the source's normalized letters, not only at the start, as
// "ithinkweshal" inside "wellithinkweshall" shows.
TEST(ContainsNormalizedLead, ComparesTheFirstTwelveLetters) {
    EXPECT_TRUE(containsNormalizedLead("anything", "Eleven lett"));           // 10 letters: too short to judge
    EXPECT_TRUE(containsNormalizedLead("", "abcdefghijk"));                  // 11 letters
    EXPECT_FALSE(containsNormalizedLead("", "abcdefghijkl"));                // 12 letters
    EXPECT_TRUE(containsNormalizedLead("So -- I THINK we should go, ok", "i think, we should"));
    EXPECT_FALSE(containsNormalizedLead("I think we could go", "i think we should"));
    EXPECT_TRUE(containsNormalizedLead("Well, I think we shall", "I think we shall go home"));
}

// Letters are lowercased, digits and combining marks kept, and blanks, punctuation and apostrophes
// dropped. A decomposed accent stays decomposed, while composed capitals become composed
// lowercase.
TEST(NormalizedLetters, KeepsLowercaseLettersMarksAndDigits) {
    EXPECT_EQ(normalizedLetters("Hi, It's 3 O'Clock!"), "hiits3oclock");
    EXPECT_EQ(normalizedLetters("Cafe\u0301 \u00c9T\u00c9"), "cafe\u0301\u00e9t\u00e9");
}

}  // namespace
}  // namespace quor::engines
