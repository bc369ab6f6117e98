#pragma once
// How an accepted proposal goes into the host field, and the fixed sets of
// application bundle identifiers that the choice and the accessibility
// bridge's replace paths consult. Every set is built once, on first use, and
// then only read; membership is exact, case-sensitive string equality.
//
// The sets differ on purpose (Slack takes select-then-paste here but not the
// Catalyst path; Chrome's channel builds are not all browsers here): keep
// each one as it is. An empty set is consulted all the same, so adding a
// member switches that application to the behaviour the set names.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quor::engines {

enum class ReplacePath { replaceTracked, selectThenPaste, bail };

// The log word: the case name.
const char* replacePathName(ReplacePath path);

using BundleSet = std::set<std::string, std::less<>>;

// Chat, note and editor applications that always take select-then-paste; the
// compose-field scan consults the same set.
const BundleSet& scanEligibleBundles();
// Chromium-family browsers: select-then-paste for long extents.
const BundleSet& chromiumBrowserBundles();
// The Chrome browsers: stable, canary, beta and dev. The hot-key route and
// the typing monitor treat these (and no other Chromium browser) as Chrome.
const BundleSet& chromeBundleIDs();
// Chat and note applications that the surgical replace hands to the Catalyst
// replace path.
const BundleSet& catalystChatBundles();
// Applications the pill gives up on (bail reason "electron"). Empty.
const BundleSet& electronBundles();
// Surgical replace mechanism "applescript_paste". Empty.
const BundleSet& applescriptPasteBundles();
// Surgical replace mechanism "ax_value_set". Empty.
const BundleSet& axValueSetBundles();
// Surgical replace mechanism "keystroke_keycoded" (else "keystroke_unicode"). Empty.
const BundleSet& keycodedKeystrokeBundles();
// Synthetic keys posted at the annotated-session tap instead of the HID tap. Empty.
const BundleSet& annotatedSessionTapBundles();

// The replace path for an accepted extent (in characters) in the host
// application. `longTailThreshold` is the long-tail select-paste threshold;
// the largest integer switches that rule off.
ReplacePath chooseReplacePath(std::int64_t extentLength, const std::optional<std::string>& bundleIdentifier,
                              std::int64_t longTailThreshold);

// The bail reason a caller logs with the choice: "electron" when the
// application is in electronBundles and the path is bail, "zero_extent" for
// any other bail, "n/a" when the path is not bail.
const char* replaceBailReason(ReplacePath path, const std::optional<std::string>& bundleIdentifier);

}  // namespace quor::engines
