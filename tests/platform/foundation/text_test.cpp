/*
 * Tests the text helpers, which read a UTF-8 std::string in three units: characters (grapheme
 * clusters), Unicode scalars and UTF-16 code units. Covered are counting and slicing by character,
 * converting and clamping offsets between the units, and comparison under canonical equivalence.
 * Also covered are case mapping, character sets with trimming and splitting, word and sentence
 * breaks, and ICU-backed regular expressions with a search budget. The last group is the
 * shortest-double and printf-like formatting, which must ignore the process locale. The named
 * strings near the top spell out each piece in escapes, so every count in the tables can be
 * checked by hand. Most tests run a table under SCOPED_TRACE, so a failure names its case.
 */
#include "platform/foundation/log_sinks.hpp"
#include "platform/foundation/number_format.hpp"
#include "platform/foundation/regex.hpp"
#include "platform/foundation/text.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace text = quor::platform::foundation::text;
using text::Boundary;
using text::CharacterSet;
using text::Regex;
using text::RegexOptions;
using text::UTF16Range;

namespace {

// Named pieces of text, spelled out in escapes so that the tests show exactly
// which scalars they hold.
const std::string eAcuteNFC = "\u00E9";                             // é, one scalar
// Two scalars forming one character, canonically equal to eAcuteNFC; 3 UTF-8 bytes, 2 UTF-16
// units.
const std::string eAcuteNFD = "e\u0301";                            // e + combining acute
// Two astral scalars: one character, four UTF-16 units.
const std::string thumbsUpMedium = "\U0001F44D\U0001F3FD";          // 👍🏽 emoji + skin tone
// Three astral scalars joined by two U+200D: one character, 5 scalars and 3 × 2 + 2 = 8 UTF-16
// units.
const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 👨‍👩‍👧 ZWJ sequence
// Two regional indicators make one character. A third indicator starts a new character, as the
// "three regional indicators" case shows.
const std::string flagFR = "\U0001F1EB\U0001F1F7";                  // 🇫🇷 two regional indicators
const std::string flagDE = "\U0001F1E9\U0001F1EA";                  // 🇩🇪
// A single astral scalar: one character, two UTF-16 units (one surrogate pair).
const std::string grinning = "\U0001F600";                          // 😀 one surrogate pair
// One base letter and five combining marks: a single character of six scalars and six UTF-16
// units.
const std::string zalgoA = "a\u0301\u0302\u0303\u0304\u0305";       // a with five marks

// ---------------------------------------------------------------------------
// Characters: one table of texts with their counts in characters and UTF-16.

struct CountCase {
    const char* name;
    std::string text;
    // Count in grapheme clusters, the unit of characterCount, prefix, suffix and the drop
    // functions.
    std::size_t characters;
    // Count in UTF-16 code units, the unit of every UTF16Range and UTF-16 offset in this file.
    std::size_t utf16;
};

TEST(TextCharacters, CountsInCharactersAndUTF16) {
    // The "mixed" case adds up as H, i, space, the thumb, !, CR LF and the family: 7 characters,
    // and 1 + 1 + 1 + 4 + 1 + 2 + 8 = 18 UTF-16 units. CR LF is one character, but LF CR is two.
    const std::vector<CountCase> cases = {
        {"empty", "", 0, 0},
        {"ascii", "Hello", 5, 5},
        {"CR LF is one character", "a\r\nb", 3, 4},
        {"CR CR LF", "\r\r\n", 2, 3},
        {"LF CR is two", "\n\r", 2, 2},
        {"precomposed e acute", "caf" + eAcuteNFC, 4, 4},
        {"combining mark", "caf" + eAcuteNFD, 4, 5},
        {"many combining marks", zalgoA, 1, 6},
        {"emoji", grinning, 1, 2},
        {"emoji with skin tone", thumbsUpMedium, 1, 4},
        {"ZWJ family", family, 1, 8},
        {"flag", flagFR, 1, 4},
        {"two flags", flagFR + flagDE, 2, 8},
        {"three regional indicators", flagFR + "\U0001F1E9", 2, 6},
        {"mixed", "Hi " + thumbsUpMedium + "!\r\n" + family, 7, 18},
        {"hangul jamo", "\u1100\u1161\u11A8", 1, 3},
        {"devanagari conjunct (ICU 72 joins it)", "\u0915\u094D\u0937", 1, 3},
        {"devanagari letter and sign", "\u0915\u093F", 1, 2},
        {"lone combining mark", "\u0301", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::characterCount(c.text), c.characters);
        EXPECT_EQ(text::characters(c.text).size(), c.characters);
        EXPECT_EQ(text::utf16Length(c.text), c.utf16);
        EXPECT_EQ(text::toUTF16(c.text).size(), c.utf16);
        // There is one boundary before each character plus one at the end, so an empty text has
        // the single boundary 0.
        EXPECT_EQ(text::characterBoundaries(c.text).size(), c.characters + 1);
        // Joined, the characters give back the text.
        std::string joined;
        for (const auto& ch : text::characters(c.text)) joined += ch;
        // The pieces cover the text without gaps or overlap, so concatenating them restores every
        // byte.
        EXPECT_EQ(joined, c.text);
    }
}

TEST(TextCharacters, SplitsIntoWholeCharacters) {
    const std::string s = "a" + eAcuteNFD + "\r\n" + flagFR + thumbsUpMedium + family;
    const std::vector<std::string> expected = {"a", eAcuteNFD, "\r\n", flagFR, thumbsUpMedium, family};
    EXPECT_EQ(text::characters(s), expected);
    // Boundaries are byte offsets into the UTF-8 text: CR LF spans bytes 1 to 3.
    EXPECT_EQ(text::characterBoundaries("a\r\nb"), (std::vector<std::size_t>{0, 1, 3, 4}));
}

TEST(TextCharacters, PrefixSuffixAndDrops) {
    const std::string s = "a" + eAcuteNFD + flagFR + flagDE + "\r\n";
    EXPECT_EQ(text::prefix(s, 0), "");
    EXPECT_EQ(text::prefix(s, 2), "a" + eAcuteNFD);
    EXPECT_EQ(text::prefix(s, 3), "a" + eAcuteNFD + flagFR);
    // Counts larger than the text return the whole text rather than failing; suffix, dropFirst and
    // dropLast clamp the same way.
    EXPECT_EQ(text::prefix(s, 99), s);
    EXPECT_EQ(text::suffix(s, 1), "\r\n");
    EXPECT_EQ(text::suffix(s, 2), flagDE + "\r\n");
    EXPECT_EQ(text::suffix(s, 99), s);
    EXPECT_EQ(text::suffix(s, 0), "");
    // s has five characters: a, the accented e, two flags and CR LF. Dropping the first 3 leaves
    // the second flag and CR LF.
    EXPECT_EQ(text::dropFirst(s, 3), flagDE + "\r\n");
    EXPECT_EQ(text::dropLast(s, 1), "a" + eAcuteNFD + flagFR + flagDE);
    EXPECT_EQ(text::dropLast(s, 99), "");
    EXPECT_EQ(text::dropFirst(s, 99), "");
    EXPECT_EQ(text::characterAt(s, 1), eAcuteNFD);
    EXPECT_EQ(text::characterAt(s, 4), "\r\n");
    // Index 5 is one past the last character, at index 4, and gives an empty string instead of
    // failing.
    EXPECT_EQ(text::characterAt(s, 5), "");
    // ASCII fast paths keep CR LF whole too.
    EXPECT_EQ(text::suffix("ab\r\n", 1), "\r\n");
    EXPECT_EQ(text::prefix("\r\nab", 1), "\r\n");
    // "Hi\r\n\n" is H, i, CR LF and LF, so dropping the last 2 characters removes both line
    // breaks.
    EXPECT_EQ(text::dropLast("Hi\r\n\n", 2), "Hi");
}

TEST(TextCharacters, IteratorIsReentrantAcrossThreads) {
    // Each thread has its own cached iterator; results must not mix.
    std::vector<std::thread> threads;
    std::vector<std::size_t> counts(8);
    for (std::size_t t = 0; t < counts.size(); ++t) {
        threads.emplace_back([&, t] {
            std::string s;
            // Thread t's text holds t + 1 family characters, a different length per thread. So the
            // 200 rounds total 200 × (t + 1) only if no count reads another thread's text.
            for (std::size_t i = 0; i <= t; ++i) s += family;
            std::size_t total = 0;
            for (int round = 0; round < 200; ++round) total += text::characterCount(s);
            counts[t] = total;
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t t = 0; t < counts.size(); ++t) EXPECT_EQ(counts[t], 200 * (t + 1));
}

// ---------------------------------------------------------------------------
// UTF-16

TEST(TextUTF16, ConversionsBothWays) {
    const std::string s = "A" + eAcuteNFC + grinning + "\u20AC";
    const std::u16string u = u"A\u00E9\U0001F600\u20AC";
    // A, é, the grinning emoji and the euro sign take 1 + 1 + 2 + 1 = 5 UTF-16 units, the same
    // scalars both ways.
    EXPECT_EQ(text::toUTF16(s), u);
    EXPECT_EQ(text::toUTF8(u), s);
    // A lone surrogate, high or low, becomes U+FFFD.
    EXPECT_EQ(text::toUTF8(std::u16string{u'a', static_cast<char16_t>(0xD83D), u'b'}), "a\uFFFDb");
    // A low surrogate before a high one is not a pair, so each half becomes its own U+FFFD.
    EXPECT_EQ(text::toUTF8(std::u16string{static_cast<char16_t>(0xDE00)}), "\uFFFD");
    EXPECT_EQ(text::toUTF8(std::u16string{static_cast<char16_t>(0xDE00), static_cast<char16_t>(0xD83D)}),
              "\uFFFD\uFFFD");
    // Ill-formed UTF-8 reads as U+FFFD, one per maximal ill-formed subsequence.
    EXPECT_EQ(text::toUTF16("a\xFF" "b"), u"a\uFFFDb");
    // A three-byte lead with one continuation is a single maximal ill-formed subsequence: one
    // U+FFFD, and a UTF-16 length of 1.
    EXPECT_EQ(text::toUTF16("\xE2\x82"), u"\uFFFD");
    EXPECT_EQ(text::utf16Length("\xE2\x82"), 1u);
}

struct OffsetCase {
    const char* name;
    std::size_t utf16Offset;
    // The offset moved back to the nearest scalar boundary at or before it; only an offset between
    // two halves of a pair moves.
    std::size_t scalarClamp;
    // The offset moved back to the nearest character boundary at or before it, so any point inside
    // a cluster goes to the cluster's start.
    std::size_t characterClamp;
    // The number of whole characters that end at or before the offset.
    std::size_t characterOffset;
};

TEST(TextUTF16, OnlyWellFormedUTF8IsValid) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"ascii", "plain", true},
        {"two, three and four bytes", "\u00e9\u20ac\U0001F600", true},
        {"largest scalar", "\xF4\x8F\xBF\xBF", true},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"overlong four bytes", "\xF0\x80\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead byte F5", "\xF5\x80\x80\x80", false},
        {"lone continuation", "a\x80" "b", false},
        {"cut at the end", "ok\xE2\x82", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::isValidUTF8(c.bytes), c.valid);
    }
}

