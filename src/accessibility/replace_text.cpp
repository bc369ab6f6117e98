#include "accessibility/replace_text.hpp"

#include "platform/foundation/regex.hpp"
#include "platform/foundation/text.hpp"

#include <optional>

namespace quor::accessibility {

namespace text = platform::foundation::text;

namespace {

bool isLineBreakScalar(char32_t scalar) {
    switch (scalar) {
        case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0085: case 0x2028: case 0x2029:
            return true;
        default:
            return false;
    }
}

// Line breaks to LF, trailing white space (ICU's \s) removed.
std::string copyCompareForm(std::string_view s) {
    return text::removingTrailingWhitespace(text::normalizingLineBreaks(s));
}

}  // namespace

std::string trimTrailingNewlines(std::string_view s) {
    const auto bounds = text::characterBoundaries(s);
    std::size_t count = bounds.size() - 1;
    while (count > 0) {
        const std::string_view last = s.substr(bounds[count - 1], bounds[count] - bounds[count - 1]);
        const auto first = text::firstScalar(last);
        if (!first || !isLineBreakScalar(*first)) break;
        --count;
    }
    return std::string(s.substr(0, bounds[count]));
}

std::vector<std::string> chunkByUTF16Length(std::string_view s, long long limit) {
    std::vector<std::string> pieces;
    std::string current;
    long long currentUnits = 0;
    for (const auto& c : text::characters(s)) {
        const auto units = static_cast<long long>(text::utf16Length(c));
        if (!current.empty() && currentUnits + units > limit) {
            pieces.push_back(std::move(current));
            current.clear();
            currentUnits = 0;
        }
        current += c;
        currentUnits += units;
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

std::string normalizeForCompare(std::string_view s) {
    std::string withoutMarks;
    withoutMarks.reserve(s.size());
    for (const char32_t scalar : text::unicodeScalars(s)) {
        if (scalar != 0x200E && scalar != 0x200F) text::appendScalar(withoutMarks, scalar);
    }
    const std::string lower = text::lowercased(withoutMarks);
    std::string out;
    for (const auto& piece : text::components(lower, text::CharacterSet::whitespacesAndNewlines())) {
        if (piece.empty()) continue;
        if (!out.empty()) out += ' ';
        out += piece;
    }
    return out;
}

std::string identityForm(std::string_view s) { return text::nfc(text::normalizingLineBreaks(s)); }

bool copiedTextMatches(std::string_view copied, std::string_view expected) {
    const std::string a = copyCompareForm(copied);
    if (a.empty()) return false;
    return text::canonicallyEqual(a, copyCompareForm(expected));
}

}  // namespace quor::accessibility
