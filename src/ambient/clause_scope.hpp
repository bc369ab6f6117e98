#pragma once
// Whether a typed text is rewritten whole or only its last clause. A long
// text that ends in a fresh sentence of some length splits into a prefix that
// stays as it is and the active clause that is rewritten; anything else is
// rewritten whole. The same decision names the "segment" that early
// generation and its reuse work on: the active clause when there is one,
// else the whole text.
//
// Lengths are characters (grapheme clusters): a boundary character inside a
// composed character does not count, and CR LF, being one character, is no
// boundary. Pure apart from one user-defaults read per call; any thread.

#include "engines/rewrite_stream.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::ambient {

// The characters that end a sentence: ".", "!", "?" and the line feed.
const std::vector<std::string>& sentenceBoundaryCharacters();
// The character (one grapheme cluster) is one of them.
bool isSentenceBoundary(std::string_view character);

// A text shorter than this (in characters) is always rewritten whole, unless
// `ambientClauseMinTotalChars` says otherwise.
inline constexpr std::size_t kDefaultClauseMinTotalChars = 80;
// The active clause must have at least this many characters.
inline constexpr std::size_t kMinActiveClauseChars = 25;
// A prefix left after stepping back to an earlier boundary must be longer
// than this, or the "clause" would be nearly the whole text.
inline constexpr std::size_t kMaxSteppedBackPrefixChars = 3;

enum class ClauseReason { okClause, under80, noBoundary, noSubstantialActive, emptyPrefixAfterStepback };

// "ok_clause", "under_80" (whatever the minimum is), "no_boundary",
// "no_substantial_active", "empty_prefix_after_stepback".
std::string_view clauseReasonWord(ClauseReason reason);

struct ClauseDecision {
    // A clause scope (prefix, active) with okClause only; none: the whole text.
    std::optional<engines::RewriteScope> scope;
    ClauseReason reason = ClauseReason::under80;
};

// The minimum total length, read at every call: `ambientClauseMinTotalChars`
// when it is stored (a negative value counts as 0), else 80.
std::size_t clauseMinTotalChars();

// The decision; with `log`, one INFO "clause_decision:" line.
ClauseDecision decideClauseScope(std::string_view text, bool log);

// The index (in characters) of the first character after the boundary at
// `boundary` that is not white space (line breaks count as white space);
// none when only white space follows.
std::optional<std::size_t> skipWhitespace(const std::vector<std::string>& characters, std::size_t boundary);

// The segment of a text: the active clause of a silent decision, else the text.
std::string segmentOf(std::string_view text);

}  // namespace quor::ambient
