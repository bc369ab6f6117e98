/*
 * Implements the one-entry result cache. A lookup tries an exact match first, then a short forward
 * extension of the stored input, and reports a reason on every path. Storing replaces the entry
 * outright, and invalidating empties it. The three optionals are set and reset together, and a
 * lookup with no input or no texts reports noCache.
 */
#include "ambient/generation_cache.hpp"

#include "ambient/ambient_log.hpp"
#include "ambient/early_reuse_verdict.hpp"
#include "core/logger.hpp"
#include "platform/foundation/text.hpp"

namespace quor::ambient {

namespace text = platform::foundation::text;

std::string_view cacheLookupReasonWord(CacheLookupReason reason) {
    switch (reason) {
        case CacheLookupReason::noCache: return "no_cache";
        case CacheLookupReason::appChanged: return "app_changed";
        case CacheLookupReason::exactMatch: return "exact_match";
        case CacheLookupReason::prefixExtend: return "prefix_extend";
        case CacheLookupReason::extendTooLarge: return "extend_too_large";
        case CacheLookupReason::reversed: return "reversed";
        case CacheLookupReason::trailingSeamClash: return "trailing_seam_clash";
    }
    // Reached only for a value outside the enumerators, which then reads as no_cache.
    return "no_cache";
}

CacheLookup AmbientGenerationCache::lookupGenerationCache(std::string_view input,
                                                          const std::optional<std::string>& bundleID) const {
    CacheLookup out;
    // An empty cache returns reason noCache with cachedLength 0.
    if (!cachedInput_ || !cachedTexts_) return out;
    out.cachedLength = text::characterCount(*cachedInput_);
    // Shares out, so a miss still reports the stored length alongside its reason.
    const auto miss = [&](CacheLookupReason reason) {
        out.reason = reason;
        return out;
    };
    // A different bundle, or one present and the other absent, misses even when the text is equal.
    if (cachedBundleID_ != bundleID) return miss(CacheLookupReason::appChanged);
    if (text::canonicallyEqual(input, *cachedInput_)) {
        out.hit = true;
        out.reason = CacheLookupReason::exactMatch;
        out.texts = cachedTexts_;
        return out;
    }
    // Input that does not start with the stored one, or is not longer, counts as reversed. With a
    // stored 40-character input, inputs of 41 to 43 characters extend, and 44 is too large.
    if (!text::hasPrefix(input, *cachedInput_)) return miss(CacheLookupReason::reversed);
    const std::size_t length = text::characterCount(input);
    if (length <= out.cachedLength) return miss(CacheLookupReason::reversed);
    if (length - out.cachedLength > kCacheExtendMargin) return miss(CacheLookupReason::extendTooLarge);
    // Serving the stored texts alone would drop what was typed after them.
    auto appended = appendTypedTail(*cachedTexts_, *cachedInput_, input);
    // appendTypedTail yields nothing when the extra characters cannot join the stored texts, so
    // the lookup misses rather than serve a broken text.
    if (!appended) return miss(CacheLookupReason::trailingSeamClash);
    out.hit = true;
    out.reason = CacheLookupReason::prefixExtend;
    out.texts = std::move(appended);
    return out;
}

void AmbientGenerationCache::storeGenerationCache(std::string input, ToneTexts texts,
                                                  std::optional<std::string> bundleID) {
    const std::size_t length = text::characterCount(input);
    const std::size_t tones = texts.size();
    cachedInput_ = std::move(input);
    cachedTexts_ = std::move(texts);
    cachedBundleID_ = std::move(bundleID);
    core::appLog("INFO", "cache_store: input_len=" + std::to_string(length) + " tones=" + std::to_string(tones) +
                             " app=" + bundleWord(cachedBundleID_));
}

void AmbientGenerationCache::invalidateGenerationCache(std::string_view reason) {
    if (!cachedInput_) return;
    core::appLog("INFO", "cache_decision: state=invalidate reason=" + std::string(reason) +
                             " cached_len=" + std::to_string(text::characterCount(*cachedInput_)) +
                             " current_len=0 surfaced_from=none trace=-");
    cachedInput_.reset();
    cachedTexts_.reset();
    cachedBundleID_.reset();
}

}  // namespace quor::ambient
