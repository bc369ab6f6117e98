#pragma once
// The Teams reader. Each message in Teams' message list is announced by a
// level-4 heading titled "<text> by <sender>" (", has an attachment." after
// it when a file came along), followed by an application group whose
// description holds the full text, the sender and the date. The parser walks
// the flattened list once with one pending heading: a following group gives
// the message its full text, and a heading without a group is stored from
// its own title. The counterpart comes from the window title (passed in).

#include "context/ax_snapshot.hpp"
#include "context/readers/harvested_thread.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::context::readers {

// Teams' own message-list description.
inline constexpr std::string_view kTeamsMessageListDescription = "Message List";

// One message as its heading announces it.
struct TeamsHeading {
    std::string sender;  // guest tag removed; never empty
    std::string body;    // may be empty
    bool attachmentOnly = false;

    friend bool operator==(const TeamsHeading&, const TeamsHeading&) = default;
};

// None when the conversation name is empty or nothing was stored.
std::optional<HarvestedThread> parseTeamsThread(const AXNode& snapshot, std::string_view conversationName,
                                                std::string_view ownName);

// The first AXGroup described "Message List", breadth-first.
const AXNode* findMessageListNode(const AXNode& root);
// "<text> by <sender>[, has an attachment.]"; none without " by " or a sender.
std::optional<TeamsHeading> parseTeamsHeading(std::string_view title);
// The text of a group described "<text> <sender> <day> <month> <year> <time>".
std::optional<std::string> teamsBodyFromDescription(std::string_view description, std::string_view sender);
// The name without a trailing "(External)", "(External unfamiliar)",
// "(Internal)" or "(Guest)".
std::string stripTeamsGuestTag(std::string_view name);
// Stores a heading still pending from its own body, and clears it.
void flushTeamsPending(std::optional<TeamsHeading>& pending, std::string_view ownName, std::vector<std::string>& sent,
                       std::vector<std::string>& trace, std::vector<std::string>& inbound);

}  // namespace quor::context::readers