TEST(TextUTF16, OffsetsAroundSurrogatePairsAndClusters) {
    // "a" (1 unit) 😀 (2 units) 👍🏽 (4 units, 2 pairs) e+◌́ (2 units) "\r\n" (2 units)
    const std::string s = "a" + grinning + thumbsUpMedium + eAcuteNFD + "\r\n";
    // 1 + 2 + 4 + 2 + 2 = 11 units, the offset of "end" and the clamp for anything past it.
    ASSERT_EQ(text::utf16Length(s), 11u);
    const std::vector<OffsetCase> cases = {
        {"start", 0, 0, 0, 0},
        {"after a", 1, 1, 1, 1},
        {"inside the surrogate pair", 2, 1, 1, 1},
        {"after the emoji", 3, 3, 3, 2},
        {"inside the thumb", 4, 3, 3, 2},
        {"between thumb and skin tone", 5, 5, 3, 2},
        {"inside the skin tone", 6, 5, 3, 2},
        {"after the thumb", 7, 7, 7, 3},
        {"between e and its mark", 8, 8, 7, 3},
        {"after e acute", 9, 9, 9, 4},
        {"between CR and LF", 10, 10, 9, 4},
        {"end", 11, 11, 11, 5},
        {"past the end", 40, 11, 11, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::clampUTF16Offset(s, c.utf16Offset, Boundary::scalar), c.scalarClamp);
        EXPECT_EQ(text::clampUTF16Offset(s, c.utf16Offset, Boundary::character), c.characterClamp);
        EXPECT_EQ(text::characterOffsetForUTF16Offset(s, c.utf16Offset), c.characterOffset);
    }
    // Character offset 2 ends after the grinning emoji, at unit 3, and offset 3 after the thumb,
    // at unit 7. Offsets past the five characters clamp to 11.
    EXPECT_EQ(text::utf16OffsetForCharacterOffset(s, 0), 0u);
    EXPECT_EQ(text::utf16OffsetForCharacterOffset(s, 2), 3u);
    EXPECT_EQ(text::utf16OffsetForCharacterOffset(s, 3), 7u);
    EXPECT_EQ(text::utf16OffsetForCharacterOffset(s, 5), 11u);
    EXPECT_EQ(text::utf16OffsetForCharacterOffset(s, 50), 11u);
}

