/*
 * Accumulates text in a recognizer and, on each query, runs the whole text through its model
 * again, then filters and sorts the answer. dominantLanguage and languageHypotheses both build on
 * that one filtered, sorted list. FixedLanguageModel answers from an exact-text table or a single
 * fallback. A process-wide model slot, guarded by its own mutex, lets a model be installed and
 * fetched from any thread.
 */
#include "platform/foundation/language_recognizer.hpp"

#include <algorithm>
#include <utility>

namespace quor::platform::foundation {

LanguageRecognizer::LanguageRecognizer(std::shared_ptr<const LanguageModel> model) : model_(std::move(model)) {}

void LanguageRecognizer::processString(std::string_view text) { text_.append(text); }

void LanguageRecognizer::reset() { text_.clear(); }

std::vector<LanguageHypothesis> LanguageRecognizer::current() const {
    // There is no cache, so every query pays for one full model call over all text processed so
    // far.
    if (!model_ || text_.empty()) return {};
    std::vector<LanguageHypothesis> list = model_->hypotheses(text_);
    // Empty codes and non-positive probabilities are dropped, so an answer with only
    // zero-probability entries yields no dominant language.
    std::erase_if(list, [](const LanguageHypothesis& h) { return h.language.empty() || h.probability <= 0; });
    // Most probable first; ties keep the model's order.
    std::stable_sort(list.begin(), list.end(),
                     [](const LanguageHypothesis& a, const LanguageHypothesis& b) { return a.probability > b.probability; });
    return list;
}

std::optional<std::string> LanguageRecognizer::dominantLanguage() const {
    const auto list = current();
    if (list.empty()) return std::nullopt;
    return list.front().language;
}

std::map<std::string, double> LanguageRecognizer::languageHypotheses(std::size_t maxHypotheses) const {
    std::map<std::string, double> result;
    for (const auto& h : current()) {
        // The cap is applied in probability order, but the map sorts by code. For example, fr 0.6,
        // en 0.3, de 0.1 with a cap of 2 gives {en: 0.3, fr: 0.6}. A repeated code does not grow
        // the map, and a cap of 0 gives an empty map.
        if (result.size() >= maxHypotheses) break;
        result.emplace(h.language, h.probability);
    }
    return result;
}

FixedLanguageModel::FixedLanguageModel(std::map<std::string, std::vector<LanguageHypothesis>, std::less<>> table,
                                       std::vector<LanguageHypothesis> otherwise)
    : table_(std::move(table)), otherwise_(std::move(otherwise)) {}

std::vector<LanguageHypothesis> FixedLanguageModel::hypotheses(std::string_view text) const {
    // std::less<> lets the string_view be looked up without building a string.
    const auto it = table_.find(text);
    return it != table_.end() ? it->second : otherwise_;
}

namespace {
std::mutex& installMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<const LanguageModel>& installedSlot() {
    static std::shared_ptr<const LanguageModel> slot;
    return slot;
}
}  // namespace

void installLanguageModel(std::shared_ptr<const LanguageModel> model) {
    std::lock_guard lock(installMutex());
    installedSlot() = std::move(model);
}

std::shared_ptr<const LanguageModel> installedLanguageModel() {
    std::lock_guard lock(installMutex());
    // The returned shared_ptr is a copy, so a caller keeps its model alive even if another is
    // installed meanwhile.
    return installedSlot();
}

}  // namespace quor::platform::foundation
