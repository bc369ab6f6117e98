#pragma once
// The script-based language tags stored with each rewrite: which of six
// scripts the text uses, as language codes ("en" for Latin, "hi", "ar", "ja",
// "ko", "zh"). A cheap hint for the statistics, not language recognition.

#include <string>
#include <string_view>
#include <vector>

namespace quor::context {

// The codes, in the fixed order en, hi, ar, ja, ko, zh, of the scripts seen
// among the text's Unicode scalars. Han adds "zh" only when neither kana nor
// hangul was seen (kanji in Japanese, hanja in Korean). Pure.
std::vector<std::string> detectScriptLanguages(std::string_view text);

}  // namespace quor::context
