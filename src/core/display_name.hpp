#pragma once
// Small settings shared by several subsystems: the user's display name (how
// the prompts and the conversation readers recognise the user's own
// messages), the switch of the pointer-side badge, and the stall-stage line
// that the stack pill writes at each stage while diagnostics are on. Safe to
// call from any thread: they touch only user defaults and the logger.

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

// `com.quor.glyph.enabled`; false while it was never written.
bool isCursorGlyphEnabled();

// When `diagnosticsEnabled` is on, logs at DEBUG
// "stall_stage: stage=<stage> thread=<main|bg> elapsed_ms=<ms, one decimal>"
// and, when the detail is not empty, one blank and the detail. startUptime is
// in seconds of system uptime.
void logStallStage(std::string_view stage, bool onMainThread, std::string_view detail, double startUptime);

}  // namespace quor::core
