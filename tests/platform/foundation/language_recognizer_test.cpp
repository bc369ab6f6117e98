/*
 * Tests LanguageRecognizer over a FixedLanguageModel that answers from a table keyed by all text
 * processed since the last reset, and otherwise gives its default list. For example, "Hallo" then
 * " zusammen" is looked up as "Hallo zusammen", and after reset "anything" falls back to the
 * default English guess.
 */
#include "platform/foundation/language_recognizer.hpp"

#include <gtest/gtest.h>

namespace quor::platform::foundation {
namespace {

using Table = std::map<std::string, std::vector<LanguageHypothesis>, std::less<>>;

TEST(LanguageRecognizer, AnswersFromItsModelForAllTextProcessed) {
    auto model = std::make_shared<FixedLanguageModel>(
        Table{{"Hallo", {{"nl", 0.5}, {"de", 0.5}}},
              {"Hallo zusammen", {{"en", 0.05}, {"de", 0.9}, {"nl", 0.05}}}},
        std::vector<LanguageHypothesis>{{"en", 0.4}});
    LanguageRecognizer recognizer(model);
    EXPECT_EQ(recognizer.dominantLanguage(), std::nullopt);  // nothing processed yet
    EXPECT_TRUE(recognizer.languageHypotheses(3).empty());

    recognizer.processString("Hallo");
    EXPECT_EQ(recognizer.dominantLanguage(), "nl");  // a tie keeps the model's order
    recognizer.processString(" zusammen");
    EXPECT_EQ(recognizer.dominantLanguage(), "de");
    // languageHypotheses(n) keeps the n most likely languages with their scores; n of 0 gives an
    // empty map.
    EXPECT_EQ(recognizer.languageHypotheses(1), (std::map<std::string, double>{{"de", 0.9}}));
    EXPECT_EQ(recognizer.languageHypotheses(2).size(), 2u);
    EXPECT_EQ(recognizer.languageHypotheses(0).size(), 0u);

    recognizer.reset();
    recognizer.processString("anything");
    EXPECT_EQ(recognizer.dominantLanguage(), "en");
}

TEST(LanguageRecognizer, NothingRecognisedGivesNoLanguage) {
    LanguageRecognizer recognizer(std::make_shared<FixedLanguageModel>());
    recognizer.processString("text");
    EXPECT_EQ(recognizer.dominantLanguage(), std::nullopt);
    // A null model is accepted and simply yields no language.
    LanguageRecognizer withoutModel(nullptr);
    withoutModel.processString("text");
    EXPECT_EQ(withoutModel.dominantLanguage(), std::nullopt);
}

TEST(LanguageRecognizer, InstalledModelIsProcessWide) {
    // The model is one process-wide slot; the test puts null back so later tests start without
    // one.
    EXPECT_EQ(installedLanguageModel(), nullptr);
    auto model = std::make_shared<FixedLanguageModel>();
    installLanguageModel(model);
    EXPECT_EQ(installedLanguageModel(), model);
    installLanguageModel(nullptr);
    EXPECT_EQ(installedLanguageModel(), nullptr);
}

}  // namespace
}  // namespace quor::platform::foundation
