#pragma once
// The program's language model: CLD2, the compact language detector, behind
// the platform's LanguageModel interface.

#include "platform/foundation/language_recognizer.hpp"

#include <memory>

namespace quor::engines {

class Cld2LanguageModel final : public platform::foundation::LanguageModel {
public:
    // Up to three hypotheses: the share of the text's letters in each
    // language. When CLD2 finds its own answer unreliable (short or mixed
    // text), the probabilities are halved, so an uncertain guess never passes
    // a confidence threshold above 0.5.
    std::vector<platform::foundation::LanguageHypothesis> hypotheses(std::string_view text) const override;
};

// The model the engine recognises languages with: the one a test installed,
// else CLD2.
std::shared_ptr<const platform::foundation::LanguageModel> languageModel();

}  // namespace quor::engines