TEST(TextUTF16, SubstringByUTF16Range) {
    const std::string s = "a" + grinning + "b";  // units: a, D83D, DE00, b
    EXPECT_EQ(text::substringUTF16(s, {0, 1}), "a");
    EXPECT_EQ(text::substringUTF16(s, {1, 2}), grinning);
    EXPECT_EQ(text::substringUTF16(s, {0, 2}), "a\uFFFD");  // the high half only
    EXPECT_EQ(text::substringUTF16(s, {2, 2}), "\uFFFDb");  // the low half only
    // A zero length gives an empty string even at a valid start.
    EXPECT_EQ(text::substringUTF16(s, {2, 0}), "");
    EXPECT_EQ(text::substringUTF16(s, {3, 100}), "b");     // clamped to the text
    // A start past the 4 units of the text gives an empty string.
    EXPECT_EQ(text::substringUTF16(s, {9, 1}), "");
    // A length of SIZE_MAX still returns the whole text, as if the end were clamped to the text
    // without wrapping.
    EXPECT_EQ(text::substringUTF16(s, {0, SIZE_MAX}), s);
}

// ---------------------------------------------------------------------------
// Scalars

TEST(TextScalars, IteratesScalarsAndFirstScalar) {
    const std::string s = "a" + eAcuteNFD + grinning;
    std::u32string scalars;
    // unicodeScalars yields scalars, not characters, so the NFD e arrives as e and then U+0301.
    for (char32_t c : text::unicodeScalars(s)) scalars.push_back(c);
    EXPECT_EQ(scalars, U"ae\u0301\U0001F600");
    // firstScalar takes the first scalar of the first character: CR from CR LF, or the thumb
    // without its skin tone. Empty text has none.
    EXPECT_EQ(text::firstScalar("\r\n"), U'\r');
    EXPECT_EQ(text::firstScalar(thumbsUpMedium), U'\U0001F44D');
    EXPECT_EQ(text::firstScalar(""), std::nullopt);
    EXPECT_EQ(text::lastScalar(thumbsUpMedium), U'\U0001F3FD');
    EXPECT_EQ(text::lastScalar("ab"), U'b');
    // An incomplete sequence at the end reads as U+FFFD, like toUTF16 does.
    EXPECT_EQ(text::lastScalar("a\xE2\x82"), U'\uFFFD');
    std::string built;
    text::appendScalar(built, U'\u00DF');
    text::appendScalar(built, U'\U0001F600');
    // A surrogate code point is not a scalar, so appendScalar writes U+FFFD instead.
    text::appendScalar(built, static_cast<char32_t>(0xD800));
    EXPECT_EQ(built, "\u00DF" + grinning + "\uFFFD");
}

// ---------------------------------------------------------------------------
// Canonical equivalence

struct CanonicalCase {
    const char* name;
    std::string a;
    std::string b;
    bool equal;
    // Whether a starts with b, comparing whole characters in whatever normal form each is written.
    bool aHasPrefixB;
    bool aHasSuffixB;
    // Whether b occurs in a at character boundaries on both sides.
    bool aContainsB;
};

TEST(TextCanonical, ComparesNFCAgainstNFDWholeCharacters) {
    // Matches must start and end on character boundaries after normalization. "cafe" is not a
    // prefix of the NFD café, because its last e carries the mark. The second half of one flag
    // plus the first half of the next is not found inside two flags.
    const std::vector<CanonicalCase> cases = {
        {"NFC equals NFD", "caf" + eAcuteNFC, "caf" + eAcuteNFD, true, true, true, true},
        {"NFD equals NFC", "caf" + eAcuteNFD, "caf" + eAcuteNFC, true, true, true, true},
        {"prefix in the other form", "caf" + eAcuteNFD + "s", "caf" + eAcuteNFC, false, true, false, true},
        {"no prefix inside a character", "caf" + eAcuteNFD, "cafe", false, false, false, false},
        {"no prefix e of e acute", eAcuteNFC, "e", false, false, false, false},
        {"suffix across forms", "la " + eAcuteNFC + "t" + eAcuteNFC, "t" + eAcuteNFD, false, false, true, true},
        {"mark order is canonical", "a\u0323\u0301", "a\u0301\u0323", true, true, true, true},
        {"flag is not half a flag", flagFR + flagDE, "\U0001F1F7\U0001F1E9", false, false, false, false},
        {"flag inside", flagDE + flagFR + flagDE, flagFR, false, false, false, true},
        {"CR LF is not CR", "a\r\nb", "a\r", false, false, false, false},
        {"skin tone is part of the emoji", thumbsUpMedium, "\U0001F44D", false, false, false, false},
        {"empty needle", "abc", "", false, true, true, true},
        {"different letters", "abc", "abd", false, false, false, false},
    };
    // The empty needle counts as a prefix, a suffix and contained, but does not equal a non-empty
    // text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::canonicallyEqual(c.a, c.b), c.equal);
        EXPECT_EQ(text::hasPrefix(c.a, c.b), c.aHasPrefixB);
        EXPECT_EQ(text::hasSuffix(c.a, c.b), c.aHasSuffixB);
        EXPECT_EQ(text::contains(c.a, c.b), c.aContainsB);
    }
    EXPECT_EQ(text::nfc("caf" + eAcuteNFD), "caf" + eAcuteNFC);
    EXPECT_EQ(text::nfd("caf" + eAcuteNFC), "caf" + eAcuteNFD);
    EXPECT_EQ(text::nfc("\u212B"), "\u00C5");  // the Angstrom sign composes to A with ring
}

TEST(TextCanonical, RangeOfInUTF16Units) {
    // Ranges are {location, length} in UTF-16 units: after the two-unit emoji, "b" sits at unit 3.
    EXPECT_EQ(text::rangeOf("hello world", "world"), (UTF16Range{6, 5}));
    EXPECT_EQ(text::rangeOf(grinning + "abc", "b"), (UTF16Range{3, 1}));
    // An empty needle finds no range, unlike contains, which reports it as found.
    EXPECT_EQ(text::rangeOf("abc", ""), std::nullopt);
    EXPECT_EQ(text::rangeOf("abc", "x"), std::nullopt);
    // Found in the other normal form; the range is in the text's own units.
    EXPECT_EQ(text::rangeOf("x" + eAcuteNFD + "y", eAcuteNFC + "y"), (UTF16Range{1, 3}));
    // The NFD needle matches the single precomposed unit of the text, so the length is 1, not 2.
    EXPECT_EQ(text::rangeOf("x" + eAcuteNFC + "y", eAcuteNFD), (UTF16Range{1, 1}));
    // Never half a character.
    EXPECT_EQ(text::rangeOf("x" + eAcuteNFD, "e"), std::nullopt);
    // The text runs a, e, e + mark, e. The first whole-character e is at unit 1; the e at unit 2
    // carries a mark and would not match.
    EXPECT_EQ(text::rangeOf("ae" + eAcuteNFD + "e", "e"), (UTF16Range{1, 1}));
}

