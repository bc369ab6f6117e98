#pragma once
// The user's display name: how the prompts and the conversation readers
// recognise the user's own messages. Safe to call from any thread: it
// touches only user defaults and the logger.

#include <optional>
#include <string>
#include <string_view>

namespace quor::core {

// Where a stored name came from, as written into its log line.
enum class NameSource : int {
    systemPrefill = 0,  // "system_prefill"
    userConfirmed = 1,  // "user_confirmed"
    settingsEdit = 2,   // "settings_edit"
};

std::string_view nameSourceLogText(NameSource source);

// The name under `userDisplayName`, trimmed of white space and line breaks;
// none when missing or empty.
std::optional<std::string> readUserDisplayName();

// Stores the trimmed name (an empty one too, which then reads back as none)
// and logs "user_identity: name=\"<name>\" source=<source>".
void saveUserDisplayName(std::string_view name, NameSource source);

}  // namespace quor::core
