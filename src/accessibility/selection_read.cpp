// Reading the user's selection for the hot-key rewrite: through
// "AXSelectedText" where that works, else by a synthetic Command-C and the
// pasteboard, which is given back afterwards. Browsers, Office, Teams and
// Slack report selections unreliably and always go through the pasteboard.
// A password field is never read, copied or logged, whatever the application:
// that test comes before every other.

#include "accessibility/accessibility_manager.hpp"
#include "accessibility/pasteboard_primitives.hpp"

#include "core/logger.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/text.hpp"

namespace quor::accessibility {
namespace ax = platform::ax;
namespace ev = platform::events;
namespace pb = platform::pasteboard;
namespace text = platform::foundation::text;

namespace {

// The host's time to write its copy after the synthetic Command-C; the read
// looks at the pasteboard again this much later.
constexpr auto kCopyWait = std::chrono::milliseconds(100);

bool isBlank(std::string_view s) {
    return text::trimmed(s).empty();
}

std::optional<UIElement> systemWideFocus() {
    return axElementAttribute(ax::createSystemWide(), ax::kAXFocusedUIElementAttribute);
}

}  // namespace

const std::set<std::string, std::less<>>& AccessibilityManager::clipboardFastPathBundles() {
    static const std::set<std::string, std::less<>> bundles{
        "com.google.Chrome",     "com.google.Chrome.canary", "com.brave.Browser",     "com.microsoft.edgemac",
        "org.mozilla.firefox",   "com.apple.Safari",         "com.microsoft.Outlook", "com.microsoft.Word",
        "com.microsoft.teams2",  "com.tinyspeck.slackmacgap",
    };
    return bundles;
}

void AccessibilityManager::readSelectedText(const RunningApplicationRef& target, SelectionCompletion completion) {
    const std::string bundle = target && target->bundleIdentifier() ? *target->bundleIdentifier() : "unknown";

    // The focus as the copy would meet it: the system-wide focus, else the
    // frontmost application's own.
    if (const auto focus = focusedElement(); focus && isSecureTextField(*focus)) return completion(std::nullopt);

    if (clipboardFastPathBundles().contains(bundle)) {
        if (hasAXSelection() == false) {
            core::appLog("INFO", "read: ax_no_selection app=" + bundle + "; skip clipboard \u2318C");
            return completion(std::nullopt);
        }
        core::appLog("INFO", "read: clipboard_fastpath app=" + bundle);
        return readSelection(bundle, std::move(completion));
    }
    auto [outcome, selected] = readAXSelectedText();
    switch (outcome) {
        case AXSelectionOutcome::text: return completion(std::move(selected));
        case AXSelectionOutcome::excluded:
        case AXSelectionOutcome::secureField: return completion(std::nullopt);
        case AXSelectionOutcome::focusHidden:
            core::appLog("INFO", "read: focus_hidden app=" + bundle + "; falling back to clipboard");
            return readSelection(bundle, std::move(completion));
        case AXSelectionOutcome::unreadable:
            core::appLog("INFO", "read: ax_unreadable app=" + bundle + "; falling back to clipboard");
            return readSelection(bundle, std::move(completion));
    }
    completion(std::nullopt);
}

std::optional<bool> AccessibilityManager::hasAXSelection() const {
    const auto focus = systemWideFocus();
    if (!focus) return std::nullopt;
    const auto range = axSelectedTextRange(*focus);
    if (!range) return std::nullopt;
    return range->length > 0;
}

std::pair<AccessibilityManager::AXSelectionOutcome, std::optional<SelectedText>>
AccessibilityManager::readAXSelectedText() const {
    if (const auto focus = systemWideFocus()) {
        if (isSecureTextField(*focus)) return {AXSelectionOutcome::secureField, std::nullopt};
        std::optional<ax::Value> v;
        if (ax::copyAttributeValue(*focus, ax::kAXSelectedTextAttribute, v) == ax::Error::success && v) {
            if (const auto* s = v->asString(); s && !isBlank(*s))
                return {AXSelectionOutcome::text, SelectedText{*s, *focus}};
        }
        return {AXSelectionOutcome::unreadable, std::nullopt};
    }
    const auto front = platform::workspace::Workspace::shared().frontmostApplication();
    if (!front || !front->bundleIdentifier() || *front->bundleIdentifier() == "com.apple.finder" ||
        *front->bundleIdentifier() == "com.apple.loginwindow")
        return {AXSelectionOutcome::excluded, std::nullopt};
    return {AXSelectionOutcome::focusHidden, std::nullopt};
}

void AccessibilityManager::readSelection(const std::string& bundle, SelectionCompletion completion) {
    auto& pasteboard = pb::Pasteboard::general();
    const PasteboardSnapshot snapshot = snapshotPasteboard();
    const auto changeCount = pasteboard.changeCount();

    // The user's own copy, in effect: these keys carry no marker.
    const auto source = makeEventSource(false);
    const auto chord = source ? makeKeyPair(source, vkey::c, events::kEventFlagMaskCommand) : std::nullopt;
    if (!chord) {
        core::appLog("ERROR", "readSelection: failed to synthesize \u2318C for " + bundle);
        return completion(std::nullopt);
    }
    postKeyPair(*chord, ev::EventTapLocation::hid);
    core::appLog("INFO", "readSelection: dispatched \u2318C to " + bundle);

    platform::foundation::mainLoop().asyncAfter(kCopyWait, [bundle, snapshot, changeCount,
                                                            completion = std::move(completion)] {
        auto& pasteboard = pb::Pasteboard::general();
        if (pasteboard.changeCount() == changeCount) {
            core::appLog("DEBUG", "readSelection: pasteboard unchanged for " + bundle + "; no selection");
            restorePasteboard(snapshot);
            return completion(std::nullopt);
        }
        const auto copied = pasteboard.stringForType(pb::kPasteboardTypeString);
        if (copied && !isBlank(*copied)) {
            const UIElement element = systemWideFocus().value_or(ax::createSystemWide());
            restorePasteboard(snapshot);
            return completion(SelectedText{*copied, element});
        }
        core::appLog("DEBUG", "readSelection: pasteboard had no usable string for " + bundle);
        restorePasteboard(snapshot);
        completion(std::nullopt);
    });
}

}  // namespace quor::accessibility
