#include "pill/pill_diff.hpp"

#include "platform/foundation/text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <sstream>

#include <string>
#include <vector>

namespace quor::pill {
namespace {

namespace text = platform::foundation::text;

// The words of `newText` that the ranges cover, in order.
std::vector<std::string> changedWords(const std::string& oldText, const std::string& newText) {
    std::vector<std::string> out;
    for (const auto& r : PillDiff::changedWordRanges(oldText, newText)) out.push_back(text::substringUTF16(newText, r));
    return out;
}

TEST(PillDiff, FindsTheWordsTheProposalAddedOrChanged) {
    struct Case {
        const char* name;
        std::string oldText, newText;
        std::vector<UTF16Range> ranges;
    };
    const std::string composed = "caf\u00e9", decomposed = "cafe\u0301";
    const std::vector<Case> cases = {
        {"one word changed", "I think we should go", "I believe we should go", {{2, 7}}},
        {"case only", "hello there", "Hello there", {}},
        {"punctuation only", "go.", "go!", {}},
        // The tie drops the old "a" first, so "b" is kept and the new "a" is changed.
        {"swapped words", "a b", "b a", {{2, 1}}},
        {"a repeated word", "the cat", "the the cat", {{4, 3}}},
        {"an old text without words", "...!?", "all new here", {{0, 3}, {4, 3}, {8, 4}}},
        {"no words in the new text", "something", " -- ", {}},
        {"both empty", "", "", {}},
        // The emoji is two UTF-16 units and no word; the ranges count units.
        {"after an emoji", "\U0001F44D see you soon", "\U0001F44D see you later", {{11, 5}}},
        // A decomposed accent equals the composed one; the range is in the new text's own units.
        {"canonically equal accents", composed + " is open", decomposed + " was open", {{6, 3}}},
        {"upper-cased accent", "\u00c9T\u00c9 chaud", "\u00e9t\u00e9 froid", {{4, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PillDiff::changedWordRanges(c.oldText, c.newText), c.ranges);
    }
    EXPECT_EQ(changedWords("I think we should go", "I believe we should go"), std::vector<std::string>{"believe"});
    EXPECT_EQ(changedWords(composed + " is open", decomposed + " was open"), std::vector<std::string>{"was"});
}

TEST(PillDiff, WordsAreLowerCasedWithTheirUtf16Ranges) {
    const std::vector<PillDiff::Word> expected = {{"don't", {0, 5}}, {"stop", {6, 4}}, {"straße", {12, 6}}};
    EXPECT_EQ(PillDiff::words("Don't STOP, STRASSE"), (std::vector<PillDiff::Word>{
                                                          {"don't", {0, 5}}, {"stop", {6, 4}}, {"strasse", {12, 7}}}));
    EXPECT_EQ(PillDiff::words("Don't stop, Straße"), expected);
}

TEST(PillDiff, MatchedIndexesFollowTheCommonSubsequence) {
    using Set = std::set<std::size_t>;
    EXPECT_EQ(PillDiff::matchedWordIndexes({}, {"a"}), Set{});
    EXPECT_EQ(PillDiff::matchedWordIndexes({"a"}, {}), Set{});
    EXPECT_EQ(PillDiff::matchedWordIndexes({"a", "b", "c"}, {"a", "x", "c"}), (Set{0, 2}));
    EXPECT_EQ(PillDiff::matchedWordIndexes({"a", "b"}, {"b", "a"}), Set{0});
    EXPECT_EQ(PillDiff::matchedWordIndexes({"x", "y"}, {"y", "x", "y"}), (Set{1, 2}));
}

// The split walk keeps the very words that the walk over the whole table of
// lengths keeps, ties included: no limit is the whole table, a limit of 0
// splits down to single rows of `a`, and the program's limit lies between.
TEST(PillDiff, SplitWalkKeepsTheWordsOfTheWholeTable) {
    constexpr std::size_t kWholeTable = std::numeric_limits<std::size_t>::max();
    const auto expectSameWalk = [&](const std::vector<std::string>& a, const std::vector<std::string>& b) {
        const auto whole = PillDiff::matchedWordIndexes(a, b, kWholeTable);
        EXPECT_EQ(PillDiff::matchedWordIndexes(a, b, 0), whole);
        EXPECT_EQ(PillDiff::matchedWordIndexes(a, b, 6), whole);
        EXPECT_EQ(PillDiff::matchedWordIndexes(a, b), whole);
    };
    const auto split = [](const std::string& words) {
        std::vector<std::string> out;
        std::istringstream in(words);
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a b", "b a"},
        {"x y", "y x y"},
        {"a", "a a"},
        {"a a", "a"},
        {"a b a b a b", "b a b a b a"},
        {"a b c d e f", "f e d c b a"},
        {"the cat sat on the mat", "the mat sat on the cat"},
        {"a a b b", "b b a a"},
        {"a b c", "x y z"},
        {"a b c a b c a b c", "c b a c b a"},
    };
    for (const auto& [a, b] : cases) {
        SCOPED_TRACE(a + " / " + b);
        expectSameWalk(split(a), split(b));
        expectSameWalk(split(b), split(a));
    }
    // Few distinct words make many ties.
    std::mt19937 random(20261214);
    for (int round = 0; round < 2000; ++round) {
        const auto words = [&](std::size_t alphabet) {
            std::vector<std::string> out(std::uniform_int_distribution<std::size_t>(0, 40)(random));
            for (auto& w : out) w = std::string(1, static_cast<char>('a' + random() % alphabet));
            return out;
        };
        const std::size_t alphabet = 2 + round % 4;
        const auto a = words(alphabet), b = words(alphabet);
        SCOPED_TRACE("round " + std::to_string(round));
        expectSameWalk(a, b);
    }
}

TEST(PillDiff, ClassifiesTheScriptOfTheLetters) {
    const std::vector<std::pair<std::string, ScriptClass>> cases = {
        {"Hello", ScriptClass::latin},
        {"caf\u00e9", ScriptClass::other},  // é is not an ASCII letter
        {"\u0928\u092e\u0938\u094d\u0924\u0947", ScriptClass::devanagari},
        {"\u0928\u092e\u0938\u094d\u0924\u0947 hello", ScriptClass::mixed},
        {"\u0928\u092e\u0938\u094d\u0924\u0947 \u041f\u0440\u0438", ScriptClass::mixed},
        {"\u0966\u0967 12", ScriptClass::devanagari},  // Devanagari digits count
        {"\u041f\u0440\u0438\u0432\u0435\u0442", ScriptClass::other},
        {"\u041f\u0440\u0438 and hello", ScriptClass::other},
        {"123 !?", ScriptClass::none},
        {"", ScriptClass::none},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(PillDiff::scriptClass(input), expected);
    }
    EXPECT_EQ(scriptClassName(ScriptClass::devanagari), "devanagari");
    EXPECT_EQ(scriptClassName(ScriptClass::none), "none");
}

}  // namespace
}  // namespace quor::pill