// ---------------------------------------------------------------------------
// Case

TEST(TextCase, MapsAndComparesCase) {
    // Full case mapping can change the length: ß uppercases to SS.
    EXPECT_EQ(text::uppercased("stra\u00DFe"), "STRASSE");
    EXPECT_EQ(text::uppercased("\u00DF"), "SS");
    EXPECT_EQ(text::lowercased("\u00C9COLE"), "\u00E9cole");
    EXPECT_EQ(text::lowercased("HeLLo"), "hello");
    EXPECT_EQ(text::uppercased("hello"), "HELLO");
    EXPECT_EQ(text::lowercased("\u0130"), "i\u0307");  // locale-independent, not Turkish
    EXPECT_EQ(text::uppercased("i"), "I");
    EXPECT_EQ(text::lowercased("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");  // final sigma

    EXPECT_TRUE(text::equalsIgnoringCase("Gmail", "gMAIL"));
    // Case-insensitive comparison folds fully and compares canonically, so STRASSE equals straße,
    // and CAFÉ equals an NFD café.
    EXPECT_TRUE(text::equalsIgnoringCase("STRASSE", "stra\u00DFe"));
    EXPECT_TRUE(text::equalsIgnoringCase("CAF\u00C9", "caf" + eAcuteNFD));
    EXPECT_FALSE(text::equalsIgnoringCase("Gmail", "Gmai"));
    EXPECT_TRUE(text::equalsIgnoringASCIICase("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(text::equalsIgnoringASCIICase("STRASSE", "stra\u00DFe"));  // folds A-Z only
    EXPECT_FALSE(text::equalsIgnoringASCIICase("none", "non"));
    EXPECT_TRUE(text::containsIgnoringCase("Inbox - Gmail", "GMAIL"));
    // Containment uses the same full folding: ß in the text matches SS in the needle, and Ö
    // matches ö.
    EXPECT_TRUE(text::containsIgnoringCase("Gr\u00FC\u00DFe aus K\u00D6LN", "GR\u00DCSSE"));
    EXPECT_FALSE(text::containsIgnoringCase("Inbox", "outbox"));
    // An empty needle is contained in any text, as with contains.
    EXPECT_TRUE(text::containsIgnoringCase("Inbox", ""));
}

// ---------------------------------------------------------------------------
// Character sets

struct SetCase {
    char32_t scalar;
    // One expected answer per set, in the column order of the table below.
    bool whitespace, newline, whitespaceOrNewline, alphanumeric, letter, digit, punctuation, symbol;
};

TEST(TextCharacterSets, FoundationSetsAsPredicates) {
    // \v, \f, U+0085 and the line and paragraph separators count as newlines, not as whitespace.
    // Tab, no-break space and ideographic space are whitespace only. Marks count as letters, and
    // one half counts as alphanumeric but not as a digit.
    const std::vector<SetCase> cases = {
        //          ws     nl     wsnl   alnum  letter digit  punct  symbol
        {U' ',      true,  false, true,  false, false, false, false, false},
        {U'\t',     true,  false, true,  false, false, false, false, false},
        {U'\n',     false, true,  true,  false, false, false, false, false},
        {U'\r',     false, true,  true,  false, false, false, false, false},
        {U'\v',     false, true,  true,  false, false, false, false, false},
        {U'\f',     false, true,  true,  false, false, false, false, false},
        {U'\u0085', false, true,  true,  false, false, false, false, false},
        {U'\u00A0', true,  false, true,  false, false, false, false, false},
        {U'\u2028', false, true,  true,  false, false, false, false, false},
        {U'\u2029', false, true,  true,  false, false, false, false, false},
        {U'\u3000', true,  false, true,  false, false, false, false, false},
        {U'\u200B', false, false, false, false, false, false, false, false},  // zero-width space: Cf
        {U'a',      false, false, false, true,  true,  false, false, false},
        {U'\u00E9', false, false, false, true,  true,  false, false, false},
        {U'\u0301', false, false, false, true,  true,  false, false, false},  // marks count as letters
        {U'7',      false, false, false, true,  false, true,  false, false},
        {U'\u0663', false, false, false, true,  false, true,  false, false},  // Arabic-Indic three
        {U'\u00BD', false, false, false, true,  false, false, false, false},  // one half: No
        {U'.',      false, false, false, false, false, false, true,  false},
        {U'\u2019', false, false, false, false, false, false, true,  false},
        {U'\u2026', false, false, false, false, false, false, true,  false},
        {U'$',      false, false, false, false, false, false, false, true},
        {U'+',      false, false, false, false, false, false, false, true},
        {U'\U0001F600', false, false, false, false, false, false, false, true},
    };
    for (const auto& c : cases) {
        // The trace names the scalar in hex, since some of these print invisibly.
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.scalar));
        EXPECT_EQ(CharacterSet::whitespaces().contains(c.scalar), c.whitespace);
        EXPECT_EQ(CharacterSet::newlines().contains(c.scalar), c.newline);
        EXPECT_EQ(CharacterSet::whitespacesAndNewlines().contains(c.scalar), c.whitespaceOrNewline);
        EXPECT_EQ(CharacterSet::alphanumerics().contains(c.scalar), c.alphanumeric);
        EXPECT_EQ(CharacterSet::letters().contains(c.scalar), c.letter);
        EXPECT_EQ(CharacterSet::decimalDigits().contains(c.scalar), c.digit);
        EXPECT_EQ(CharacterSet::punctuationCharacters().contains(c.scalar), c.punctuation);
        EXPECT_EQ(CharacterSet::symbols().contains(c.scalar), c.symbol);
        // inverted yields the complement, so every scalar's answer flips.
        EXPECT_EQ(CharacterSet::alphanumerics().inverted().contains(c.scalar), !c.alphanumeric);
    }
    EXPECT_TRUE(CharacterSet::uppercaseLetters().contains(U'A'));
    EXPECT_FALSE(CharacterSet::uppercaseLetters().contains(U'a'));
    EXPECT_TRUE(CharacterSet::lowercaseLetters().contains(U'\u00DF'));

    // united holds every scalar in either set, here white space, newlines and the closing
    // punctuation listed.
    const CharacterSet closing = CharacterSet::whitespacesAndNewlines().united(CharacterSet::charactersIn(".!?\u2026"));
    EXPECT_TRUE(closing.contains(U'\u2026'));
    EXPECT_TRUE(closing.contains(U'\n'));
    EXPECT_FALSE(closing.contains(U','));
    const CharacterSet notAlnum = CharacterSet::alphanumerics().inverted();
    // Inverting then uniting keeps both sides: x is added back, while other letters stay out.
    const CharacterSet withQuote = notAlnum.united(CharacterSet::charactersIn("x"));
    EXPECT_TRUE(withQuote.contains(U'x'));
    EXPECT_TRUE(withQuote.contains(U'!'));
    EXPECT_FALSE(withQuote.contains(U'y'));
}

TEST(TextCharacterSets, TrimsScalarsAtTheEnds) {
    const auto& wsnl = CharacterSet::whitespacesAndNewlines();
    // Only the ends are trimmed: the inner space of "Hello world" stays, and no-break space and
    // U+2029 go at the end.
    EXPECT_EQ(text::trimming(" \t\r\n Hello world \u00A0\u2029", wsnl), "Hello world");
    EXPECT_EQ(text::trimming(" \n ", wsnl), "");
    EXPECT_EQ(text::trimming("", wsnl), "");
    EXPECT_EQ(text::trimming("  a\n", CharacterSet::whitespaces()), "a\n");  // line breaks stay
    EXPECT_EQ(text::trimmingStart("  a  ", wsnl), "a  ");
    EXPECT_EQ(text::trimmingEnd("  a  ", wsnl), "  a");
    EXPECT_EQ(text::trimmed(" \t\r\n Hello world \u00A0\u2029"), "Hello world");
    // The guillemets and the ! are not alphanumeric and go. The apostrophe stays because it is
    // inside the text, not at an end.
    EXPECT_EQ(text::trimming("\u00ABDon't!\u00BB", CharacterSet::alphanumerics().inverted()), "Don't");
    // Scalars, not characters: only the mark goes when the set holds it alone.
    EXPECT_EQ(text::trimmingEnd("cafe\u0301", CharacterSet::charactersIn("\u0301")), "cafe");
    // Any mix of the set's scalars at the end goes, here a period, !, an ellipsis, a space and a
    // newline, until a scalar outside the set.
    EXPECT_EQ(text::trimmingEnd("end.!\u2026 \n",
                                wsnl.united(CharacterSet::charactersIn(".!?\u2026"))),
              "end");
}

TEST(TextCharacterSets, SplitsAndReplaces) {
    // Two adjacent separators leave an empty piece between them; an empty text yields one empty
    // piece.
    EXPECT_EQ(text::components("a  b\nc", CharacterSet::whitespacesAndNewlines()),
              (std::vector<std::string>{"a", "", "b", "c"}));
    EXPECT_EQ(text::components("", CharacterSet::whitespaces()), (std::vector<std::string>{""}));
    // A string separator is matched as a whole, so " - " splits while single spaces in the pieces
    // would not.
    EXPECT_EQ(text::components("Inbox - Name - Gmail", " - "), (std::vector<std::string>{"Inbox", "Name", "Gmail"}));
    // Separators at the ends give empty pieces at the ends, and "||" gives one in the middle.
    EXPECT_EQ(text::components("|a||b|", "|"), (std::vector<std::string>{"", "a", "", "b", ""}));
    // An empty separator does not split at all.
    EXPECT_EQ(text::components("abc", ""), (std::vector<std::string>{"abc"}));
    EXPECT_EQ(text::replacingOccurrences("a\u200Eb\u200E", "\u200E", ""), "ab");
    // Replacement scans left to right without overlapping: "aaa" becomes the replacement followed
    // by the last a.
    EXPECT_EQ(text::replacingOccurrences("aaa", "aa", "b"), "ba");
    // An empty target leaves the text unchanged, instead of matching between every character.
    EXPECT_EQ(text::replacingOccurrences("abc", "", "x"), "abc");
    // CR LF, a lone CR and LF each become one LF, so "\n\r\n" becomes two LFs.
    EXPECT_EQ(text::normalizingLineBreaks("a\r\nb\rc\n\r\nd\r"), "a\nb\nc\n\nd\n");
}

// ---------------------------------------------------------------------------
// Character properties (Swift's Character)

TEST(TextCharacterProperties, LookAtTheFirstScalarAsSwiftDoes) {
    // Character predicates look at the first scalar, so CR LF is both whitespace and newline, and
    // e + mark is a letter and lowercase. Empty text is none of them.
    EXPECT_TRUE(text::isWhitespace("\r\n"));
    EXPECT_TRUE(text::isNewline("\r\n"));
    EXPECT_TRUE(text::isWhitespace("\u00A0"));
    EXPECT_TRUE(text::isWhitespace("\u0085"));
    EXPECT_FALSE(text::isNewline(" "));
    EXPECT_FALSE(text::isWhitespace("\u200B"));
    EXPECT_FALSE(text::isWhitespace(""));
    EXPECT_TRUE(text::isLetter(eAcuteNFD));
    EXPECT_TRUE(text::isLetter("\u0915"));
    EXPECT_FALSE(text::isLetter("1"));
    EXPECT_TRUE(text::isNumber("\u00BD"));
    EXPECT_TRUE(text::isNumber("\u0663"));
    EXPECT_TRUE(text::isPunctuation("\u2019"));
    EXPECT_FALSE(text::isPunctuation("$"));
    EXPECT_TRUE(text::isSymbol("$"));
    EXPECT_TRUE(text::isUppercase("A"));
    EXPECT_TRUE(text::isUppercase("E\u0301"));
    EXPECT_FALSE(text::isUppercase("a"));
    EXPECT_FALSE(text::isUppercase("1"));
    EXPECT_TRUE(text::isLowercase("\u00DF"));
    EXPECT_TRUE(text::isLowercase(eAcuteNFD));
    EXPECT_FALSE(text::isLowercase("A"));
    EXPECT_FALSE(text::isLowercase("\u0915"));  // caseless
    // The char32_t overloads test a single scalar directly.
    EXPECT_TRUE(text::isAlphabetic(U'\u0915'));
    EXPECT_FALSE(text::isAlphabetic(U'1'));
    EXPECT_TRUE(text::isWhitespace(U'\u2028'));
    EXPECT_TRUE(text::isNewline(U'\u2029'));
}

// ---------------------------------------------------------------------------
// Words and sentences

TEST(TextBreaks, WordsWithUTF16Ranges) {
    // Words skip punctuation, spaces and the emoji but keep the apostrophe of don't and the
    // decimal point of 3.5.
    const std::string s = "Hello, w" + eAcuteNFC + "rld! " + thumbsUpMedium + " don't 3.5";
    const auto words = text::words(s);
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0].text, "Hello");
    EXPECT_EQ(words[0].range, (UTF16Range{0, 5}));
    EXPECT_EQ(words[1].text, "w" + eAcuteNFC + "rld");
    EXPECT_EQ(words[1].range, (UTF16Range{7, 5}));
    EXPECT_EQ(words[2].text, "don't");  // the emoji is not a word
    // don't starts at unit 19: 7 for "Hello, ", 5 for the second word, 2 for "! ", 4 for the thumb
    // and 1 for the space.
    EXPECT_EQ(words[2].range, (UTF16Range{19, 5}));
    EXPECT_EQ(words[3].text, "3.5");
    EXPECT_EQ(text::substringUTF16(s, words[2].range), "don't");
    EXPECT_TRUE(text::words("").empty());
    // Text of only spaces and punctuation has no words.
    EXPECT_TRUE(text::words(" ,.! ").empty());
}

