#include "pill/pill_diff.hpp"

#include <algorithm>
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
                                                   const std::vector<std::string>& bWords) {
    const std::size_t n = aWords.size(), m = bWords.size();
    if (n == 0 || m == 0) return {};
    std::unordered_map<std::string, int> ids;
    const std::vector<int> a = internWords(aWords, ids), b = internWords(bWords, ids);
    // L[i][j]: the length of a longest common subsequence of a[i...] and b[j...].
    const std::size_t width = m + 1;
    std::vector<int> L((n + 1) * width, 0);
    auto at = [&](std::size_t i, std::size_t j) -> int& { return L[i * width + j]; };
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    std::set<std::size_t> kept;
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j]) {
            kept.insert(j);
            ++i, ++j;
        } else if (at(i, j + 1) <= at(i + 1, j)) {
            ++i;
        } else {
            ++j;
        }
    }
    return kept;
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
