/*
 * Checks how a replace path is chosen from an extent, an optional bundle identifier and a
 * long-tail threshold, and the bail reason reported for each choice. It also checks the log word
 * for each path and the exact contents of the bundle sets the choice reads. The main test runs a
 * table of cases in order, with SCOPED_TRACE naming each row, so a failing row shows which rule
 * broke.
 */
#include "engines/replace_path.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quor::engines {
namespace {

// Used as the threshold to switch the long-tail rule off, because no int64 extent can reach the
// maximum value: 1'000'000 with this threshold still gives replaceTracked.
constexpr std::int64_t kNoLongTail = std::numeric_limits<std::int64_t>::max();

// One table row: a name for the trace, the extent, the bundle identifier (nullopt when the app has
// none), the threshold, the expected path and the expected bail reason, which is "n/a" for every
// non-bail path.
struct PathCase {
    const char* name;
    std::int64_t extent;
    std::optional<std::string> bundle;
    std::int64_t threshold;
    ReplacePath expected;
    const char* bailReason;
};

// Rules in order: an extent of zero or less bails with "zero_extent" whatever the bundle; a
// scan-eligible bundle takes selectThenPaste at any extent, even 1; a browser-set bundle takes it
// only when extent >= threshold (199 stays tracked, 200 switches); everything else is
// replaceTracked.
TEST(ChooseReplacePath, FirstMatchingRuleWins) {
    const PathCase cases[] = {
        {"zero extent bails even for a chat app", 0, "com.tinyspeck.slackmacgap", 200, ReplacePath::bail, "zero_extent"},
        {"negative extent bails", -3, std::nullopt, 200, ReplacePath::bail, "zero_extent"},
        {"no bundle identifier", 1, std::nullopt, 1, ReplacePath::replaceTracked, "n/a"},
        {"slack, one character", 1, "com.tinyspeck.slackmacgap", 200, ReplacePath::selectThenPaste, "n/a"},
        {"vscode, long extent", 5000, "com.microsoft.VSCode", 200, ReplacePath::selectThenPaste, "n/a"},
        {"chrome below the threshold", 199, "com.google.Chrome", 200, ReplacePath::replaceTracked, "n/a"},
        {"chrome at the threshold", 200, "com.google.Chrome", 200, ReplacePath::selectThenPaste, "n/a"},
        {"arc above the threshold", 900, "company.thebrowser.Browser", 200, ReplacePath::selectThenPaste, "n/a"},
        {"chrome beta is not in the browser set", 900, "com.google.Chrome.beta", 200, ReplacePath::replaceTracked, "n/a"},
        {"long-tail rule off", 1'000'000, "com.google.Chrome", kNoLongTail, ReplacePath::replaceTracked, "n/a"},
        {"an ordinary application", 900, "com.apple.TextEdit", 200, ReplacePath::replaceTracked, "n/a"},
        {"catalyst chat apps are not select-then-paste", 900, "net.whatsapp.WhatsApp", 200, ReplacePath::replaceTracked, "n/a"},
        {"membership is case-sensitive", 900, "com.google.chrome", 200, ReplacePath::replaceTracked, "n/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both helpers run on each row, so a path and its reason are checked together;
        // replaceBailReason also receives the bundle.
        const ReplacePath path = chooseReplacePath(c.extent, c.bundle, c.threshold);
        EXPECT_EQ(path, c.expected);
        EXPECT_STREQ(replaceBailReason(path, c.bundle), c.bailReason);
    }
}

TEST(ChooseReplacePath, LogWordsAreTheCaseNames) {
    EXPECT_STREQ(replacePathName(ReplacePath::replaceTracked), "replaceTracked");
    EXPECT_STREQ(replacePathName(ReplacePath::selectThenPaste), "selectThenPaste");
    EXPECT_STREQ(replacePathName(ReplacePath::bail), "bail");
}

// Each set is compared by value, so an added or dropped identifier fails the test; a
// browser-family identifier left out of the browser set is treated like any other app.
TEST(BundleSets, HoldExactlyTheirMembers) {
    EXPECT_EQ(scanEligibleBundles(),
              (BundleSet{"com.tinyspeck.slackmacgap", "com.hnc.Discord", "com.microsoft.teams2", "com.microsoft.teams",
                         "notion.id", "com.microsoft.VSCode", "com.anthropic.claudefordesktop"}));
    EXPECT_EQ(chromiumBrowserBundles(),
              (BundleSet{"com.google.Chrome", "com.google.Chrome.canary", "com.brave.Browser",
                         "com.brave.Browser.beta", "com.microsoft.edgemac", "company.thebrowser.Browser",
                         "company.thebrowser.dia", "com.vivaldi.Vivaldi", "com.operasoftware.Opera"}));
    EXPECT_EQ(chromeBundleIDs(), (BundleSet{"com.google.Chrome", "com.google.Chrome.canary", "com.google.Chrome.beta",
                                            "com.google.Chrome.dev"}));
    EXPECT_EQ(catalystChatBundles(),
              (BundleSet{"net.whatsapp.WhatsApp", "com.apple.Notes", "com.apple.MobileSMS", "com.apple.iChat"}));
    // Five sets are empty; pointers are iterated so the sets are checked where they live rather
    // than as copies.
    for (const BundleSet* empty : {&electronBundles(), &applescriptPasteBundles(), &axValueSetBundles(),
                                   &keycodedKeystrokeBundles(), &annotatedSessionTapBundles()}) {
        EXPECT_TRUE(empty->empty());
    }
    // One instance per set, shared by every caller.
    EXPECT_EQ(&scanEligibleBundles(), &scanEligibleBundles());
}

}  // namespace
}  // namespace quor::engines
