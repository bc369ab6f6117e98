/*
 * Adapts CLD2 to the LanguageModel interface. hypotheses() cleans the text to well-formed UTF-8,
 * runs one CLD2 summary detection and turns its top three languages into code and probability
 * pairs. languageModel() picks the model the engine uses.
 */
#include "engines/cld2_language_model.hpp"

#include "platform/foundation/text.hpp"

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <climits>
#include <string>

namespace quor::engines {

namespace fnd = platform::foundation;

namespace {

// CLD2 speaks older ISO codes in a few places; the recognizer's codes are
// the current ones, with the script for Chinese.
std::string recognizerCode(std::string_view cld2Code) {
    if (cld2Code == "zh") return "zh-Hans";
    if (cld2Code == "iw") return "he";
    if (cld2Code == "no") return "nb";
    if (cld2Code == "jw") return "jv";
    return std::string(cld2Code);
}

}  // namespace

std::vector<fnd::LanguageHypothesis> Cld2LanguageModel::hypotheses(std::string_view text) const {
    // CLD2 must only ever see well-formed UTF-8; ill-formed bytes become U+FFFD.
    const std::string clean = fnd::text::toUTF8(fnd::text::toUTF16(text));
    // CLD2 takes the length as an int, so text longer than INT_MAX bytes yields no hypotheses,
    // just as empty text does.
    if (clean.empty() || clean.size() > static_cast<std::size_t>(INT_MAX)) return {};

    CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language language3[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE};
    int percent3[3] = {0, 0, 0};
    double normalizedScore3[3] = {0, 0, 0};
    int textBytes = 0;
    bool reliable = false;
    int validPrefixBytes = 0;
    CLD2::ExtDetectLanguageSummaryCheckUTF8(clean.data(), static_cast<int>(clean.size()), /*is_plain_text=*/true,
                                            &hints, /*flags=*/0, language3, percent3, normalizedScore3,
                                            /*resultchunkvector=*/nullptr, &textBytes, &reliable,
                                            &validPrefixBytes);

    std::vector<fnd::LanguageHypothesis> result;
    for (int i = 0; i < 3; ++i) {
        // Unused or unknown slots, zero percentages and codes that CLD2 marks with "xx" produce no
        // entry, so fewer than three hypotheses may come back.
        if (language3[i] == CLD2::UNKNOWN_LANGUAGE || language3[i] == CLD2::TG_UNKNOWN_LANGUAGE) continue;
        if (percent3[i] <= 0) continue;
        const char* code = CLD2::LanguageCode(language3[i]);
        if (code == nullptr || std::string_view(code).empty() || std::string_view(code).starts_with("xx")) continue;
        double probability = percent3[i] / 100.0;
        // Example: 80 percent from an unreliable result becomes 0.8, then 0.4.
        if (!reliable) probability /= 2;
        result.push_back({recognizerCode(code), probability});
    }
    return result;
}

std::shared_ptr<const fnd::LanguageModel> languageModel() {
    if (auto installed = fnd::installedLanguageModel()) return installed;
    // Built once on first use and shared by every caller. The test-installed model is checked on
    // each call, so it takes over even after this one has been built.
    static const auto cld2 = std::make_shared<const Cld2LanguageModel>();
    return cld2;
}

}  // namespace quor::engines
