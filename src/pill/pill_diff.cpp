#include "pill/pill_diff.hpp"

#include <algorithm>
#include <cstddef>
#include <unordered_map>

namespace quor::pill {
namespace {

namespace text = platform::foundation::text;

// The Devanagari block: letters, signs, digits and punctuation alike.
constexpr char32_t kDevanagariFirst = 0x0900;
constexpr char32_t kDevanagariLast = 0x097F;

// Canonically equivalent words share one number, so the table compares integers.
std::vector<int> internWords(const std::vector<std::string>& words, std::unordered_map<std::string, int>& ids) {
    std::vector<int> out;
    out.reserve(words.size());
    for (const auto& w : words) out.push_back(ids.emplace(text::nfc(w), static_cast<int>(ids.size())).first->second);
    return out;
}

bool isASCIILetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The walk along a longest common subsequence that `matchedWordIndexes`
// describes, in memory linear in the words. The walk starts at the first words
// of both sides and at each step keeps a pair of equal words, else skips the
// word of `a` when that loses no length of the subsequence, else the word of `b`.
//
// Its part between any two of its points is the same walk over the words
// between them, so a rectangle of words is split at its middle row of `a`:
// one pass up from the rectangle's end gives the subsequence lengths on the
// middle row, a second pass up to the rectangle's start carries along where
// the walk from each point first reaches the middle row, and each half is
// walked on its own. Small rectangles fill the whole table of lengths instead.
class CommonSubsequenceWalk {
public:
    CommonSubsequenceWalk(const std::vector<int>& a, const std::vector<int>& b, std::size_t tableCellLimit)
        : a_(a), b_(b), tableCellLimit_(tableCellLimit), lengthBelow_(b.size() + 1), lengthHere_(b.size() + 1),
          entryBelow_(b.size() + 1), entryHere_(b.size() + 1) {}

    // Walks the words a[i0, i1) against b[j0, j1); the kept indexes into `b` are appended in order.
    void run(std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1) {
        // Equal first words are always kept; a shared beginning costs no table.
        while (i0 < i1 && j0 < j1 && a_[i0] == b_[j0]) kept.push_back(j0++), ++i0;
        if (i0 == i1 || j0 == j1) return;
        if (i1 - i0 < 2 || (i1 - i0) * (j1 - j0) <= tableCellLimit_) {
            walkTable(i0, i1, j0, j1);
            return;
        }
        const std::size_t mid = i0 + (i1 - i0) / 2;
        const std::size_t jMid = j0 + middleRowEntry(i0, mid, i1, j0, j1);
        run(i0, mid, j0, jMid);
        run(mid, i1, jMid, j1);
    }

    std::vector<std::size_t> kept;

private:
    // The column, counted from j0, at which the walk from (i0, j0) first
    // stands on row `mid`. The rows are walked through raw pointers, and the
    // value just computed stays in a register.
    std::size_t middleRowEntry(std::size_t i0, std::size_t mid, std::size_t i1, std::size_t j0, std::size_t j1) {
        const std::size_t width = j1 - j0;
        const int* b = b_.data() + j0;
        int* below = lengthBelow_.data();
        int* here = lengthHere_.data();
        // Lengths of the rows from the rectangle's end up to the middle row.
        std::fill(below, below + width + 1, 0);
        for (std::size_t i = i1; i-- > mid;) {
            const int ai = a_[i];
            int right = 0;
            here[width] = 0;
            for (std::size_t j = width; j-- > 0;) {
                right = ai == b[j] ? below[j + 1] + 1 : std::max(below[j], right);
                here[j] = right;
            }
            std::swap(below, here);
        }
        // On the middle row the walk is where it stands.
        int* entryBelow = entryBelow_.data();
        int* entryHere = entryHere_.data();
        for (std::size_t j = 0; j <= width; ++j) entryBelow[j] = static_cast<int>(j);
        for (std::size_t i = mid; i-- > i0;) {
            const int ai = a_[i];
            // Past the rectangle's last column the walk only goes down.
            int right = 0, rightEntry = static_cast<int>(width);
            here[width] = right;
            entryHere[width] = rightEntry;
            for (std::size_t j = width; j-- > 0;) {
                if (ai == b[j]) {
                    right = below[j + 1] + 1;
                    rightEntry = entryBelow[j + 1];
                } else if (right <= below[j]) {
                    right = below[j];
                    rightEntry = entryBelow[j];
                }
                here[j] = right;
                entryHere[j] = rightEntry;
            }
            std::swap(below, here);
            std::swap(entryBelow, entryHere);
        }
        return static_cast<std::size_t>(entryBelow[0]);
    }

