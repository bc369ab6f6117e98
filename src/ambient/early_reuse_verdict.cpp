#include "ambient/early_reuse_verdict.hpp"

#include "ambient/clause_scope.hpp"
#include "platform/foundation/text.hpp"

namespace quor::ambient {

namespace text = platform::foundation::text;

namespace {

bool endsSentence(std::string_view s) {
    return text::hasSuffix(s, ".") || text::hasSuffix(s, "!") || text::hasSuffix(s, "?");
}

bool sameBundle(const EarlyRecord& record, const std::optional<std::string>& bundleID) {
    return record.bundleID == bundleID;
}

// Characters the pause text has beyond the segment it starts with.
std::size_t extension(std::string_view segment, std::string_view pauseText) {
    const auto pause = text::characterCount(pauseText);
    const auto seg = text::characterCount(segment);
    return pause > seg ? pause - seg : 0;
}

}  // namespace

std::string_view verdictReasonWord(VerdictReason reason) {
    switch (reason) {
        case VerdictReason::exact: return "exact";
        case VerdictReason::prefixExtend: return "prefix_extend";
        case VerdictReason::trailingExtend: return "trailing_extend";
        case VerdictReason::noEarly: return "no_early";
        case VerdictReason::bundleChanged: return "bundle_changed";
        case VerdictReason::earlyNotReady: return "early_not_ready";
        case VerdictReason::earlyEmpty: return "early_empty";
        case VerdictReason::extendedBeyondMargin: return "extended_beyond_margin";
        case VerdictReason::trailingSeamClash: return "trailing_seam_clash";
        case VerdictReason::editDown: return "edit_down";
        case VerdictReason::diverged: return "diverged";
        case VerdictReason::lastReadyEmpty: return "last_ready_empty";
        case VerdictReason::extendedBeyondTrailingMargin: return "extended_beyond_trailing_margin";
        case VerdictReason::trailingClauseBoundary: return "trailing_clause_boundary";
        case VerdictReason::lastReadyDiverged: return "last_ready_diverged";
    }
    return "diverged";
}

std::string_view verdictSourceWord(VerdictSource source) {
    switch (source) {
        case VerdictSource::newest: return "newest";
        case VerdictSource::lastReady: return "last_ready";
        case VerdictSource::none: return "none";
    }
    return "none";
}

std::optional<ToneTexts> appendTypedTail(const ToneTexts& texts, std::string_view segment,
                                         std::string_view pauseText) {
    if (!text::hasPrefix(pauseText, segment)) return std::nullopt;
    const std::string tail = text::dropFirst(pauseText, text::characterCount(segment));
    if (tail.empty()) return texts;
    // Typed characters glued onto a rewritten word would read as a typo.
    const bool seamIsSpace = segment.empty() || text::isWhitespace(text::suffix(segment, 1)) ||
                             text::isWhitespace(text::prefix(tail, 1));
    if (!seamIsSpace) return std::nullopt;
    // Words typed after a finished sentence would dangle after its full stop.
    for (const auto& [tone, t] : texts) {
        if (!t.empty() && endsSentence(t)) return std::nullopt;
    }
    ToneTexts out = texts;
    for (auto& [tone, t] : out) t += tail;
    return out;
}

bool extendsWithinSentence(std::string_view segment, std::string_view pauseText) {
    if (!text::hasPrefix(pauseText, segment)) return false;
    const std::size_t d = extension(segment, pauseText);
    if (d < 1 || d > kLastReadyTrailingMargin) return false;
    for (const auto& c : text::characters(text::suffix(pauseText, d))) {
        if (isSentenceBoundary(c)) return false;
    }
    return true;
}

GwtVerdict computeGwtVerdict(std::string_view buffer, const EarlyRecord* newest, const EarlyRecord* lastReady,
                             const std::optional<std::string>& bundleID) {
    GwtVerdict v;
    const std::string pause = segmentOf(buffer);
    v.pauseSegLen = text::characterCount(pause);

    const auto reuse = [&](VerdictReason reason, VerdictSource source, const EarlyRecord& record, ToneTexts texts,
                           std::size_t extendChars) {
        v.reuse = true;
        v.reason = reason;
        v.source = source;
        v.earlySegLen = text::characterCount(record.segment);
        v.earlyTrace = record.trace;
        v.extendChars = extendChars;
        v.texts = std::move(texts);
        v.triggerReason = record.triggerReason;
        return v;
    };
    const auto discard = [&](VerdictReason reason) {
        v.reuse = false;
        v.reason = reason;
        v.source = VerdictSource::none;
        v.texts.reset();
        v.triggerReason.reset();
        return v;
    };

    // The newest record.
    if (!newest) {
        v.newestOutcome = VerdictReason::noEarly;
    } else {
        v.earlySegLen = text::characterCount(newest->segment);
        v.earlyTrace = newest->trace;
        const ToneTexts usable = usableTexts(newest->texts);
        if (!sameBundle(*newest, bundleID)) {
            v.newestOutcome = VerdictReason::bundleChanged;
        } else if (!newest->allDone) {
            v.newestOutcome = VerdictReason::earlyNotReady;
        } else if (usable.empty()) {
            v.newestOutcome = VerdictReason::earlyEmpty;
        } else if (text::canonicallyEqual(pause, newest->segment)) {
            v.newestOutcome = VerdictReason::exact;
            return reuse(VerdictReason::exact, VerdictSource::newest, *newest, usable, 0);
        } else if (text::hasPrefix(pause, newest->segment)) {
            v.extendChars = extension(newest->segment, pause);
            if (v.extendChars > kNewestExtendMargin) {
                v.newestOutcome = VerdictReason::extendedBeyondMargin;
            } else if (auto appended = appendTypedTail(usable, newest->segment, pause)) {
                v.newestOutcome = VerdictReason::prefixExtend;
                return reuse(VerdictReason::prefixExtend, VerdictSource::newest, *newest, std::move(*appended),
                             v.extendChars);
            } else {
                v.newestOutcome = VerdictReason::trailingSeamClash;
            }
        } else if (text::hasPrefix(newest->segment, pause)) {
            v.newestOutcome = VerdictReason::editDown;
        } else {
            v.newestOutcome = VerdictReason::diverged;
        }
    }

    // The last-ready record; the figures of the newest stay unless it serves.
    if (!lastReady || !sameBundle(*lastReady, bundleID)) return discard(v.newestOutcome);
    const ToneTexts usable = usableTexts(lastReady->texts);
    if (usable.empty()) return discard(VerdictReason::lastReadyEmpty);
    if (text::canonicallyEqual(pause, lastReady->segment))
        return reuse(VerdictReason::exact, VerdictSource::lastReady, *lastReady, usable, 0);
    if (text::hasPrefix(pause, lastReady->segment)) {
        const std::size_t d = extension(lastReady->segment, pause);
        if (d <= kLastReadyFreeMargin || extendsWithinSentence(lastReady->segment, pause)) {
            auto appended = appendTypedTail(usable, lastReady->segment, pause);
            if (!appended) return discard(VerdictReason::trailingSeamClash);
            return reuse(d <= kLastReadyFreeMargin ? VerdictReason::prefixExtend : VerdictReason::trailingExtend,
                         VerdictSource::lastReady, *lastReady, std::move(*appended), d);
        }
        return discard(d > kLastReadyTrailingMargin ? VerdictReason::extendedBeyondTrailingMargin
                                                    : VerdictReason::trailingClauseBoundary);
    }
    return discard(VerdictReason::lastReadyDiverged);
}

}  // namespace quor::ambient
