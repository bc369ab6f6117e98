#pragma once
// The text tests of the pause decision: cutting a long field value down to
// its recent part, comparing a text with the last accepted rewrite, and
// telling a text that stops in the middle of a clause. Pure; any thread.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace quor::ambient {

// Only the last this many characters of a field are proposed for a rewrite.
inline constexpr std::size_t kRecentTextChars = 500;

// A text of more than 500 characters becomes its last 500, started after the
// first sentence end in them (and the white space after it) when anything is
// left after it.
std::string trimToRecentText(std::string_view text);

// Line breaks made LF, then trailing white space, line breaks and ".", "!",
// "?", "…" removed: an accepted text and the same text with its full stop or
// a trailing space compare equal.
std::string normalizeForAcceptCompare(std::string_view text);

// "and", "but", "or", "nor", "the", "a", "an": a text ending in one of them
// is not finished.
const std::set<std::string, std::less<>>& danglingClauseWords();

// The text (trimmed) ends in ",", ";" or ":" or in a dangling word; a text
// ending in ".", "!" or "?" never does.
bool endsWithIncompleteClause(std::string_view subject);

}  // namespace quor::ambient
