#pragma once
// The pill's word diff: which words of a proposal are new or changed compared
// with what the user wrote, so that the pill can set them apart. Words come
// from the text kit's word breaks (ICU, root locale), compare lower-cased and
// by canonical equivalence, and are located by UTF-16 ranges of their text.
// The script class of a text is here too; the pill's measurement line names it.
// Every function is pure and may be called from any thread.

#include "platform/foundation/text.hpp"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quor::pill {

using platform::foundation::text::UTF16Range;

// What scripts a text's letters belong to.
enum class ScriptClass { none, latin, devanagari, mixed, other };

// The word written in the measurement line: "none", "latin", ...
std::string_view scriptClassName(ScriptClass script);

class PillDiff final {
public:
    PillDiff() = delete;

    struct Word {
        std::string norm;  // the word lower-cased (full Unicode, locale-independent)
        UTF16Range range;  // where it stands in its text
        friend bool operator==(const Word&, const Word&) = default;
    };

    // The words of a text in order; white space and punctuation are not words.
    static std::vector<Word> words(std::string_view text);

    // The indexes into `b` that a longest common subsequence of `a` and `b`
    // keeps. The walk prefers to skip a word of `a` on a tie, so of two equal
    // choices the later word of `b` is the one kept. Words compare as canonically
    // equivalent strings. Memory grows with the words, not with their product:
    // only rectangles of at most `tableCellLimit` word pairs are walked on a
    // whole table of lengths (the limit changes nothing in the result).
    static std::set<std::size_t> matchedWordIndexes(const std::vector<std::string>& a,
                                                    const std::vector<std::string>& b,
                                                    std::size_t tableCellLimit = kTableCellLimit);

    // A rectangle of up to this many word pairs (256 KiB of lengths) is walked
    // on its whole table, which is quicker than splitting it further.
    static constexpr std::size_t kTableCellLimit = 64 * 1024;

    // The ranges of the new text's words that the common subsequence does not
    // keep, in text order; every word when the old text has none.
    static std::vector<UTF16Range> changedWordRanges(std::string_view oldText, std::string_view newText);

    // Devanagari (U+0900 to U+097F), ASCII letters (Latin) and other
    // alphabetic scalars decide; digits, spaces, punctuation and symbols do not.
    static ScriptClass scriptClass(std::string_view text);
};

}  // namespace quor::pill
