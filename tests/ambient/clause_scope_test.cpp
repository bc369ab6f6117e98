// Whether a typed text is rewritten whole or only its last clause.

#include "ambient/clause_scope.hpp"

#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

namespace quor::ambient {
namespace {

namespace text = platform::foundation::text;

// Plain words without a sentence end, cut to n characters.
std::string filler(std::size_t n) {
    // Repeats a 12-character phrase until it reaches n and then cuts it, so the result has exactly
    // n characters. It may end mid-word or on a space, and it holds no full stop or line break.
    // Every boundary in a case comes from what the case adds around it.
    std::string out;
    while (out.size() < n) out += "words go on ";
    return out.substr(0, n);
}

class ClauseScope : public testing::QuorTest {
protected:
    // Each call returns every matching unified log line written so far, so a test counts lines
    // before and after a call instead of reading a fixed index.
    std::vector<std::string> decisionLines() {
        return env.logs().unifiedMessagesContaining("clause_decision:");
    }
};

TEST_F(ClauseScope, EachTextGetsItsScopeAndOneLogLine) {
    struct Case {
        const char* name;
        std::string text;
        // Holds the expected prefix and active texts when the decision splits the text; nullopt
        // means the whole text is rewritten and no scope exists.
        std::optional<std::pair<std::string, std::string>> clause;  // prefix, active
        std::string line;
    };
    // 58 filler characters plus ". " make 60, which is why the split cases report prefix_after=60
    // and reach total=90 or 91 once 30 more are added.
    const std::string first = filler(58) + ". ";
    // "One. Two. Three. " is 17 characters, and 62 more give 79, under 80, so the full text is
    // chosen and boundaries is logged as 0 although three full stops exist. When the last
    // character is itself a boundary, the decision steps back to the one before it; in "A. " plus
    // 90 plus ".", that leaves a 3-character prefix and falls back to full. CR LF counts as one
    // character (50+1+40=91) and, like a full stop carrying a combining accent, is no boundary.
    const Case cases[] = {
        {"79 characters with many sentences", "One. Two. Three. " + filler(62), std::nullopt,
         "clause_decision: total=79 boundaries=0 tail_len=0 stepped_back=false prefix_after=0 active_after=0 "
         "result=full reason=under_80"},
        {"85 characters, commas only", filler(40) + ", " + filler(40) + ", x", std::nullopt,
         "clause_decision: total=85 boundaries=0 tail_len=0 stepped_back=false prefix_after=0 active_after=0 "
         "result=full reason=no_boundary"},
        {"a finished sentence and 30 characters of the next", first + filler(30),
         std::pair{first, filler(30)},
         "clause_decision: total=90 boundaries=1 tail_len=30 stepped_back=false prefix_after=60 active_after=30 "
         "result=clause reason=ok_clause"},
        {"the second sentence finished too", first + filler(30) + ".", std::pair{first, filler(30) + "."},
         "clause_decision: total=91 boundaries=2 tail_len=31 stepped_back=true prefix_after=60 active_after=31 "
         "result=clause reason=ok_clause"},
        {"stepping back leaves a 3-character prefix", "A. " + filler(90) + ".", std::nullopt,
         "clause_decision: total=94 boundaries=2 tail_len=91 stepped_back=true prefix_after=3 active_after=91 "
         "result=full reason=empty_prefix_after_stepback"},
        {"the only boundary is the last character", filler(84) + ".", std::nullopt,
         "clause_decision: total=85 boundaries=1 tail_len=0 stepped_back=false prefix_after=0 active_after=0 "
         "result=full reason=no_substantial_active"},
        {"every sentence is short", filler(70) + ". " + filler(10) + ". " + filler(10) + ".", std::nullopt,
         "clause_decision: total=95 boundaries=3 tail_len=23 stepped_back=true prefix_after=0 active_after=0 "
         "result=full reason=no_substantial_active"},
        {"a line feed ends a paragraph", filler(59) + "\n" + filler(40), std::pair{filler(59) + "\n", filler(40)},
         "clause_decision: total=100 boundaries=1 tail_len=40 stepped_back=false prefix_after=60 active_after=40 "
         "result=clause reason=ok_clause"},
        {"CR LF is one character and no boundary", filler(50) + "\r\n" + filler(40), std::nullopt,
         "clause_decision: total=91 boundaries=0 tail_len=0 stepped_back=false prefix_after=0 active_after=0 "
         "result=full reason=no_boundary"},
        {"a full stop with a combining mark is no boundary", filler(50) + ".\u0301 " + filler(40), std::nullopt,
         "clause_decision: total=92 boundaries=0 tail_len=0 stepped_back=false prefix_after=0 active_after=0 "
         "result=full reason=no_boundary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = decisionLines().size();
        const auto decision = decideClauseScope(c.text, true);
        // Exactly one decision line is written for each call whose second argument is true.
        ASSERT_EQ(decisionLines().size(), before + 1);
        EXPECT_EQ(decisionLines().back(), c.line);
        if (c.clause) {
            ASSERT_TRUE(decision.scope);
            EXPECT_EQ(decision.scope->prefix(), c.clause->first);
            EXPECT_EQ(decision.scope->active(), c.clause->second);
            // segmentOf must return the same active text that the scope holds.
            EXPECT_EQ(segmentOf(c.text), c.clause->second);
        } else {
            EXPECT_FALSE(decision.scope);
            // Without a scope, segmentOf hands back the whole text unchanged.
            EXPECT_EQ(segmentOf(c.text), c.text);
        }
    }
    // The line count equals the number of cases, so none of the segmentOf calls added a decision
    // line.
    EXPECT_EQ(decisionLines().size(), std::size(cases)) << "the silent callers write nothing";
}

TEST_F(ClauseScope, TheMinimumIsReadAtEveryCall) {
    auto& defaults = platform::foundation::UserDefaults::standard();
    // 30 + 2 + 28 give 60 characters; long150 is 100 + 2 + 48 = 150 by the same sum.
    const std::string short60 = filler(30) + ". " + filler(28);  // 60 characters
    const std::string long150 = filler(100) + ". " + filler(48);
    struct Case {
        std::optional<std::int64_t> stored;
        std::string text;
        ClauseReason reason;
    };
    // With nothing stored, 60 characters fall below the default minimum and give under80. Stored
    // values of 0 and -5 let the same text through. A stored 200 rejects 150 characters while 150
    // accepts them, so a text equal to the stored minimum passes.
    for (const auto& c : {Case{std::nullopt, short60, ClauseReason::under80}, Case{0, short60, ClauseReason::okClause},
                          Case{-5, short60, ClauseReason::okClause}, Case{200, long150, ClauseReason::under80},
                          Case{150, long150, ClauseReason::okClause}}) {
        // The case with nothing stored is labelled -1, a value no case stores.
        SCOPED_TRACE(c.stored.value_or(-1));
        if (c.stored) {
            // The value changes between calls with nothing restarted, so each call has to read it
            // anew.
            defaults.setInteger("ambientClauseMinTotalChars", *c.stored);
        } else {
            defaults.removeObjectForKey("ambientClauseMinTotalChars");
        }
        EXPECT_EQ(decideClauseScope(c.text, false).reason, c.reason);
    }
    // The reason keeps its word under_80 whatever minimum is stored.
    EXPECT_EQ(clauseReasonWord(ClauseReason::under80), "under_80") << "the word keeps its name";
}

TEST_F(ClauseScope, LengthsAreCharacters) {
    // 24 emoji and accents after the boundary are 24 characters however many bytes they take.
    const std::string active24 = "\U0001F44D\U0001F3FD e\u0301" + filler(21);
    const std::string active25 = active24 + "x";
    // At 70 + 2 + 24 = 96 characters the text passes the total minimum, but 24 active characters
    // are too few for a split, while 25 are enough.
    EXPECT_FALSE(decideClauseScope(filler(70) + ". " + active24, false).scope);
    const auto decision = decideClauseScope(filler(70) + ". " + active25, false);
    ASSERT_TRUE(decision.scope);
    EXPECT_EQ(decision.scope->active(), active25);
    EXPECT_EQ(text::characterCount(decision.scope->active()), 25u);
}

}  // namespace
}  // namespace quor::ambient
