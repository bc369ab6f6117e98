/*
 * Computes a character-level edit script between two texts with a longest-common-subsequence
 * table, and uses it to judge whether a change is trivial and to build a styled preview. Each text
 * is split by text::characters, and every character is mapped to an integer id keyed by its NFC
 * form; the map is shared by both texts, so canonically equivalent characters get the same id. The
 * script is read backwards from the table's last cell and reversed at the end.
 */
#include "tonepanel/character_diff.hpp"

#include "platform/foundation/text.hpp"
#include "tonepanel/panel_colors.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace quor::tonepanel {

namespace text = platform::foundation::text;
namespace ui = platform::ui;

namespace {

// Size of the diff's text.
constexpr double kDiffFontSize = 11.5;
// A removed character is the tertiary colour made a little stronger.
constexpr double kRemovedAlpha = 0.5;
// Fewer changed characters than this can be trivial.
constexpr std::size_t kTrivialChangeLimit = 3;

// The characters of a text with an id per canonical class, so that the
// table compares integers.
struct Characters {
    // chars and ids run in parallel: ids[k] is the class id of chars[k].
    std::vector<std::string> chars;
    std::vector<std::uint32_t> ids;
};

void splitInto(std::string_view source, Characters& out, std::unordered_map<std::string, std::uint32_t>& idOf) {
    out.chars = text::characters(source);
    out.ids.reserve(out.chars.size());
    for (const std::string& c : out.chars) {
        // The id offered is the map's size before insertion, so ids are numbered in first-seen
        // order and a repeated class keeps its first id: "aba" gives 0, 1, 0.
        const auto [it, inserted] = idOf.try_emplace(text::nfc(c), static_cast<std::uint32_t>(idOf.size()));
        out.ids.push_back(it->second);
    }
}

}  // namespace

bool operator==(const QuorDiffOp& a, const QuorDiffOp& b) {
    // Characters compare by canonical equivalence, so a precomposed and a decomposed accented
    // letter of the same kind are equal.
    return a.kind_ == b.kind_ && text::canonicallyEqual(a.character_, b.character_);
}

const char* diffOpKindName(QuorDiffOp::Kind kind) {
    switch (kind) {
        case QuorDiffOp::Kind::keep: return "keep";
        case QuorDiffOp::Kind::add: return "add";
        case QuorDiffOp::Kind::remove: return "remove";
    }
    return "keep";
}

std::vector<QuorDiffOp> characterDiff(std::string_view oldText, std::string_view newText) {
    std::unordered_map<std::string, std::uint32_t> idOf;
    Characters a, b;
    splitInto(oldText, a, idOf);
    splitInto(newText, b, idOf);
    const std::size_t n = a.chars.size();
    const std::size_t m = b.chars.size();

    std::vector<QuorDiffOp> ops;
    ops.reserve(n + m);
    // An empty side or an oversized table gives all adds, then all removes: two texts of 1000
    // characters need 1001 × 1001 = 1,002,001 cells, above the limit, so they fall back.
    if (n == 0 || m == 0 || (n + 1) * (m + 1) > kCharacterDiffMaxCells) {
        for (const std::string& c : b.chars) ops.push_back(QuorDiffOp::add(c));
        for (const std::string& c : a.chars) ops.push_back(QuorDiffOp::remove(c));
        return ops;
    }

    const std::size_t width = m + 1;
    std::vector<std::uint32_t> table((n + 1) * width, 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * width + j]; };
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            // at(i, j) is the common-subsequence length of the first i old and first j new
            // characters; row 0 and column 0 stay zero.
            at(i, j) = a.ids[i - 1] == b.ids[j - 1] ? at(i - 1, j - 1) + 1 : std::max(at(i - 1, j), at(i, j - 1));
        }
    }

    // A match becomes a keep; otherwise the walk moves toward the larger neighbour and removes on
    // a tie. Because removes are pushed first going backwards, after reversal the add precedes the
    // remove. For cat → cut at a/u both neighbours are 1, so a is removed, then u added, giving
    // keep c, add u, remove a, keep t.
    std::size_t i = n, j = m;
    while (i > 0 && j > 0) {
        if (a.ids[i - 1] == b.ids[j - 1]) {
            ops.push_back(QuorDiffOp::keep(a.chars[i - 1]));
            --i;
            --j;
        } else if (at(i - 1, j) < at(i, j - 1)) {
            ops.push_back(QuorDiffOp::add(b.chars[j - 1]));
            --j;
        } else {
            ops.push_back(QuorDiffOp::remove(a.chars[i - 1]));
            --i;
        }
    }
    // Leftover old characters are pushed as removes before new ones as adds, so after reversal the
    // adds again come first.
    for (; i > 0; --i) ops.push_back(QuorDiffOp::remove(a.chars[i - 1]));
    for (; j > 0; --j) ops.push_back(QuorDiffOp::add(b.chars[j - 1]));
    std::reverse(ops.begin(), ops.end());
    return ops;
}

bool isTrivialChange(std::string_view oldText, std::string_view newText) {
    // Equal texts short-circuit without building the table.
    if (text::canonicallyEqual(oldText, newText)) return true;
    std::size_t changed = 0;
    for (const QuorDiffOp& op : characterDiff(oldText, newText)) {
        if (op.kind() == QuorDiffOp::Kind::keep) continue;
        // The third changed character returns false, so at most two are allowed; a replacement
        // counts twice. "a," → "a." is one add and one remove, both punctuation, so it is trivial.
        if (++changed >= kTrivialChangeLimit) return false;
        if (!text::isWhitespace(op.character()) && !text::isPunctuation(op.character())) return false;
    }
    return true;
}

ui::AttributedString renderDiff(const std::vector<QuorDiffOp>& ops, bool showRemovals) {
    const ui::Font font = ui::Font::systemFont(kDiffFontSize, ui::FontWeight::Regular);
    ui::TextAttributes kept;
    kept.font = font;
    kept.foregroundColor = panelSecondaryTextColor;
    ui::TextAttributes added;
    added.font = font;
    added.foregroundColor = panelAccentColor;
    ui::TextAttributes removed;
    removed.font = font;
    removed.foregroundColor = panelTertiaryTextColor.withAlpha(kRemovedAlpha);
    removed.strikethroughStyle = ui::UnderlineStyle::Single;
    removed.strikethroughColor = panelTertiaryTextColor.withAlpha(kRemovedAlpha);

    ui::AttributedString out;
    for (const QuorDiffOp& op : ops) {
        switch (op.kind()) {
            // Kept characters come from the old text, so with showRemovals false the output reads
            // as the new text, with kept characters in the old text's spelling.
            case QuorDiffOp::Kind::keep: out.append(op.character(), kept); break;
            case QuorDiffOp::Kind::add: out.append(op.character(), added); break;
            case QuorDiffOp::Kind::remove:
                if (showRemovals) out.append(op.character(), removed);
                break;
        }
    }
    return out;
}

}  // namespace quor::tonepanel