TEST(TextBreaks, SentencesPartitionTheText) {
    const std::string s = "First one. Second? Third!\nLast";
    const auto sentences = text::sentences(s);
    ASSERT_EQ(sentences.size(), 4u);
    EXPECT_EQ(sentences[0].text, "First one. ");
    EXPECT_EQ(sentences[1].text, "Second? ");
    EXPECT_EQ(sentences[2].text, "Third!\n");
    EXPECT_EQ(sentences[3].text, "Last");
    // All earlier text is ASCII, so the last sentence starts at 11 + 8 + 7 = 26.
    EXPECT_EQ(sentences[3].range, (UTF16Range{26, 4}));
    std::string joined;
    for (const auto& sentence : sentences) joined += sentence.text;
    // Sentences partition the text: trailing spaces and the newline belong to the sentence before
    // them, so the pieces join back to s.
    EXPECT_EQ(joined, s);
}

// ---------------------------------------------------------------------------
// Regular expressions

struct RegexCase {
    const char* name;
    std::string pattern;
    RegexOptions options;
    std::string text;
    bool matches;
};

TEST(TextRegex, ICUClassesAndOptions) {
    // \d and \s follow Unicode properties: Arabic-Indic digits match \d, but one half does not. \s
    // takes no-break space, next line, vertical tab, the line separator and ideographic space, but
    // not zero-width space or the byte order mark.
    const std::vector<RegexCase> cases = {
        {"\\d matches ASCII digits", "^\\d+$", RegexOptions::none, "2024", true},
        {"\\d matches Arabic-Indic digits", "^\\d+$", RegexOptions::none, "\u0661\u0662\u0663", true},
        {"\\d does not match one half", "\\d", RegexOptions::none, "\u00BD", false},
        {"\\s matches no-break space", "^\\s$", RegexOptions::none, "\u00A0", true},
        {"\\s matches next line", "^\\s$", RegexOptions::none, "\u0085", true},
        {"\\s matches vertical tab", "^\\s$", RegexOptions::none, "\v", true},
        {"\\s matches line separator", "^\\s$", RegexOptions::none, "\u2028", true},
        {"\\s matches ideographic space", "^\\s$", RegexOptions::none, "\u3000", true},
        {"\\s does not match zero-width space", "\\s", RegexOptions::none, "\u200B", false},
        {"\\s does not match BOM", "\\s", RegexOptions::none, "\uFEFF", false},
        {"case-sensitive by default", "gmail", RegexOptions::none, "GMAIL", false},
        {"case-insensitive", "gmail", RegexOptions::caseInsensitive, "GMAIL", true},
        {"case-insensitive folds sharp s", "^stra\u00DFe$", RegexOptions::caseInsensitive, "STRASSE", true},
        {"\\p{L} takes letters", "^\\p{L}[\\p{L}\\s.'\u2019-]*$", RegexOptions::none, "Ana M\u00FCller-O\u2019Neil", true},
        {"$ without multiline is the end", "^b$", RegexOptions::none, "a\nb\nc", false},
        {"$ with multiline", "^b$", RegexOptions::anchorsMatchLines, "a\nb\nc", true},
        {"dot stops at line feed", "a.b", RegexOptions::none, "a\nb", false},
        {"dot matches all", "a.b", RegexOptions::dotMatchesLineSeparators, "a\nb", true},
        {"literal pattern", "a.b", RegexOptions::ignoreMetacharacters, "axb", false},
        {"word boundary", "\\b3pm\\b", RegexOptions::none, "at 3pm today", true},
        {"clock time", "\\b\\d{1,2}\\s?(am|pm)\\b", RegexOptions::caseInsensitive, "call at 11 AM", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto re = Regex::compile(c.pattern, c.options);
        ASSERT_TRUE(re.has_value());
        EXPECT_EQ(re->containsMatch(c.text), c.matches);
    }
}

TEST(TextRegex, CompileErrorIsReportedNotThrown) {
    std::string error;
    EXPECT_FALSE(Regex::compile("(unclosed", RegexOptions::none, &error).has_value());
    // A compile error comes back as nullopt with ICU's U_REGEX error name in the string; nothing
    // is thrown.
    EXPECT_NE(error.find("U_REGEX"), std::string::npos) << error;
    EXPECT_FALSE(Regex::compile("[a-", RegexOptions::caseInsensitive).has_value());
    const auto ok = Regex::compile("(a)(b)?", RegexOptions::none, &error);
    ASSERT_TRUE(ok.has_value());
    // The successful compile clears the error string that the failed compile above left behind.
    EXPECT_TRUE(error.empty());
    // Both groups count, the optional one included, whether or not a match uses it.
    EXPECT_EQ(ok->captureGroupCount(), 2u);
    EXPECT_EQ(ok->pattern(), "(a)(b)?");
}

TEST(TextRegex, MatchesWithCaptureGroupsAndUTF16Ranges) {
    const auto re = Regex::compile("(\\w+)@(\\w+)(\\.com)?");
    ASSERT_TRUE(re);
    const std::string s = grinning + " ana@example.org, " + eAcuteNFC + "va@site.com";
    const auto first = re->firstMatch(s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text(), "ana@example");
    // The grinning emoji takes units 0 and 1 and the space unit 2, so the match starts at 3.
    // "ana@example" is 11 units; \w stops at the dot, and ".org" is not ".com".
    EXPECT_EQ(first->range(), (UTF16Range{3, 11}));
    EXPECT_EQ(first->group(1), "ana");
    // Group 2, "example", starts 4 units into the match: 3 + 4 = 7.
    EXPECT_EQ(first->groupRange(2), (UTF16Range{7, 7}));
    EXPECT_EQ(first->group(3), std::nullopt);       // took no part
    EXPECT_EQ(first->groupRange(3), std::nullopt);
    EXPECT_EQ(first->group(9), std::nullopt);       // no such group

    const auto all = re->matches(s);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].text(), eAcuteNFC + "va@site.com");
    EXPECT_EQ(all[1].group(3), ".com");
    // Match ranges are UTF-16 units of the input, so substringUTF16 gives back the match text even
    // after the é.
    EXPECT_EQ(text::substringUTF16(s, all[1].range()), all[1].text());
    EXPECT_EQ(re->numberOfMatches(s), 2u);
    EXPECT_FALSE(re->firstMatch("no address here"));
}

