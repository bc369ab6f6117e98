#include "context/script_languages.hpp"

#include "platform/foundation/text.hpp"

#include <initializer_list>
#include <utility>

namespace quor::context {

namespace {

using Ranges = std::initializer_list<std::pair<char32_t, char32_t>>;

bool inRanges(char32_t scalar, Ranges ranges) {
    for (const auto& [low, high] : ranges) {
        if (scalar >= low && scalar <= high) return true;
    }
    return false;
}

constexpr Ranges kLatin{{0x41, 0x5A}, {0x61, 0x7A}, {0xC0, 0x24F}, {0x1E00, 0x1EFF}};
constexpr Ranges kDevanagari{{0x900, 0x97F}};
constexpr Ranges kArabic{{0x600, 0x6FF}, {0x750, 0x77F}, {0xFB50, 0xFDFF}, {0xFE70, 0xFEFF}};
constexpr Ranges kKana{{0x3040, 0x309F}, {0x30A0, 0x30FF}};
constexpr Ranges kHangul{{0x1100, 0x11FF}, {0x3130, 0x318F}, {0xAC00, 0xD7A3}};
constexpr Ranges kHan{{0x4E00, 0x9FFF}, {0x3400, 0x4DBF}, {0xF900, 0xFAFF}};

}  // namespace

std::vector<std::string> detectScriptLanguages(std::string_view text) {
    bool latin = false, devanagari = false, arabic = false, kana = false, hangul = false, han = false;
    for (char32_t scalar : platform::foundation::text::unicodeScalars(text)) {
        if (inRanges(scalar, kLatin)) {
            latin = true;
        } else if (inRanges(scalar, kDevanagari)) {
            devanagari = true;
        } else if (inRanges(scalar, kArabic)) {
            arabic = true;
        } else if (inRanges(scalar, kKana)) {
            kana = true;
        } else if (inRanges(scalar, kHangul)) {
            hangul = true;
        } else if (inRanges(scalar, kHan)) {
            han = true;
        }
    }
    std::vector<std::string> codes;
    if (latin) codes.emplace_back("en");
    if (devanagari) codes.emplace_back("hi");
    if (arabic) codes.emplace_back("ar");
    if (kana) codes.emplace_back("ja");
    if (hangul) codes.emplace_back("ko");
    if (han && !kana && !hangul) codes.emplace_back("zh");
    return codes;
}

}  // namespace quor::context
