#pragma once
// The one-entry cache of the last ambient result: the input that was
// rewritten, its texts per tone and the application it was typed in. When
// the user pauses again on the same text (after dismissing the pill, or when
// a result came too late to be shown), the request flow serves the stored
// texts instead of asking the engine again. The delegate owns one for the
// life of the process. Main thread only.

#include "ambient/tone_texts.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quor::ambient {

// The current input may be longer than the stored one by at most this many
// characters for the stored texts to serve it.
inline constexpr std::size_t kCacheExtendMargin = 3;

enum class CacheLookupReason { noCache, appChanged, exactMatch, prefixExtend, extendTooLarge, reversed, trailingSeamClash };
// "no_cache", "app_changed", "exact_match", "prefix_extend",
// "extend_too_large", "reversed", "trailing_seam_clash".
std::string_view cacheLookupReasonWord(CacheLookupReason reason);

struct CacheLookup {
    bool hit = false;
    CacheLookupReason reason = CacheLookupReason::noCache;
    std::size_t cachedLength = 0;  // characters of the stored input (0 without one)
    // On a hit, the texts to serve: the stored texts with whatever was typed
    // after the stored input appended.
    std::optional<ToneTexts> texts;
};

class AmbientGenerationCache {
public:
    // Changes nothing. A current input that extends the stored one by up to 3
    // characters is served with those characters appended to each text; when
    // they cannot be appended cleanly the lookup misses ("trailing_seam_clash").
    CacheLookup lookupGenerationCache(std::string_view input, const std::optional<std::string>& bundleID) const;
    // Replaces the entry and logs "cache_store:".
    void storeGenerationCache(std::string input, ToneTexts texts, std::optional<std::string> bundleID);
    // Empties the cache with a "cache_decision: state=invalidate" line; an
    // empty cache stays silent.
    void invalidateGenerationCache(std::string_view reason);

    const std::optional<std::string>& cachedInput() const { return cachedInput_; }
    const std::optional<ToneTexts>& cachedTexts() const { return cachedTexts_; }
    const std::optional<std::string>& cachedBundleID() const { return cachedBundleID_; }

private:
    std::optional<std::string> cachedInput_;
    std::optional<ToneTexts> cachedTexts_;
    std::optional<std::string> cachedBundleID_;
};

}  // namespace quor::ambient
