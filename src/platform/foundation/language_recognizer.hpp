#pragma once
// Language recognition, as the platform's language recognizer offers it: feed
// it text, then ask for the dominant language and for the most probable
// hypotheses with their probabilities. Languages are the recognizer's codes
// ("en", "fr", "de", "zh-Hans", ...).
//
// The recognizer itself holds only the text; the guessing is done by a
// LanguageModel. The program uses a statistical model (the rewrite engines
// supply it); tests install a FixedLanguageModel so that every answer is
// known in advance.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::platform::foundation {

struct LanguageHypothesis {
    std::string language;
    double probability = 0;  // 0...1

    friend bool operator==(const LanguageHypothesis&, const LanguageHypothesis&) = default;
};

// What guesses the language of a text. Implementations are immutable and may
// be used from any thread.
class LanguageModel {
public:
    virtual ~LanguageModel() = default;
    // Hypotheses for the text, most probable first; empty when the model
    // recognises nothing.
    virtual std::vector<LanguageHypothesis> hypotheses(std::string_view text) const = 0;
};

// A recognizer over one model. Not shared between threads: make a fresh one
// for each text, as the system does.
class LanguageRecognizer {
public:
    explicit LanguageRecognizer(std::shared_ptr<const LanguageModel> model);

    // Adds text to what the recognizer has seen.
    void processString(std::string_view text);
    // The most probable language of everything processed; none when the model
    // recognises nothing (or nothing was processed).
    std::optional<std::string> dominantLanguage() const;
    // At most `maxHypotheses` of the most probable languages with their
    // probabilities.
    std::map<std::string, double> languageHypotheses(std::size_t maxHypotheses) const;
    // Forgets the processed text.
    void reset();

private:
    std::vector<LanguageHypothesis> current() const;

    std::shared_ptr<const LanguageModel> model_;
    std::string text_;
};

// A deterministic model: a table from exact texts to their hypotheses, and
// one answer for every other text (none by default).
class FixedLanguageModel final : public LanguageModel {
public:
    FixedLanguageModel() = default;
    FixedLanguageModel(std::map<std::string, std::vector<LanguageHypothesis>, std::less<>> table,
                       std::vector<LanguageHypothesis> otherwise = {});

    std::vector<LanguageHypothesis> hypotheses(std::string_view text) const override;

private:
    std::map<std::string, std::vector<LanguageHypothesis>, std::less<>> table_;
    std::vector<LanguageHypothesis> otherwise_;
};

// A model installed for the whole process in place of the program's own
// (tests). Installing nullptr removes it again.
void installLanguageModel(std::shared_ptr<const LanguageModel> model);
std::shared_ptr<const LanguageModel> installedLanguageModel();

}  // namespace quor::platform::foundation
