// The one-entry cache of the last ambient result.

#include "ambient/generation_cache.hpp"

#include "support/test_environment.hpp"

#include <gtest/gtest.h>

namespace quor::ambient {
namespace {

using engines::ToneChoice;

class GenerationCache : public testing::QuorTest {
protected:
    std::vector<std::string> cacheLines() {
        auto out = env.logs().unifiedMessagesContaining("cache_");
        return out;
    }
    AmbientGenerationCache cache;
};

// 40 characters.
const std::string kInput = "Can we move the review to Thursday then ";
const ToneTexts kTexts{{ToneChoice::friendly, "Could we move the review to Thursday"}};

TEST_F(GenerationCache, LookupsAgainstTheStoredInput) {
    ASSERT_EQ(kInput.size(), 40u);
    const auto fresh = cache.lookupGenerationCache(kInput, "com.apple.mail");
    EXPECT_FALSE(fresh.hit);
    EXPECT_EQ(fresh.reason, CacheLookupReason::noCache);
    EXPECT_EQ(fresh.cachedLength, 0u);

    cache.storeGenerationCache(kInput, kTexts, "com.apple.mail");
    struct Case {
        const char* name;
        std::string input;
        std::optional<std::string> bundle;
        CacheLookupReason reason;
        std::optional<std::string> served;
    };
    const Case cases[] = {
        {"the same input", kInput, "com.apple.mail", CacheLookupReason::exactMatch, kTexts.begin()->second},
        {"three characters typed on", kInput + "ok?", "com.apple.mail", CacheLookupReason::prefixExtend,
         kTexts.begin()->second + "ok?"},
        {"four characters typed on", kInput + "okay", "com.apple.mail", CacheLookupReason::extendTooLarge,
         std::nullopt},
        {"shorter", kInput.substr(0, 30), "com.apple.mail", CacheLookupReason::reversed, std::nullopt},
        {"edited", "Can we move the meeting", "com.apple.mail", CacheLookupReason::reversed, std::nullopt},
        {"another application", kInput, "com.apple.Notes", CacheLookupReason::appChanged, std::nullopt},
        {"no application", kInput, std::nullopt, CacheLookupReason::appChanged, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lookup = cache.lookupGenerationCache(c.input, c.bundle);
        EXPECT_EQ(cacheLookupReasonWord(lookup.reason), cacheLookupReasonWord(c.reason));
        EXPECT_EQ(lookup.hit, c.served.has_value());
        EXPECT_EQ(lookup.cachedLength, 40u);
        if (c.served) {
            ASSERT_TRUE(lookup.texts);
            EXPECT_EQ(*lookup.texts, (ToneTexts{{ToneChoice::friendly, *c.served}}));
        } else {
            EXPECT_FALSE(lookup.texts);
        }
    }
    EXPECT_EQ(cache.cachedInput(), kInput) << "a lookup changes nothing";
}

TEST_F(GenerationCache, TypedCharactersThatCannotBeAppendedMiss) {
    // Typed onto the last word of the input: served as it was, the typed
    // characters would be lost; appended, they would glue onto a rewritten word.
    cache.storeGenerationCache("Thanks for the update", kTexts, "com.apple.mail");
    const auto glued = cache.lookupGenerationCache("Thanks for the updates", "com.apple.mail");
    EXPECT_FALSE(glued.hit);
    EXPECT_EQ(glued.reason, CacheLookupReason::trailingSeamClash);
    EXPECT_EQ(cacheLookupReasonWord(glued.reason), "trailing_seam_clash");

    cache.storeGenerationCache("Thanks for the update", {{ToneChoice::friendly, "Thanks a lot."}}, "com.apple.mail");
    EXPECT_EQ(cache.lookupGenerationCache("Thanks for the update so", "com.apple.mail").reason,
              CacheLookupReason::trailingSeamClash)
        << "words after a finished sentence";
}

TEST_F(GenerationCache, NoApplicationMatchesNoApplication) {
    cache.storeGenerationCache(kInput, kTexts, std::nullopt);
    EXPECT_TRUE(cache.lookupGenerationCache(kInput, std::nullopt).hit);
    EXPECT_EQ(cache.lookupGenerationCache(kInput, "com.apple.mail").reason, CacheLookupReason::appChanged);
}

TEST_F(GenerationCache, StoreAndInvalidateLines) {
    cache.invalidateGenerationCache("reversed");
    EXPECT_TRUE(cacheLines().empty()) << "an empty cache invalidates silently";

    cache.storeGenerationCache(kInput, kTexts, std::nullopt);
    cache.storeGenerationCache("Hi \U0001F44B", {{ToneChoice::friendly, "Hello"}, {ToneChoice::professional, "Hi"}},
                               "com.apple.mail");
    const auto lookup = cache.lookupGenerationCache("Hi \U0001F44B done", "com.apple.mail");
    cache.invalidateGenerationCache(cacheLookupReasonWord(lookup.reason));
    cache.invalidateGenerationCache("accepted");
    EXPECT_EQ(cacheLines(), (std::vector<std::string>{
                                "cache_store: input_len=40 tones=1 app=?",
                                "cache_store: input_len=4 tones=2 app=com.apple.mail",
                                "cache_decision: state=invalidate reason=extend_too_large cached_len=4 current_len=0 "
                                "surfaced_from=none trace=-",
                            }));
    EXPECT_FALSE(cache.cachedInput());
    EXPECT_FALSE(cache.cachedTexts());
    EXPECT_FALSE(cache.cachedBundleID());
}

}  // namespace
}  // namespace quor::ambient
