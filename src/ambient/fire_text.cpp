/*
 * Implements the pure text tests declared in fire_text.hpp. It cuts a long text down to its recent
 * part, normalizes a text for comparison with an accepted rewrite, and spots a text that stops
 * mid-clause.
 */
#include "ambient/fire_text.hpp"

#include "ambient/clause_scope.hpp"
#include "platform/foundation/text.hpp"

namespace quor::ambient {

namespace text = platform::foundation::text;
using text::CharacterSet;

std::string trimToRecentText(std::string_view input) {
    if (text::characterCount(input) <= kRecentTextChars) return std::string(input);
    std::string tail = text::suffix(input, kRecentTextChars);
    const auto characters = text::characters(tail);
    // Scans the 500-character tail from its start and stops at the first sentence boundary. For
    // example, a 600-character text whose tail has a boundary at tail character 40 returns what
    // follows that boundary and its white space.
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (!isSentenceBoundary(characters[i])) continue;
        const auto start = skipWhitespace(characters, i);
        // When skipWhitespace finds no start after the boundary, the whole tail is kept rather
        // than an empty string.
        if (!start) return tail;
        std::string rest;
        for (std::size_t j = *start; j < characters.size(); ++j) rest += characters[j];
        return rest;
    }
    return tail;
}

std::string normalizeForAcceptCompare(std::string_view input) {
    static const CharacterSet trailing =
        CharacterSet::whitespacesAndNewlines().united(CharacterSet::charactersIn(".!?\u2026"));
    return text::trimmingEnd(text::normalizingLineBreaks(input), trailing);
}

const std::set<std::string, std::less<>>& danglingClauseWords() {
    static const std::set<std::string, std::less<>> words = {"and", "but", "or", "nor", "the", "a", "an"};
    return words;
}

bool endsWithIncompleteClause(std::string_view subject) {
    const std::string t = text::trimming(subject, CharacterSet::whitespacesAndNewlines());
    if (t.empty()) return false;
    const std::string last = text::suffix(t, 1);
    if (last == "." || last == "!" || last == "?") return false;
    if (last == "," || last == ";" || last == ":") return true;
    std::string word;
    // The last non-empty piece is the final word. Non-alphanumerics are stripped from its ends
    // after lowercasing, so "buy milk AND" yields "and" and counts as incomplete.
    for (auto& piece : text::components(t, CharacterSet::whitespacesAndNewlines())) {
        if (!piece.empty()) word = std::move(piece);
    }
    word = text::trimming(text::lowercased(word), CharacterSet::alphanumerics().inverted());
    return danglingClauseWords().contains(word);
}

}  // namespace quor::ambient
