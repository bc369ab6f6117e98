// Finding the compose field when the focus gives nothing usable: a bounded
// walk of the frontmost window's tree that collects the text inputs and
// prefers one with a selection range, then the one lowest on the screen. The
// element found is cached per application process, so repeated anchor
// requests in one compose field skip the walk.

#include "accessibility/accessibility_manager.hpp"

#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "engines/replace_path.hpp"

#include <algorithm>
#include <limits>
#include <map>

namespace quor::accessibility {
namespace ax = platform::ax;
using core::boolWord;

namespace {

// Upper bound on nodes popped in one walk, counting repeats and over-deep nodes, so the cost stays
// bounded.
constexpr int kNodeCap = 4000;
// Nodes deeper than this are popped and counted but neither inspected nor expanded.
constexpr int kDepthCap = 50;
// How many of the most frequent roles go into the stats line after a failed walk.
constexpr std::size_t kRolesListed = 5;

}  // namespace

// Tries the focused window, then the main window, then the first entry of the windows list; none
// if all three fail.
std::optional<UIElement> AccessibilityManager::pickWindow(const UIElement& application) {
    if (auto w = axElementAttribute(application, ax::kAXFocusedWindowAttribute)) return w;
    if (auto w = axElementAttribute(application, ax::kAXMainWindowAttribute)) return w;
    std::optional<ax::Value> v;
    if (ax::copyAttributeValue(application, ax::kAXWindowsAttribute, v) == ax::Error::success && v) {
        if (auto list = v->asElements(); list && !list->empty()) return list->front();
    }
    return std::nullopt;
}

// Missing role reads as "?", missing subrole or identifier as "-", so the log line always has all
// three fields.
std::string AccessibilityManager::describeElement(const UIElement& element) {
    return "role=" + axStringAttribute(element, ax::kAXRoleAttribute).value_or("?") +
           ",subrole=" + axStringAttribute(element, ax::kAXSubroleAttribute).value_or("-") +
           ",id=" + axStringAttribute(element, ax::kAXIdentifierAttribute).value_or("-");
}

// Gives up at once with no frontmost application, a process identifier below 1, or when the
// frontmost application is this one. A cached element is reused only for the same bundle and
// process, and only after its role still reads and it still passes isTextInput. Otherwise the
// window is walked again. The anchor prefers the caret point and falls back to the field's frame.
// The paired string names which decision was made.
std::optional<std::pair<AccessibilityManager::PillAnchor, std::string>> AccessibilityManager::scanForComposer(
    const std::string& bundle) {
    const auto front = platform::workspace::Workspace::shared().frontmostApplication();
    if (!front || front->processIdentifier() < 1 || front->bundleIdentifier() == ownBundleIdentifier())
        return std::nullopt;
    const ProcessID pid = front->processIdentifier();

    std::optional<UIElement> element;
    std::string cacheState = "miss";
    if (scanComposerCache && scanComposerCache->bundle == bundle && scanComposerCache->pid == pid) {
        const UIElement cached = scanComposerCache->element;
        std::optional<ax::Value> role;
        if (ax::copyAttributeValue(cached, ax::kAXRoleAttribute, role) == ax::Error::success && role &&
            isTextInput(cached)) {
            element = cached;
            cacheState = "hit";
        }
    }
    if (!element) {
        element = walkForComposer(pid, bundle);
        if (!element) {
            // A failed walk drops the entry, so no element from an earlier compose field is
            // offered again.
            scanComposerCache.reset();
            core::appLog("DEBUG", "anchor_resolve: step=scan app=" + bundle +
                                     " scan_cache=miss scan_element=none reject_reason=no_composer_found");
            return std::nullopt;
        }
        // Only a freshly walked element is stored; a cache hit keeps the existing entry.
        scanComposerCache = ScanComposerCacheEntry{bundle, pid, *element};
    }
    const std::string head = "anchor_resolve: step=scan app=" + bundle + " scan_cache=" + cacheState +
                             " scan_element=" + describeElement(*element);
    if (const auto point = resolveCaretAnchor(*element, bundle)) {
        core::appLog("INFO", head + " decision=scan_caret point=" + formatPoint(*point));
        return std::pair{PillAnchor::caret(*point), std::string("scan_caret")};
    }
    if (const auto rect = resolveFieldAnchor(*element, bundle)) {
        core::appLog("INFO", head + " decision=scan_frame rect=" + formatRect(*rect));
        return std::pair{PillAnchor::fieldFrame(*rect), std::string("scan_frame")};
    }
    core::appLog("DEBUG", head + " reject_reason=composer_no_caret_or_frame");
    return std::nullopt;
}

// Depth-first walk from the chosen window using an explicit stack, so the last child pushed is
// examined first. Text inputs are ranked two ways: among those with a selected text range, and
// among all. In both rankings the greater bottom edge wins. Ties keep the one found first because
// the comparison is strict.
std::optional<UIElement> AccessibilityManager::walkForComposer(ProcessID pid, const std::string& bundle) {
    const auto window = pickWindow(ax::createApplication(pid));
    if (!window) {
        core::appLog("DEBUG", "anchor_resolve: step=scan app=" + bundle + " reject_reason=no_window");
        return std::nullopt;
    }
    struct Best {
        UIElement element;
        double bottom;
    };
    std::vector<std::pair<UIElement, int>> stack{{*window, 0}};
    std::unordered_set<UIElement> visited;
    int counted = 0;
    int maxDepth = 0;
    bool depthHit = false;
    std::map<std::string, int> roles;
    int textInputs = 0;
    std::optional<Best> bestWithRange;
    std::optional<Best> bestAny;

    while (!stack.empty()) {
        // The cap is checked before popping, so at most kNodeCap nodes are taken; work left on the
        // stack at that point is what the stats report as a node cap.
        if (counted >= kNodeCap) break;
        const auto [element, depth] = stack.back();
        stack.pop_back();
        ++counted;
        // Children of a node at depth 50 are pushed at depth 51 and dropped here, which marks the
        // walk as having hit the depth cap.
        if (depth > kDepthCap) {
            depthHit = true;
            continue;
        }
        // An element reachable by more than one path is inspected only once, though each pop still
        // counts toward the node cap.
        if (!visited.insert(element).second) continue;
        maxDepth = std::max(maxDepth, depth);
        ++roles[axStringAttribute(element, ax::kAXRoleAttribute).value_or("?")];
        if (isTextInput(element)) {
            ++textInputs;
            const auto frame = axFrame(element);
            // A frame that is no number counts as unreadable: it must not
            // block every later input from comparing greater.
            const double bottom = frame && frame->isFinite() ? frame->origin.y + frame->size.height
                                                             : std::numeric_limits<double>::lowest();
            if (hasSelectedTextRange(element) && (!bestWithRange || bottom > bestWithRange->bottom))
                bestWithRange = Best{element, bottom};
            if (!bestAny || bottom > bestAny->bottom) bestAny = Best{element, bottom};
        }
        for (const auto& child : axChildren(element)) stack.emplace_back(child, depth + 1);
    }

    // A field with a selection range beats any field without one, even one lower on the screen.
    const std::optional<Best>& chosen = bestWithRange ? bestWithRange : bestAny;
    core::appLog("DEBUG", "anchor_resolve: step=scan app=" + bundle + " walk_nodes=" + std::to_string(counted) +
                             " with_caret=" + boolWord(bestWithRange.has_value()) +
                             " any_field=" + boolWord(bestAny.has_value()) + " picked=" + (chosen ? "yes" : "no"));
    if (chosen) return chosen->element;

    // "node" is reported only when the cap stopped the walk with work left, "depth" when any node
    // was skipped for depth, and "none" otherwise.
    const std::string cap = counted >= kNodeCap && !stack.empty() ? "node" : depthHit ? "depth" : "none";
    std::vector<std::pair<std::string, int>> sorted(roles.begin(), roles.end());
    // Sorted by count, highest first; the stable sort keeps the map's alphabetical order among
    // equal counts. Example: {AXButton:3, AXGroup:7, AXRow:3} lists as
    // "AXGroup:7,AXButton:3,AXRow:3".
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string rolesText;
    for (std::size_t i = 0; i < sorted.size() && i < kRolesListed; ++i) {
        if (i > 0) rolesText += ",";
        rolesText += sorted[i].first + ":" + std::to_string(sorted[i].second);
    }
    core::appLog("INFO", "scan_walk_stats: bundle=" + bundle + " nodes_visited=" + std::to_string(counted) +
                            " max_depth=" + std::to_string(maxDepth) + " cap_hit=" + cap + " roles_seen=" + rolesText +
                            " text_inputs_found=" + std::to_string(textInputs));
    return std::nullopt;
}

// Enables accessibility for the frontmost application before reading focus. An element counts if
// it is a text input or merely exposes a selected text range.
bool AccessibilityManager::hasFocusedTextInput() {
    const auto front = platform::workspace::Workspace::shared().frontmostApplication();
    if (front && front->bundleIdentifier()) ensureAXEnabled(*front->bundleIdentifier());
    const auto focused = axElementAttribute(ax::createSystemWide(), ax::kAXFocusedUIElementAttribute);
    if (!focused) return false;
    return isTextInput(*focused) || hasSelectedTextRange(*focused);
}

// Checked in order: a caret or field-frame anchor is enough on its own. Otherwise a focused text
// input is enough. Otherwise only scan-eligible bundles can pass. For those, a missing or
// click-origin anchor passes without scanning, and any other anchor needs a successful scan.
bool AccessibilityManager::hasTextFieldAtAnchor(const std::optional<PillAnchor>& anchor,
                                                const std::optional<std::string>& bundle) {
    using Kind = PillAnchor::Kind;
    if (anchor && (anchor->kind == Kind::caret || anchor->kind == Kind::caretCentered ||
                   anchor->kind == Kind::fieldFrame || anchor->kind == Kind::fieldFrameInsideTop))
        return true;
    if (hasFocusedTextInput()) return true;
    if (!bundle || !engines::scanEligibleBundles().contains(*bundle)) return false;
    if (!anchor || anchor->kind == Kind::clickOrigin) return true;
    return scanForComposer(*bundle).has_value();
}

}  // namespace quor::accessibility
