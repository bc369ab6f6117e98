#pragma once
// Recipient keys: how a person on a channel is named in the event log, and
// the string rules that turn a window title, or a name read from the screen
// plus the application's name, into such a key. Pure functions, safe on any
// thread; nothing here touches the accessibility interface or the database.

#include "context/channel.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quor::context {

// One recipient as stored: `key` is the channel's raw value, a colon and
// `display`; letter case is kept, so "Ann" and "ann" are two recipients.
struct RecipientKey {
    std::string key;
    std::string display;
    Channel channel = Channel::unknown;

    friend bool operator==(const RecipientKey&, const RecipientKey&) = default;
};

// Lower-case application names that are never a recipient (a window titled
// "Slack" is the application, not a person). Built once on first use.
const std::unordered_set<std::string>& applicationNamesNeverRecipients();

// The cleaning every function below applies to names taken from the screen:
// left-to-right and right-to-left marks removed, each run of white space
// (\s) made one space, white space and line breaks trimmed from both ends.
std::string cleanRecipientName(std::string_view name);

// The key of a cleaned name on a channel; none when nothing is left.
std::optional<RecipientKey> normalizeRecipient(std::string_view rawName, Channel channel);

// The key for a window title (or a detected name) shown by the application
// with this localized name (or the event log's `source_app`).
std::optional<RecipientKey> recipientFromWindowTitle(std::optional<std::string_view> title,
                                                     std::optional<std::string_view> applicationName);

// The person of a Slack direct-message window title ("Name (DM) - Workspace -
// Slack"); none for a group conversation or any other title.
std::optional<std::string> slackDMName(std::string_view title);
// The conversation name of a Teams title made of "|"-separated pieces.
std::optional<std::string> teamsTitleName(std::string_view title);
// The conversation name of a Teams main window title; none unless the title
// names Microsoft Teams and has "|" pieces.
std::optional<std::string> teamsWindowTitleName(std::string_view title);
// teamsWindowTitleName, but none for a group conversation.
std::optional<std::string> teamsRecipientName(std::string_view title);

// Capture group 1 of the first case-insensitive match, cleaned; none when the
// pattern does not compile, nothing matches, group 1 took no part or is empty.
std::optional<std::string> regexFirstCapture(std::string_view text, std::string_view pattern);
// An address (holds "@" and ".") or a name made of letters, white space, full
// stops, apostrophes and hyphens, opening with a letter.
bool looksLikeNameOrAddress(std::string_view text);
// The channel of a lower-case application name; gmail and linkedin never
// come from a name.
Channel channelFromAppName(std::string_view lowercasedAppName);

}  // namespace quor::context
