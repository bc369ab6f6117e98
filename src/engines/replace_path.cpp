/*
 * Maps each replace path to its log word, holds the fixed bundle sets, and chooses a replace path
 * from the extent length, the host bundle and a threshold. Each set is a function-local static,
 * built on the first call and returned by reference for every later call. chooseReplacePath
 * applies its rules in a fixed order, so the first one that matches decides the path.
 * replaceBailReason works out why a bail was chosen by checking the same electron set again.
 */
#include "engines/replace_path.hpp"

namespace quor::engines {

const char* replacePathName(ReplacePath path) {
    switch (path) {
        case ReplacePath::replaceTracked: return "replaceTracked";
        case ReplacePath::selectThenPaste: return "selectThenPaste";
        case ReplacePath::bail: return "bail";
    }
    // Reached only for a value outside the three enumerators; it falls back to the bail word.
    return "bail";
}

const BundleSet& scanEligibleBundles() {
    static const BundleSet set{
        "com.tinyspeck.slackmacgap", "com.hnc.Discord", "com.microsoft.teams2", "com.microsoft.teams",
        "notion.id",                 "com.microsoft.VSCode", "com.anthropic.claudefordesktop",
    };
    return set;
}

const BundleSet& chromiumBrowserBundles() {
    static const BundleSet set{
        "com.google.Chrome",      "com.google.Chrome.canary",   "com.brave.Browser",
        "com.brave.Browser.beta", "com.microsoft.edgemac",      "company.thebrowser.Browser",
        "company.thebrowser.dia", "com.vivaldi.Vivaldi",        "com.operasoftware.Opera",
    };
    return set;
}

const BundleSet& chromeBundleIDs() {
    static const BundleSet set{"com.google.Chrome", "com.google.Chrome.canary", "com.google.Chrome.beta",
                               "com.google.Chrome.dev"};
    return set;
}

const BundleSet& catalystChatBundles() {
    static const BundleSet set{"net.whatsapp.WhatsApp", "com.apple.Notes", "com.apple.MobileSMS", "com.apple.iChat"};
    return set;
}

const BundleSet& electronBundles() {
    static const BundleSet set;
    return set;
}

const BundleSet& applescriptPasteBundles() {
    static const BundleSet set;
    return set;
}

const BundleSet& axValueSetBundles() {
    static const BundleSet set;
    return set;
}

const BundleSet& keycodedKeystrokeBundles() {
    static const BundleSet set;
    return set;
}

const BundleSet& annotatedSessionTapBundles() {
    static const BundleSet set;
    return set;
}

ReplacePath chooseReplacePath(std::int64_t extentLength, const std::optional<std::string>& bundleIdentifier,
                              std::int64_t longTailThreshold) {
    // The extent is checked before the bundle, so a zero or negative extent bails in every
    // application.
    if (extentLength < 1) return ReplacePath::bail;
    if (!bundleIdentifier) return ReplacePath::replaceTracked;
    const std::string& bundle = *bundleIdentifier;
    // Scan-eligible membership is tested before the electron set, so a bundle in both takes
    // select-then-paste.
    if (scanEligibleBundles().contains(bundle)) return ReplacePath::selectThenPaste;
    if (electronBundles().contains(bundle)) return ReplacePath::bail;
    // Example: with a threshold of 500, an extent of 200 in a Chromium browser gets replaceTracked
    // and an extent of 800 gets selectThenPaste.
    if (extentLength < longTailThreshold) return ReplacePath::replaceTracked;
    if (chromiumBrowserBundles().contains(bundle)) return ReplacePath::selectThenPaste;
    return ReplacePath::replaceTracked;
}

const char* replaceBailReason(ReplacePath path, const std::optional<std::string>& bundleIdentifier) {
    if (path != ReplacePath::bail) return "n/a";
    // Any bail that is not from the electron set can only come from an extent below 1 in
    // chooseReplacePath. That includes a bail with no bundle identifier, so it is reported as
    // zero_extent.
    if (bundleIdentifier && electronBundles().contains(*bundleIdentifier)) return "electron";
    return "zero_extent";
}

}  // namespace quor::engines
