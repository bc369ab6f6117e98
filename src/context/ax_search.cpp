/*
 * Searches another application's accessibility tree, breadth-first, for the element a conversation
 * reader starts from. Most finders share breadthFirstFind, passing a test for each element, under
 * the larger element budget. findConversationWebArea runs its own search with a visited set, a
 * depth limit and the smaller budget. Attribute reads go through textOf, which turns a missing
 * string attribute into empty text, so the tests compare against text instead of handling absence.
 */
#include "context/ax_search.hpp"

#include "accessibility/accessibility_manager.hpp"
#include "context/ax_snapshot.hpp"
#include "platform/foundation/text.hpp"

#include <deque>
#include <functional>
#include <utility>

namespace quor::context {
namespace ax = platform::ax;
namespace text = platform::foundation::text;
using accessibility::axChildren;
using accessibility::axStringAttribute;

namespace {

// The breadth-first search shared by the finders: no depth limit and no
// visited set, bounded by the elements taken off the queue. The queue never
// holds more than the budget has left to take, so an element that lists
// itself among thousands of children cannot make it grow without end.
std::optional<UIElement> breadthFirstFind(const UIElement& root, const std::function<bool(const UIElement&)>& test) {
    // The root counts against the budget like any other element.
    std::deque<UIElement> queue{root};
    std::size_t taken = 0;
    while (!queue.empty() && taken < static_cast<std::size_t>(kElementSearchBudget)) {
        const UIElement element = queue.front();
        queue.pop_front();
        ++taken;
        if (test(element)) return element;
        for (const auto& child : axChildren(element)) {
            // Children beyond what the budget has left are dropped. For example, with 7990
            // elements taken and 9 queued, only one more child is queued.
            if (taken + queue.size() >= static_cast<std::size_t>(kElementSearchBudget)) break;
            queue.push_back(child);
        }
    }
    return std::nullopt;
}

std::string textOf(const UIElement& element, std::string_view attribute) {
    return axStringAttribute(element, attribute).value_or("");
}

}  // namespace

std::optional<UIElement> findConversationWebArea(const UIElement& window) {
    // Each entry carries its depth, with the window at zero.
    std::deque<std::pair<UIElement, int>> queue{{window, 0}};
    AXVisitedSet visited;
    std::size_t taken = 0;
    const auto budget = static_cast<std::size_t>(kWebAreaSearchBudget);
    while (!queue.empty() && taken < budget) {
        const auto [element, depth] = queue.front();
        queue.pop_front();
        ++taken;
        // An entry at depth 15 or more is dropped before its role is read, yet it has still used
        // up budget.
        if (depth >= kWebAreaSearchDepthLimit) continue;
        // An element already seen, as compared through AXKey, is skipped after being counted, so a
        // cycle cannot repeat its elements.
        if (!visited.insert(AXKey{element}).second) continue;
        if (textOf(element, ax::kAXRoleAttribute) == "AXWebArea") return element;
        for (const auto& child : axChildren(element)) {
            if (taken + queue.size() >= budget) break;
            queue.emplace_back(child, depth + 1);
        }
    }
    return std::nullopt;
}

std::optional<UIElement> findSlackConversation(const UIElement& window) {
    return breadthFirstFind(window, [](const UIElement& e) {
        // Matches on the start of the description only, case-sensitive.
        return textOf(e, ax::kAXDescriptionAttribute).starts_with("Conversation with ");
    });
}

std::string slackSelfName(const UIElement& window) {
    constexpr std::string_view kPrefix = "User: ";
    std::string title;
    const auto found = breadthFirstFind(window, [&](const UIElement& e) {
        if (textOf(e, ax::kAXRoleAttribute) != "AXPopUpButton") return false;
        // title holds the title of the last button tested, so after a match it is the matching one
        // and the prefix can be cut from it.
        title = textOf(e, ax::kAXTitleAttribute);
        return title.starts_with(kPrefix);
    });
    // When no matching button is found within the budget, the result is empty text.
    if (!found) return "";
    // For example, "User:  name " gives "name".
    return text::trimming(title.substr(kPrefix.size()), text::CharacterSet::whitespaces());
}

std::optional<UIElement> findTeamsMessageList(const UIElement& window) {
    return breadthFirstFind(window, [](const UIElement& e) {
        return textOf(e, ax::kAXRoleAttribute) == "AXGroup" && textOf(e, ax::kAXDescriptionAttribute) == "Message List";
    });
}

std::optional<UIElement> findOutlookReadingPane(const UIElement& window) {
    return breadthFirstFind(window, [](const UIElement& e) {
        return textOf(e, ax::kAXRoleAttribute) == "AXWebArea" && textOf(e, ax::kAXDescriptionAttribute) == "Reading Pane";
    });
}

std::optional<UIElement> findElementWithIdentifier(const UIElement& root, std::string_view identifier) {
    return breadthFirstFind(root, [&](const UIElement& e) { return textOf(e, ax::kAXIdentifierAttribute) == identifier; });
}

std::optional<std::string> iMessageConversationTitle(const UIElement& window) {
    const auto element = findElementWithIdentifier(window, "ConversationTitle");
    if (!element) return std::nullopt;
    // A description made only of white space counts as no title.
    auto title = text::trimming(textOf(*element, ax::kAXDescriptionAttribute), text::CharacterSet::whitespacesAndNewlines());
    if (title.empty()) return std::nullopt;
    return title;
}

}  // namespace quor::context
