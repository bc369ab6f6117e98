#pragma once
// Comparing the user's text with a rewrite, character by character: a
// longest-common-subsequence edit script over extended grapheme clusters
// (compared by canonical equivalence), the test for a change that only
// touches white space and punctuation, and the styled preview of a tone row
// that shows what was added (and, when asked, what was removed).

#include "platform/ui/attributed_string.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quor::tonepanel {

// One step of an edit script; the payload is one character.
class QuorDiffOp {
public:
    enum class Kind {
        keep,    // in both texts
        add,     // only in the new text
        remove,  // only in the old text
    };

    static QuorDiffOp keep(std::string character) { return {Kind::keep, std::move(character)}; }
    static QuorDiffOp add(std::string character) { return {Kind::add, std::move(character)}; }
    static QuorDiffOp remove(std::string character) { return {Kind::remove, std::move(character)}; }

    Kind kind() const { return kind_; }
    const std::string& character() const { return character_; }

    // Same kind and canonically equivalent characters.
    friend bool operator==(const QuorDiffOp& a, const QuorDiffOp& b);

private:
    QuorDiffOp(Kind kind, std::string character) : kind_(kind), character_(std::move(character)) {}
    Kind kind_;
    std::string character_;
};

// "keep", "add", "remove".
const char* diffOpKindName(QuorDiffOp::Kind kind);

// The table of the diff holds (n + 1)(m + 1) integers for texts of n and m
// characters; above this many cells (a few megabytes) the two texts are
// answered as one whole change instead, so a long text cannot stall the
// panel or exhaust memory.
inline constexpr std::size_t kCharacterDiffMaxCells = 1'000'000;

// The edit script from old to new, in reading order. Where a character is
// replaced, its addition comes before its removal (cat → cut: keep c, add u,
// remove a, keep t). Texts too long for the table give every new character
// added, then every old one removed.
std::vector<QuorDiffOp> characterDiff(std::string_view oldText, std::string_view newText);

// True for equal texts, and for changes of fewer than three characters that
// are all white space or punctuation.
bool isTrivialChange(std::string_view oldText, std::string_view newText);

// The preview text of a tone row: kept characters in the secondary colour,
// added ones in the accent colour, removed ones struck through (only when
// showRemovals), all in the system font at 11.5 points.
platform::ui::AttributedString renderDiff(const std::vector<QuorDiffOp>& ops, bool showRemovals);

}  // namespace quor::tonepanel
