#pragma once
// The Slack reader. Slack draws a conversation as a long flat run of
// elements in which one message is a sender label (an element titled
// "Name: ..."), a timestamp link ("Today at 10:15 AM") and static-text
// pieces. The parser walks the flattened snapshot once: each timestamp link
// opens a message, the pieces after it are gathered, and the next link (or
// the end) stores it as the user's when the sender is the workspace user or
// the own name. Slack shows a sender's label once for consecutive messages,
// so the last label read stays the sender across boundaries. The
// counterpart comes from the conversation element's description.

#include "context/ax_snapshot.hpp"
#include "context/readers/harvested_thread.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quor::context::readers {

// None when the conversation has no name or nothing was stored.
std::optional<HarvestedThread> parseSlackThread(const AXNode& snapshot, std::string_view workspaceUser,
                                                std::string_view ownName);

// The collapsed rest of the first description "Conversation with <name>".
std::optional<std::string> slackConversationName(const AXNode& snapshot);
// The sender, collapsed and lower-cased, equals either non-empty name so treated.
bool isSlackSelf(std::string_view sender, std::string_view workspaceUser, std::string_view ownName);
// "(edited)", a reply counter, a join or an add notice.
bool isSlackNoise(std::string_view text);

}  // namespace quor::context::readers