    // The walk over the whole table of lengths of a small rectangle.
    void walkTable(std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1) {
        const std::size_t n = i1 - i0, m = j1 - j0, width = m + 1;
        // L[i][j]: the length of a longest common subsequence of a[i0 + i...] and b[j0 + j...].
        table_.assign((n + 1) * width, 0);
        auto at = [&](std::size_t i, std::size_t j) -> int& { return table_[i * width + j]; };
        for (std::size_t i = n; i-- > 0;) {
            for (std::size_t j = m; j-- > 0;) {
                at(i, j) = a_[i0 + i] == b_[j0 + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
            }
        }
        std::size_t i = 0, j = 0;
        while (i < n && j < m) {
            if (a_[i0 + i] == b_[j0 + j]) {
                kept.push_back(j0 + j);
                ++i, ++j;
            } else if (at(i, j + 1) <= at(i + 1, j)) {
                ++i;
            } else {
                ++j;
            }
        }
    }

    const std::vector<int>& a_;
    const std::vector<int>& b_;
    const std::size_t tableCellLimit_;
    // Two rows of lengths and two of entry columns, reused at every split.
    std::vector<int> lengthBelow_, lengthHere_, entryBelow_, entryHere_;
    std::vector<int> table_;
};

}  // namespace

std::string_view scriptClassName(ScriptClass script) {
    switch (script) {
        case ScriptClass::none: return "none";
        case ScriptClass::latin: return "latin";
        case ScriptClass::devanagari: return "devanagari";
        case ScriptClass::mixed: return "mixed";
        case ScriptClass::other: return "other";
    }
    return "none";
}

std::vector<PillDiff::Word> PillDiff::words(std::string_view textValue) {
    std::vector<Word> out;
    for (const auto& segment : text::words(textValue)) {
        if (segment.text.empty()) continue;
        out.push_back({text::lowercased(segment.text), segment.range});
    }
    return out;
}

std::set<std::size_t> PillDiff::matchedWordIndexes(const std::vector<std::string>& aWords,
                                                   const std::vector<std::string>& bWords, std::size_t tableCellLimit) {
    if (aWords.empty() || bWords.empty()) return {};
    std::unordered_map<std::string, int> ids;
    const std::vector<int> a = internWords(aWords, ids), b = internWords(bWords, ids);
    CommonSubsequenceWalk walk(a, b, tableCellLimit);
    walk.run(0, a.size(), 0, b.size());
    return {walk.kept.begin(), walk.kept.end()};
}

std::vector<UTF16Range> PillDiff::changedWordRanges(std::string_view oldText, std::string_view newText) {
    const std::vector<Word> oldWords = words(oldText), newWords = words(newText);
    if (newWords.empty()) return {};
    std::vector<std::string> a, b;
    a.reserve(oldWords.size());
    b.reserve(newWords.size());
    for (const auto& w : oldWords) a.push_back(w.norm);
    for (const auto& w : newWords) b.push_back(w.norm);
    const std::set<std::size_t> kept = matchedWordIndexes(a, b);
    std::vector<UTF16Range> changed;
    for (std::size_t k = 0; k < newWords.size(); ++k) {
        if (!kept.count(k)) changed.push_back(newWords[k].range);
    }
    return changed;
}

ScriptClass PillDiff::scriptClass(std::string_view textValue) {
    if (textValue.empty()) return ScriptClass::none;
    bool devanagari = false, latin = false, other = false;
    for (char32_t c : text::unicodeScalars(textValue)) {
        if (c >= kDevanagariFirst && c <= kDevanagariLast) devanagari = true;
        else if (isASCIILetter(c)) latin = true;
        else if (text::isAlphabetic(c)) other = true;
    }
    if (devanagari) return latin || other ? ScriptClass::mixed : ScriptClass::devanagari;
    if (other) return ScriptClass::other;
    return latin ? ScriptClass::latin : ScriptClass::none;
}

}  // namespace quor::pill
