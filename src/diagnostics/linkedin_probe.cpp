/*
 * Decides whether an application's focused or main window shows the LinkedIn messaging page and,
 * on a match, logs its accessibility tree. detectLinkedInMessaging sets the manual-accessibility
 * attribute, then matches the window title and the address that webAreaURL finds breadth-first.
 * Only a match leads to dumpLinkedInTree. That function walks the window depth-first, logs each
 * editable or text-bearing node with a tag, and ends with statistics on roles and bubbles. Every
 * line goes to the application log at INFO level.
 */
#include "diagnostics/linkedin_probe.hpp"

#include "accessibility/accessibility_manager.hpp"
#include "core/logger.hpp"
#include "platform/ax/accessibility.hpp"
#include "platform/foundation/text.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <vector>

namespace quor::diagnostics {
namespace ax = platform::ax;
namespace text = platform::foundation::text;
using accessibility::axBoolAttribute;
using accessibility::axChildren;
using accessibility::axStringAttribute;
using accessibility::wholeNumber;

namespace {
// The part of an address that means LinkedIn messaging.
constexpr std::string_view kMessagingAddress = "linkedin.com/messaging";
// How many characters the log shows of an address, a title, a node's text and a bubble.
constexpr std::size_t kShownAddressChars = 120;
constexpr std::size_t kShownTitleChars = 80;
constexpr std::size_t kShownNodeChars = 60;
constexpr std::size_t kShownBubbleChars = 40;
// Roles in the statistics line, and bubbles at each end of the bubble line.
constexpr std::size_t kListedRoles = 8;
constexpr std::size_t kBubblesShown = 3;

void log(const std::string& message) { core::appLog("INFO", message); }

// Line breaks become blanks; a longer text is cut and ends in "…".
std::string shown(std::string_view value, std::size_t characters) {
    // Each "\n" and each "\r" becomes one blank, so "\r\n" turns into two blanks.
    std::string flat = text::replacingOccurrences(text::replacingOccurrences(value, "\n", " "), "\r", " ");
    if (text::characterCount(flat) <= characters) return flat;
    // With a limit of 40, a 45-character text keeps its first 40 characters plus "…", 41 in all.
    return text::prefix(flat, characters) + "…";
}

// AXValue, else AXTitle, else empty; trimmed.
std::string elementText(const ax::UIElement& element) {
    auto value = axStringAttribute(element, "AXValue");
    // An AXValue that is present but empty falls through to AXTitle, just as a missing one does.
    if (!value || value->empty()) value = axStringAttribute(element, "AXTitle");
    return text::trimmed(value.value_or(""));
}

std::string joinedBubbles(const std::vector<std::string>& bubbles) {
    std::string out;
    for (const auto& b : bubbles) {
        if (!out.empty()) out += " | ";
        // For example, bubbles "hi" and "ok" are joined as "'hi' | 'ok'".
        out += "'" + shown(b, kShownBubbleChars) + "'";
    }
    return out;
}
}  // namespace

std::string LinkedInProbe::frameText(const std::optional<context::AXFrame>& frame) {
    if (!frame) return "<none>";
    return "{x=" + wholeNumber(frame->x) + ",y=" + wholeNumber(frame->y) + ",w=" + wholeNumber(frame->width) +
           ",h=" + wholeNumber(frame->height) + "}";
}

bool LinkedInProbe::detectLinkedInMessaging(const platform::workspace::RunningApplicationRef& app) {
    if (!app) return false;
    const auto application = ax::createApplication(app->processIdentifier());
    ax::setAttributeValue(application, "AXManualAccessibility", ax::Value::boolean(true));
    const auto window = context::focusedOrMainWindow(application);
    if (!window) {
        log("linkedin_detect: url=<none> title=<no_focused_window> matched=false");
        return false;
    }
    const std::string title = axStringAttribute(*window, "AXTitle").value_or("");
    const auto [url, document] = webAreaURL(*window);
    const std::string address = url ? *url : document.value_or("");
    const bool urlMatch = text::containsIgnoringCase(address, kMessagingAddress);
    // The title must contain both words, in any case and anywhere, so "Messaging | LinkedIn"
    // matches.
    const bool titleMatch = text::containsIgnoringCase(title, "LinkedIn") && text::containsIgnoringCase(title, "Messaging");
    const bool matched = urlMatch || titleMatch;
    const std::string shownAddress = url ? *url : document.value_or("<none>");
    log("linkedin_detect: url='" + shown(shownAddress, kShownAddressChars) + "' title='" +
        shown(title, kShownTitleChars) + "' url_match=" + (urlMatch ? "true" : "false") +
        " title_match=" + (titleMatch ? "true" : "false") + " matched=" + (matched ? "true" : "false"));
    if (!matched) return false;
    dumpLinkedInTree(application, *window);
    return true;
}

std::pair<std::optional<std::string>, std::optional<std::string>> LinkedInProbe::webAreaURL(
    const ax::UIElement& window) {
    std::deque<std::pair<ax::UIElement, int>> queue{{window, 0}};
    context::AXVisitedSet visited;
    int taken = 0;
    // Breadth-first, so the shallowest web area with an address wins. Every popped entry, skipped
    // ones included, counts against kWebAreaSearchLimit.
    while (!queue.empty() && taken < kWebAreaSearchLimit) {
        auto [element, depth] = queue.front();
        queue.pop_front();
        ++taken;
        // Unlike the depth-first walks, this skips an entry whose depth equals the limit.
        if (depth >= kWebAreaMaxDepth || !visited.insert({element}).second) continue;
        if (axStringAttribute(element, "AXRole") == "AXWebArea") {
            auto url = context::axURLString(element, "AXURL");
            auto document = axStringAttribute(element, "AXDocument");
            // A web area with neither an address nor a document does not end the search; its
            // children are still queued.
            if (url || document) return {url, document};
        }
        for (const auto& child : axChildren(element)) queue.emplace_back(child, depth + 1);
    }
    return {std::nullopt, std::nullopt};
}

void LinkedInProbe::dumpLinkedInTree(const ax::UIElement& application, const ax::UIElement& window) {
    std::optional<ax::Value> focusedValue;
    std::optional<ax::UIElement> focused;
    // The focused element is read from the application, independently of the window being dumped.
    if (ax::copyAttributeValue(application, "AXFocusedUIElement", focusedValue) == ax::Error::success && focusedValue) {
        focused = focusedValue->asElement();
    }
    if (focused) {
        log("linkedin_probe: focused role=" + axStringAttribute(*focused, "AXRole").value_or("?") +
            " subrole=" + axStringAttribute(*focused, "AXSubrole").value_or("-") +
            " frame=" + frameText(context::readAXFrame(*focused)));
    } else {
        log("linkedin_probe: focused role=<none> subrole=- frame=<none>");
    }
    const auto windowFrame = context::readAXFrame(window);
    // Without a window frame, the recipient band is measured from y=0.
    const double top = windowFrame ? windowFrame->y : 0;

    std::vector<std::pair<ax::UIElement, int>> stack{{window, 0}};
    context::AXVisitedSet visited;
    std::map<std::string, int> roleCounts;
    int nodes = 0, staticTexts = 0, textAreas = 0;
    std::vector<std::string> bubbles;
    while (!stack.empty()) {
        // Every pop counts here, duplicates and too-deep entries included, so the reported nodes
        // figure can exceed the number of distinct elements.
        if (nodes == kTreeWalkLimit) break;
        auto [element, depth] = stack.back();
        stack.pop_back();
        ++nodes;
        // The stack pops the last pushed child first, so siblings are visited last-to-first and
        // bubbles are collected in that order.
        if (depth > kTreeMaxDepth || !visited.insert({element}).second) continue;
        const std::string role = axStringAttribute(element, "AXRole").value_or("?");
        ++roleCounts[role];
        // An unreadable AXEditable counts as not editable.
        const bool editable =
            role == "AXTextArea" || role == "AXTextField" || axBoolAttribute(element, "AXEditable") == true;
        const bool isStatic = role == "AXStaticText";
        if (editable) ++textAreas;
        if (isStatic) ++staticTexts;
        const std::string value = elementText(element);
        const std::size_t length = text::characterCount(value);
        const bool bubble = isStatic && length >= kBubbleMinChars;
        if (bubble) bubbles.push_back(value);
        // Nodes that are not editable and have no text are counted but not logged.
        if (editable || !value.empty()) {
            const auto frame = context::readAXFrame(element);
            // Tags are tried in order: compose, then thread_msg, then recipient_candidate. A
            // recipient candidate is a non-bubble static text whose top lies within kRecipientBand
            // of the window top; anything else is tagged text.
            const char* tag = editable ? "compose"
                              : bubble ? "thread_msg"
                              : (isStatic && frame && frame->y - top <= kRecipientBand) ? "recipient_candidate"
                                                                                         : "text";
            log(std::string("linkedin_probe: node tag=") + tag + " role=" + role + " val_len=" +
                std::to_string(length) + " val='" + shown(value, kShownNodeChars) + "' frame=" + frameText(frame));
        }
        for (const auto& child : axChildren(element)) stack.emplace_back(child, depth + 1);
    }

    std::vector<std::pair<std::string, int>> roles(roleCounts.begin(), roleCounts.end());
    // Highest count first. stable_sort keeps the map's alphabetical order among equal counts.
    std::stable_sort(roles.begin(), roles.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string roleList;
    for (std::size_t i = 0; i < roles.size() && i < kListedRoles; ++i) {
        if (i > 0) roleList += ",";
        roleList += roles[i].first + ":" + std::to_string(roles[i].second);
    }
    const int bubbleCount = static_cast<int>(bubbles.size());
    log("linkedin_probe_stats: nodes=" + std::to_string(nodes) + " static_text=" + std::to_string(staticTexts) +
        " textareas=" + std::to_string(textAreas) + " bubbles=" + std::to_string(bubbleCount) +
        " thread_readable=" + (bubbleCount >= 2 ? "true" : "false") + " roles=[" + roleList + "]");
    // With three or fewer bubbles, head and tail are the same list. Otherwise they may overlap:
    // bubbles a,b,c,d give head a,b,c and tail b,c,d.
    const std::vector<std::string> head(bubbles.begin(), bubbles.begin() + std::min(bubbles.size(), kBubblesShown));
    const std::vector<std::string> tail(bubbles.end() - std::min(bubbles.size(), kBubblesShown), bubbles.end());
    log("linkedin_probe_stats: bubble_head=[" + joinedBubbles(head) + "] bubble_tail=[" + joinedBubbles(tail) + "]");
}

}  // namespace quor::diagnostics
