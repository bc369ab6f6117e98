// The small readers of the field the user is typing in, for the ambient
// typing monitor and the checks around a replacement: the value, the value
// with what follows the caret, the text before the caret, the chat input of
// the Claude Code panel in Visual Studio Code, and Outlook's compose body.
// None of them reads a password field.

#include "accessibility/accessibility_manager.hpp"

#include "core/logger.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/regex.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <cmath>
#include <deque>

namespace quor::accessibility {
namespace ax = platform::ax;
namespace text = platform::foundation::text;

namespace {

constexpr std::int64_t kUnitsAfterCaret = 151;
// The focused element counts as the first one examined, so the climb checks it plus at most 11
// ancestors.
constexpr int kAncestorsExamined = 12;
// Upper bound on elements taken from the Outlook breadth-first queue before giving up with
// whatever was found.
constexpr int kOutlookSearchCap = 2500;
// A compose body lookup taking longer than this many milliseconds is logged.
constexpr std::int64_t kSlowResolveMs = 30;
constexpr std::string_view kOutlookBundle = "com.microsoft.Outlook";
constexpr std::string_view kOutlookBodyID = "ms-outlook-mac-text-editor";

// The text before the first `end` UTF-16 units, trailing white space removed;
// none when nothing is left.
std::optional<std::string> headBefore(const std::string& value, std::int64_t end) {
    auto head = text::removingTrailingWhitespace(text::substringUTF16(value, {0, static_cast<std::size_t>(end)}));
    if (head.empty()) return std::nullopt;
    return head;
}

}  // namespace

// An empty value is reported the same as no value.
std::optional<std::string> AccessibilityManager::focusedNonEmptyValue() const {
    auto value = focusedValue();
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// Pairs the value with the UTF-16 units after the selection's end. Example: a 20-unit value with a
// range ending at 15 gives 5. There is -1 when no range is readable, and 0 when the end lies
// outside the value.
std::optional<std::pair<std::string, std::int64_t>> AccessibilityManager::focusedValueWithTrailingCount() const {
    const auto element = focusedElement();
    if (!element || isSecureTextField(*element)) return std::nullopt;
    auto value = axTextAttribute(*element, ax::kAXValueAttribute);
    if (!value || value->empty()) return std::nullopt;
    const auto range = axSelectedTextRange(*element);
    if (!range) return std::pair{std::move(*value), std::int64_t{-1}};
    const auto length = static_cast<std::int64_t>(text::utf16Length(*value));
    const std::int64_t end = range->end();
    const std::int64_t trailing = end < 0 || end > length ? 0 : length - end;
    return std::pair{std::move(*value), trailing};
}

std::optional<std::string> AccessibilityManager::focusedTextBeforeCaret() const {
    const auto element = focusedElement();
    if (!element || isSecureTextField(*element)) return std::nullopt;
    const auto value = axTextAttribute(*element, ax::kAXValueAttribute);
    if (!value || value->empty()) return std::nullopt;
    const auto range = axSelectedTextRange(*element);
    if (!range) return std::nullopt;
    const std::int64_t end = range->end();
    const auto length = static_cast<std::int64_t>(text::utf16Length(*value));
    if (end < 1 || length < end || length - end < kUnitsAfterCaret) return std::nullopt;
    return headBefore(*value, end);
}

// Reads the focused element straight from the system-wide element. Unlike the other readers, it
// can return an empty value.
std::optional<std::string> AccessibilityManager::readFocusedValueAfter() const {
    const auto focus = axElementAttribute(ax::createSystemWide(), ax::kAXFocusedUIElementAttribute);
    if (!focus || isSecureTextField(*focus)) return std::nullopt;
    return axTextAttribute(*focus, ax::kAXValueAttribute);
}

// Any read failure or non-array value yields an empty list; non-string entries are skipped.
std::vector<std::string> AccessibilityManager::domClassList(const UIElement& element, std::string_view attribute) {
    std::optional<ax::Value> v;
    if (ax::copyAttributeValue(element, attribute, v) != ax::Error::success || !v) return {};
    const auto* array = v->asArray();
    if (!array) return {};
    std::vector<std::string> out;
    for (const auto& entry : *array) {
        if (const auto* s = entry.asString()) out.push_back(*s);
    }
    return out;
}

// Enabled unless the user default has been set; a stored value, true or false, wins.
bool AccessibilityManager::outlookAmbientEnabled() {
    auto& defaults = platform::foundation::UserDefaults::standard();
    if (defaults.objectForKey("outlookAmbientEnabled")) return defaults.boolForKey("outlookAmbientEnabled");
    return true;
}

// The focused element must be an AXTextArea described as "Message input" or carrying a class
// starting with "messageInput". Then the element and its ancestors are climbed looking for the
// "active-frame" element described as "Claude Code". Running out of parents or hitting the
// ancestor limit gives false.
bool AccessibilityManager::isVSCodeClaudeCodeInput() {
    const auto front = platform::workspace::Workspace::shared().frontmostApplication();
    if (front && front->bundleIdentifier()) ensureAXEnabled(*front->bundleIdentifier());
    const auto element = focusedElement();
    if (!element) return false;
    if (axStringAttribute(*element, ax::kAXRoleAttribute) != "AXTextArea") return false;
    bool isInput = axStringAttribute(*element, ax::kAXDescriptionAttribute) == "Message input";
    if (!isInput) {
        for (const auto& c : domClassList(*element, ax::kAXDOMClassListAttribute)) {
            if (c.starts_with("messageInput")) {
                isInput = true;
                break;
            }
        }
    }
    if (!isInput) return false;
    UIElement current = *element;
    for (int examined = 1;; ++examined) {
        if (axStringAttribute(current, ax::kAXDOMIdentifierAttribute) == "active-frame" &&
            axStringAttribute(current, ax::kAXDescriptionAttribute) == "Claude Code")
            return true;
        if (examined >= kAncestorsExamined) return false;
        const auto parent = axElementAttribute(current, ax::kAXParentAttribute);
        if (!parent) return false;
        current = *parent;
    }
}

// Tries three sources in turn: the focused element if it has the body identifier, then the cached
// element if it still has that identifier and the AXTextArea role, then a breadth-first walk of
// the focused window. Leaving Outlook clears the cache. Only an element with the body identifier
// is cached. The fallback first text area is returned uncached, so the next call walks again.
std::optional<UIElement> AccessibilityManager::resolveOutlookComposeBody() {
    const auto front = platform::workspace::Workspace::shared().frontmostApplication();
    if (!front || front->bundleIdentifier() != kOutlookBundle || front->processIdentifier() < 1) {
        cachedOutlookComposeBody.reset();
        return std::nullopt;
    }
    if (const auto focus = focusedElement();
        focus && axStringAttribute(*focus, ax::kAXDOMIdentifierAttribute) == kOutlookBodyID) {
        cachedOutlookComposeBody = focus;
        return focus;
    }
    if (cachedOutlookComposeBody &&
        axStringAttribute(*cachedOutlookComposeBody, ax::kAXDOMIdentifierAttribute) == kOutlookBodyID &&
        axStringAttribute(*cachedOutlookComposeBody, ax::kAXRoleAttribute) == "AXTextArea")
        return cachedOutlookComposeBody;

    cachedOutlookComposeBody.reset();
    const UIElement app = ax::createApplication(front->processIdentifier());
    // The manual accessibility attribute is set on the application before its window tree is read.
    ax::setAttributeValue(app, ax::kAXManualAccessibilityAttribute, ax::Value::boolean(true));
    const auto window = axElementAttribute(app, ax::kAXFocusedWindowAttribute);
    if (!window) return std::nullopt;

    std::deque<std::pair<UIElement, bool>> queue{{*window, false}};
    std::optional<UIElement> firstTextArea;
    int dequeued = 0;
    while (!queue.empty() && dequeued < kOutlookSearchCap) {
        // The reading-pane flag is inherited by every descendant, so text areas inside the
        // "Reading Pane" web area are never chosen, even as the fallback.
        auto [element, inReadingPane] = queue.front();
        queue.pop_front();
        ++dequeued;
        const std::string role = axStringAttribute(element, ax::kAXRoleAttribute).value_or("");
        if (role == "AXWebArea" && axStringAttribute(element, ax::kAXDescriptionAttribute) == "Reading Pane")
            inReadingPane = true;
        if (role == "AXTextArea" && !inReadingPane) {
            if (axStringAttribute(element, ax::kAXDOMIdentifierAttribute) == kOutlookBodyID) {
                cachedOutlookComposeBody = element;
                return element;
            }
            if (!firstTextArea) firstTextArea = element;
        }
        for (const auto& child : axChildren(element)) queue.emplace_back(child, inReadingPane);
    }
    return firstTextArea;
}

// Returns the text before the caret in the compose body, trailing white space trimmed, using the
// selection's start rather than its end. Example: body "Dear Ann, thanks" with the caret at
// location 9 gives "Dear Ann,". Turned off through the user default, it reads nothing.
std::optional<std::string> AccessibilityManager::readOutlookComposeBody() {
    if (!outlookAmbientEnabled()) return std::nullopt;
    const double started = platform::foundation::systemUptime();
    const auto body = resolveOutlookComposeBody();
    if (!body) return std::nullopt;
    const auto ms = static_cast<std::int64_t>((platform::foundation::systemUptime() - started) * 1000);
    if (ms > kSlowResolveMs)
        core::appLog("INFO", "outlook_read: compose_body_resolve_ms=" + std::to_string(ms) + " (slow \u2014 BFS path)");
    // The compose body is a plain text area; a password field is never read.
    if (isSecureTextField(*body)) return std::nullopt;
    const auto value = axStringAttribute(*body, ax::kAXValueAttribute);
    if (!value || value->empty()) return std::nullopt;
    const auto range = axSelectedTextRange(*body);
    if (!range) return std::nullopt;
    const auto length = static_cast<std::int64_t>(text::utf16Length(*value));
    // A caret at location 0 has nothing before it, and one beyond the value's length cannot be
    // cut, so both give none.
    if (range->location < 1 || range->location > length) return std::nullopt;
    return headBefore(*value, range->location);
}

}  // namespace quor::accessibility
