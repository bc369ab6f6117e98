#pragma once
// Finding the element that holds a conversation in another application's
// window: the first web area, and the breadth-first searches by role,
// description or identifier the conversation readers start from. Each search
// reads only the attributes its test needs, and each is bounded by the
// number of elements it takes off its queue, so a huge or cyclic tree ends
// the search instead of stalling it. Any thread; never logs or throws.

#include "platform/ax/accessibility.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quor::context {

using platform::ax::UIElement;

// findConversationWebArea: queue entries it may take, and the depth at which
// an entry is dropped unexamined.
inline constexpr int kWebAreaSearchBudget = 600;
inline constexpr int kWebAreaSearchDepthLimit = 15;
// The breadth-first searches below: elements they may take off the queue.
inline constexpr int kElementSearchBudget = 8000;

// The first element whose AXRole is "AXWebArea", breadth-first from the
// window, below depth 15, each element examined once.
std::optional<UIElement> findConversationWebArea(const UIElement& window);

// The first element, breadth-first from the root, whose AXDescription
// starts with "Conversation with ".
std::optional<UIElement> findSlackConversation(const UIElement& window);
// The user's own name from the pop-up button titled "User: <name>", trimmed
// of spaces and tabs (line breaks stay); "" when there is none.
std::string slackSelfName(const UIElement& window);
// The first AXGroup described "Message List".
std::optional<UIElement> findTeamsMessageList(const UIElement& window);
// The first AXWebArea described "Reading Pane".
std::optional<UIElement> findOutlookReadingPane(const UIElement& window);
// The first element whose AXIdentifier equals the identifier.
std::optional<UIElement> findElementWithIdentifier(const UIElement& root, std::string_view identifier);

// The description of the element identified "ConversationTitle", trimmed of
// white space and line breaks; none when there is no such element or nothing
// is left.
std::optional<std::string> iMessageConversationTitle(const UIElement& window);

}  // namespace quor::context