TEST(TextRegex, ReplacesWithTemplates) {
    const auto collapse = Regex::compile("\\s+");
    ASSERT_TRUE(collapse);
    // \s+ collapses each run of Unicode white space, no-break space included, into one space.
    EXPECT_EQ(collapse->replacingMatches("a \u00A0\n b\t\tc", " "), "a b c");

    const auto swap = Regex::compile("(\\w+) (\\w+)");
    ASSERT_TRUE(swap);
    // $n in a template inserts capture group n.
    EXPECT_EQ(swap->replacingMatches("hello world", "$2 $1"), "world hello");

    // A name with $ and \ goes in literally once escaped.
    const std::string name = "J$1 \\o$$e\\";
    const std::string escaped = Regex::escapedTemplate(name);
    // escapedTemplate puts a backslash before every $ and \, so ICU copies the name literally
    // instead of reading group references.
    EXPECT_EQ(escaped, "J\\$1 \\\\o\\$\\$e\\\\");
    const auto placeholder = Regex::compile("[\\[{<]\\s*(?:your\\s+)?name\\s*[>}\\]]", RegexOptions::caseInsensitive);
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->replacingMatches("Best, [Your Name] and {name}", escaped),
              "Best, " + name + " and " + name);

    // A template that ICU rejects leaves the text as it was.
    EXPECT_EQ(swap->replacingMatches("hello world", "$x"), "hello world");
    // Trailing white space removal as copiedTextMatches does it.
    const auto trailing = Regex::compile("[\\s]+$");
    ASSERT_TRUE(trailing);
    // The class \s covers the no-break space, so trailing spaces, the newline and the no-break
    // space all go.
    EXPECT_EQ(trailing->replacingMatches("text \n\u00A0", ""), "text");
}

