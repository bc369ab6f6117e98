#include "accessibility/replace_text.hpp"

#include "platform/foundation/text.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace quor::accessibility {
namespace {

namespace text = platform::foundation::text;

TEST(TrimTrailingNewlines, RemovesOnlyTrailingLineBreaks) {
    const std::pair<std::string, std::string> cases[] = {
        {"Hi\r\n\n", "Hi"},
        {"Hi \n", "Hi "},             // the space stays
        {"Hi\t", "Hi\t"},
        {"\n\r\n\u2028", ""},
        {"\nHi", "\nHi"},             // leading line breaks stay
        {"a\nb\n", "a\nb"},           // and inner ones
        {"Hi\u2029", "Hi"},
        {"Hi\u0085", "Hi"},
        {"Hi\x0B\x0C", "Hi"},
        {"Hi\u00a0", "Hi\u00a0"},     // white space but not a line break
        {"", ""},
    };
    for (const auto& [in, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(in));
        EXPECT_EQ(trimTrailingNewlines(in), expected);
    }
}

struct ChunkCase {
    const char* name;
    std::string text;
    long long limit;
    std::vector<std::size_t> unitsPerPiece;
};

TEST(ChunkByUTF16Length, PiecesOfWholeCharactersWithinTheLimit) {
    const std::string emoji = "\U0001F600";                  // two UTF-16 units
    std::string stacked = "e";
    for (int i = 0; i < 6; ++i) stacked += "\u0301";  // one character of seven units

    const ChunkCase cases[] = {
        {"600 letters at 256", std::string(600, 'x'), 256, {256, 256, 88}},
        {"emoji straddling a boundary starts the next piece", std::string(255, 'x') + emoji + "y", 256, {255, 3}},
        {"emoji exactly at the end fits", std::string(254, 'x') + emoji, 256, {256}},
        {"an oversized character is one piece, never split", "ab" + stacked + "cd", 4, {2, 7, 2}},
        {"limit 0: every character its own piece", "a" + emoji + "b", 0, {1, 2, 1}},
        {"negative limit", "abc", -5, {1, 1, 1}},
        {"flags stay whole", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 6, {4, 4}},
        {"empty text", "", 256, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pieces = chunkByUTF16Length(c.text, c.limit);
        std::vector<std::size_t> units;
        for (const auto& p : pieces) units.push_back(text::utf16Length(p));
        EXPECT_EQ(units, c.unitsPerPiece);
        EXPECT_EQ(std::accumulate(pieces.begin(), pieces.end(), std::string()), c.text);
    }
}

TEST(NormalizeForCompare, FoldsCaseMarksAndWhiteSpace) {
    const std::string expected = "hello big world";
    EXPECT_EQ(normalizeForCompare(" Hel\u200Elo  BIG\u200F world\n"), expected);
    EXPECT_EQ(normalizeForCompare("hello big world"), expected);
    EXPECT_EQ(normalizeForCompare("HELLO\r\n\tbig\u2028world\u00a0"), expected);
    EXPECT_EQ(normalizeForCompare(" \n "), "");
    EXPECT_EQ(normalizeForCompare("STRASSE \u0130"), "strasse i\u0307");  // full lower-casing
}

TEST(CopiedTextMatches, ComparesAfterTrailingWhiteSpaceIsGone) {
    struct Case {
        const char* name;
        std::string copied;
        std::string expected;
        bool matches;
    };
    const Case cases[] = {
        {"same text", "See you soon", "See you soon", true},
        {"copy with trailing space and line feed", "See you soon \n", "See you soon", true},
        {"expected with trailing CR LF", "a\nb", "a\r\nb\r\n", true},
        {"lone CR inside", "a\rb", "a\nb", true},
        {"canonically equivalent", "cafe\u0301", "caf\u00e9", true},
        {"letter case differs", "see you soon", "See you soon", false},
        {"leading white space counts", " See you soon", "See you soon", false},
        {"empty copy, empty expected", "", "", false},
        {"empty copy, blank expected", "", "  \n", false},
        {"blank copy", " \n\t", "", false},
        {"trailing no-break space removed by \\s", "Hi\u00a0", "Hi", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(copiedTextMatches(c.copied, c.expected), c.matches);
    }
}

}  // namespace
}  // namespace quor::accessibility
