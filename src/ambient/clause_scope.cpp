#include "ambient/clause_scope.hpp"

#include "ambient/ambient_log.hpp"
#include "core/logger.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <algorithm>

namespace quor::ambient {

namespace text = platform::foundation::text;

namespace {

constexpr const char* kClauseMinTotalCharsKey = "ambientClauseMinTotalChars";

std::string joined(const std::vector<std::string>& characters, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += characters[i];
    return out;
}

}  // namespace

const std::vector<std::string>& sentenceBoundaryCharacters() {
    static const std::vector<std::string> set = {".", "!", "?", "\n"};
    return set;
}

bool isSentenceBoundary(std::string_view character) {
    const auto& set = sentenceBoundaryCharacters();
    return std::find(set.begin(), set.end(), character) != set.end();
}

std::string_view clauseReasonWord(ClauseReason reason) {
    switch (reason) {
        case ClauseReason::okClause: return "ok_clause";
        case ClauseReason::under80: return "under_80";
        case ClauseReason::noBoundary: return "no_boundary";
        case ClauseReason::noSubstantialActive: return "no_substantial_active";
        case ClauseReason::emptyPrefixAfterStepback: return "empty_prefix_after_stepback";
    }
    return "under_80";
}

std::size_t clauseMinTotalChars() {
    auto& defaults = platform::foundation::UserDefaults::standard();
    if (!defaults.objectForKey(kClauseMinTotalCharsKey)) return kDefaultClauseMinTotalChars;
    return static_cast<std::size_t>(std::max<std::int64_t>(0, defaults.integerForKey(kClauseMinTotalCharsKey)));
}

std::optional<std::size_t> skipWhitespace(const std::vector<std::string>& characters, std::size_t boundary) {
    std::size_t i = boundary + 1;
    while (i < characters.size() && text::isWhitespace(characters[i])) ++i;
    if (i >= characters.size()) return std::nullopt;
    return i;
}

ClauseDecision decideClauseScope(std::string_view input, bool log) {
    struct Figures {
        std::size_t total = 0, boundaries = 0, tail = 0, prefix = 0, active = 0;
        bool steppedBack = false;
    } f;
    ClauseDecision decision;
    const auto finish = [&](ClauseReason reason) {
        decision.reason = reason;
        if (log) {
            core::appLog("INFO", "clause_decision: total=" + std::to_string(f.total) +
                                     " boundaries=" + std::to_string(f.boundaries) +
                                     " tail_len=" + std::to_string(f.tail) +
                                     " stepped_back=" + std::string(boolWord(f.steppedBack)) +
                                     " prefix_after=" + std::to_string(f.prefix) +
                                     " active_after=" + std::to_string(f.active) + " result=" +
                                     (decision.scope ? "clause" : "full") + " reason=" +
                                     std::string(clauseReasonWord(reason)));
        }
        return decision;
    };

    f.total = text::characterCount(input);
    if (f.total < clauseMinTotalChars()) return finish(ClauseReason::under80);

    const auto characters = text::characters(input);
    std::vector<std::size_t> boundaries;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (isSentenceBoundary(characters[i])) boundaries.push_back(i);
    }
    if (boundaries.empty()) return finish(ClauseReason::noBoundary);
    f.boundaries = boundaries.size();

    const auto tailFrom = [&](std::size_t boundary) {
        const auto start = skipWhitespace(characters, boundary);
        return std::pair{start, start ? characters.size() - *start : std::size_t{0}};
    };
    auto [start, tail] = tailFrom(boundaries.back());
    f.tail = tail;
    f.steppedBack = boundaries.size() > 1 && tail < kMinActiveClauseChars;
    if (f.steppedBack) {
        for (std::size_t j = boundaries.size() - 1; j-- > 0;) {
            std::tie(start, tail) = tailFrom(boundaries[j]);
            f.tail = tail;
            if (tail >= kMinActiveClauseChars) break;
        }
    }
    if (!start || tail < kMinActiveClauseChars) return finish(ClauseReason::noSubstantialActive);

    f.prefix = *start;
    f.active = characters.size() - *start;
    if (f.steppedBack && f.prefix <= kMaxSteppedBackPrefixChars)
        return finish(ClauseReason::emptyPrefixAfterStepback);
    decision.scope = engines::RewriteScope::clause(joined(characters, 0, *start),
                                                   joined(characters, *start, characters.size()));
    return finish(ClauseReason::okClause);
}

std::string segmentOf(std::string_view text) {
    auto decision = decideClauseScope(text, false);
    if (decision.scope) return decision.scope->active();
    return std::string(text);
}

}  // namespace quor::ambient