TEST(TextRegex, EscapedPatternMatchesLiterally) {
    std::string ascii;
    // Every printable ASCII character, so each regex metacharacter is escaped at least once.
    for (char c = 0x20; c < 0x7F; ++c) ascii.push_back(c);
    const std::vector<std::string> samples = {"a.b*c", "(x)[y]{z}", "^$|\\/?+", "1+1=2", ascii, "caf" + eAcuteNFC};
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample);
        const auto re = Regex::compile(Regex::escapedPattern(sample));
        ASSERT_TRUE(re);
        const auto match = re->firstMatch("<<" + sample + ">>");
        ASSERT_TRUE(match);
        // The escaped pattern matches exactly the sample inside its << >> surroundings, with no
        // metacharacter acting.
        EXPECT_EQ(match->text(), sample);
    }
    const auto word = Regex::compile("\\b" + Regex::escapedPattern("e.g") + "\\b", RegexOptions::caseInsensitive);
    ASSERT_TRUE(word);
    EXPECT_TRUE(word->containsMatch("see E.G here"));
    // The escaped dot matches only a literal dot, so "eXg" fails even with case folded.
    EXPECT_FALSE(word->containsMatch("see eXg here"));
}

TEST(TextRegex, SharedPatternAcrossThreads) {
    // A single compiled Regex, shared by all four threads.
    static const auto pattern = Regex::compile("\\d+");
    ASSERT_TRUE(pattern);
    std::vector<std::thread> threads;
    std::vector<std::size_t> counts(4);
    for (std::size_t t = 0; t < counts.size(); ++t) {
        threads.emplace_back([&, t] {
            // Four matches per text over 200 rounds make 800 per thread.
            for (int i = 0; i < 200; ++i) counts[t] += pattern->numberOfMatches("1 22 333 x 4");
        });
    }
    for (auto& thread : threads) thread.join();
    for (auto count : counts) EXPECT_EQ(count, 800u);
}

// A pattern that backtracks without bound, over a text that makes it
// explore every split: without a budget each search takes minutes.
TEST(TextRegex, ASearchThatRunsOutOfItsBudgetFindsNothingAndIsReportedOnce) {
    quor::platform::foundation::LogCapture capture;
    const auto reportedLines = [&] { return capture.unifiedMessagesContaining("search_budget_exhausted"); };
    const auto runaway = Regex::compile("^(a+)+b");
    ASSERT_TRUE(runaway);
    const std::string title(40, 'a');
    // Each search that runs out finds nothing, so firstMatch is empty, containsMatch false,
    // matches empty and the count 0.
    EXPECT_FALSE(runaway->firstMatch(title));
    EXPECT_FALSE(runaway->containsMatch(title + "c"));
    EXPECT_EQ(runaway->replacingMatches(title, "x"), title) << "a replacement that runs out changes nothing";
    EXPECT_TRUE(runaway->matches(title).empty());
    EXPECT_EQ(runaway->numberOfMatches(title), 0u);
    // A four-character text is far within the budget and matches normally.
    EXPECT_EQ(runaway->firstMatch("aaab")->text(), "aaab") << "a short text still matches";
    auto reported = reportedLines();
    // Five searches on the same pattern ran out, yet one line is logged, recording the time limit,
    // the first text's length and the pattern.
    EXPECT_EQ(reported, std::vector<std::string>{"regex: search_budget_exhausted limit=time text_len=40 pattern='^(a+)+b'"});

    // Another pattern is reported on its own.
    const auto nested = Regex::compile("(x|xx)+y");
    ASSERT_TRUE(nested);
    EXPECT_FALSE(nested->containsMatch(std::string(60, 'x')));
    reported = reportedLines();
    ASSERT_EQ(reported.size(), 2u);
    // A second pattern that runs out adds its own line, with its text length of 60.
    EXPECT_EQ(reported.back(), "regex: search_budget_exhausted limit=time text_len=60 pattern='(x|xx)+y'");

    // The budget grows with the text: a linear search over a long text ends.
    const auto lastWord = Regex::compile("(?<!\\s)\\s+\\w+$");
    ASSERT_TRUE(lastWord);
    std::string page;
    // 200000 words make a text of 1000003 bytes; a budget fixed regardless of text length would
    // stop this linear search.
    for (int i = 0; i < 200000; ++i) page += "word ";
    page += "end";
    ASSERT_TRUE(lastWord->firstMatch(page));
    EXPECT_EQ(lastWord->firstMatch(page)->text(), " end");
    EXPECT_EQ(lastWord->numberOfMatches(page), 1u);
    // None of the searches over the long page ran out, so the log still holds only the two earlier
    // lines.
    EXPECT_EQ(reportedLines().size(), 2u);
}

// ---------------------------------------------------------------------------
// Number formatting

struct DoubleCase {
    double value;
    // The expected text for value.
    const char* swift;
};

TEST(TextNumberFormat, ShortestDoubleAsSwiftDescribesIt) {
    // shortestDouble writes the fewest digits that read back to the same double. Values from 1e-4
    // up to 2^53 print in decimal, with .0 when integral. Smaller or larger magnitudes use an
    // exponent with a sign and at least two digits, as 1e-05 and 1e+16. Infinity and NaN print in
    // lowercase.
    const std::vector<DoubleCase> cases = {
        {0.1, "0.1"},
        {1.0, "1.0"},
        {-1.0, "-1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {100.0, "100.0"},
        {123.456, "123.456"},
        {0.30000000000000004, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {1e-05, "1e-05"},
        {1.5e-07, "1.5e-07"},
        {1e15, "1000000000000000.0"},
        {9007199254740992.0, "9007199254740992.0"},  // 2^53: still decimal
        {9007199254740994.0, "9.007199254740994e+15"},
        {1e16, "1e+16"},
        {1.5e300, "1.5e+300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {0.35, "0.35"},
        {2.5, "2.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.swift);
        EXPECT_EQ(text::shortestDouble(c.value), c.swift);
    }
}

struct FormatCase {
    std::string expected;
    std::string actual;
};

// The cases are formatted when this function runs, so the locale test below formats them while its
// comma locale is active.
std::vector<FormatCase> formatCases() {
    // Arguments are formatted by their own types, not the specifier's: INT64_MAX prints in full
    // under %d, the int 3 prints as 3.0 under %.1f, and %@ takes a std::string. A missing argument
    // prints as 0.
    return {
        {"12.35", text::formatC("%.2f", 12.345678)},
        {"0.1", text::formatC("%.1f", 0.05000001)},
        {"3", text::formatC("%.0f", 2.5000001)},
        {"1.5GB", text::formatC("%.1fGB", 1610612736.0 / 1073741824.0)},
        {"42", text::formatC("%d", 42)},
        {"-7", text::formatC("%ld", static_cast<long>(-7))},
        {"9223372036854775807", text::formatC("%d", INT64_MAX)},
        {"U+00E9", text::formatC("U+%04X", U'\u00E9')},
        {"U+1F600", text::formatC("U+%04X", U'\U0001F600')},
        {"(1.0,2.5,3.0x4.0)", text::formatC("(%.1f,%.1f,%.1fx%.1f)", 1.0, 2.5, 3, 4.0f)},
        {"x=1 y=-2", text::formatC("x=%.0f y=%.0f", 1.2, -2.4)},
        {"  7|7  |007", text::formatC("%3d|%-3d|%03d", 7, 7, 7)},
        {"100%", text::formatC("%d%%", 100)},
        {"ff", text::formatC("%x", 255u)},
        {"name=caf\u00E9 code=7", text::formatC("name=%@ code=%d", std::string("caf\u00E9"), 7)},
        {"[  ab]", text::formatC("[%4s]", "ab")},
        {"[caf]", text::formatC("[%.3s]", "caf\u00E9s")},
        {"1.500000e+00", text::formatC("%e", 1.5)},
        {"0.5", text::formatC("%g", 0.5)},
        {"no args", text::formatC("no args")},
        {"missing 0", text::formatC("missing %d")},
        {"+3.14", text::formatC("%+.2f", 3.14159)},
        {"  3.1", text::formatC("%*.*f", 5, 1, 3.14159)},
        {"A", text::formatC("%c", 'A')},
    };
}

TEST(TextNumberFormat, FormatCLikePrintfInTheCLocale) {
    // In the default C locale, every case must match printf's output with a decimal point.
    for (const auto& c : formatCases()) EXPECT_EQ(c.actual, c.expected);
}

// A locale with a decimal comma: an installed one, or else one that localedef
// writes into a temporary folder (LOCPATH); none when neither works.
const char* selectCommaLocale() {
    static const char* const candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8",
                                             "ru_RU.UTF-8", "nl_NL.UTF-8"};
    for (const char* name : candidates) {
        // A non-null result means the locale exists, and the whole process now uses it;
        // LocaleRestorer undoes that.
        if (std::setlocale(LC_ALL, name)) return name;
    }
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "quor-text-test-locales";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const std::filesystem::path generated = folder / "de_DE.UTF-8";
    // localedef runs only when the generated folder lacks LC_NUMERIC, so later runs reuse the
    // generated locale.
    if (!std::filesystem::exists(generated / "LC_NUMERIC")) {
        const std::string command = "localedef -i de_DE -f UTF-8 '" + generated.string() + "' >/dev/null 2>&1";
        // If localedef is missing or fails, the search ends with no locale, and the caller skips
        // the test.
        if (std::system(command.c_str()) != 0) return nullptr;
    }
    // LOCPATH makes setlocale look in the temporary folder for the generated locale.
    setenv("LOCPATH", folder.c_str(), 1);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8")) return "de_DE.UTF-8 (generated)";
    return nullptr;
}

// Puts the process locale and LOCPATH back as they were.
class LocaleRestorer {
public:
    // Copies setlocale's result at once, since the returned string may be overwritten by later
    // setlocale calls.
    LocaleRestorer() : locale_(std::setlocale(LC_ALL, nullptr)) {
        if (const char* value = std::getenv("LOCPATH")) locpath_ = value;
    }
    ~LocaleRestorer() {
        // Restores LOCPATH before the locale, so the old locale name is looked up where it was
        // found before.
        if (locpath_) setenv("LOCPATH", locpath_->c_str(), 1);
        else unsetenv("LOCPATH");
        std::setlocale(LC_ALL, locale_.c_str());
    }

private:
    std::string locale_;
    std::optional<std::string> locpath_;
};

TEST(TextNumberFormat, FormatCIgnoresTheProcessLocale) {
    const LocaleRestorer restorer;
    const char* found = selectCommaLocale();
    if (!found) GTEST_SKIP() << "no locale with a decimal comma is available";
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // A locale can load yet still print a dot, so the test proceeds only once printf is seen
    // writing "1,5".
    if (std::string(probe) != "1,5") {
        GTEST_SKIP() << found << " does not write a decimal comma";
    }
    // Every case must come out exactly as in the C locale, proving formatC ignores the process
    // locale.
    for (const auto& c : formatCases()) EXPECT_EQ(c.actual, c.expected) << "in " << found;
    // shortestDouble ignores the locale too and keeps the dot.
    EXPECT_EQ(text::shortestDouble(1.5), "1.5");
    // formatC leaves the thread's locale as it found it.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");
}

}  // namespace
