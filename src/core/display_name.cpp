#include "core/display_name.hpp"

#include "core/logger.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/number_format.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"

namespace quor::core {

namespace text = platform::foundation::text;
using platform::foundation::UserDefaults;

namespace {
constexpr const char* kUserDisplayNameKey = "userDisplayName";
constexpr const char* kCursorGlyphEnabledKey = "com.quor.glyph.enabled";
constexpr const char* kDiagnosticsEnabledKey = "diagnosticsEnabled";

std::string trimmed(std::string_view value) {
    return text::trimming(value, text::CharacterSet::whitespacesAndNewlines());
}
}  // namespace

std::string_view nameSourceLogText(NameSource source) {
    switch (source) {
        case NameSource::systemPrefill: return "system_prefill";
        case NameSource::userConfirmed: return "user_confirmed";
        case NameSource::settingsEdit: return "settings_edit";
    }
    return "";
}

std::optional<std::string> readUserDisplayName() {
    auto stored = UserDefaults::standard().stringForKey(kUserDisplayNameKey);
    if (!stored) return std::nullopt;
    std::string name = trimmed(*stored);
    if (name.empty()) return std::nullopt;
    return name;
}

void saveUserDisplayName(std::string_view name, NameSource source) {
    std::string clean = trimmed(name);
    UserDefaults::standard().setString(kUserDisplayNameKey, clean);
    appLog("INFO", "user_identity: name=\"" + clean + "\" source=" + std::string(nameSourceLogText(source)));
}

bool isCursorGlyphEnabled() { return UserDefaults::standard().boolForKey(kCursorGlyphEnabledKey); }

void logStallStage(std::string_view stage, bool onMainThread, std::string_view detail, double startUptime) {
    if (!UserDefaults::standard().boolForKey(kDiagnosticsEnabledKey)) return;
    const double elapsedMs = (platform::foundation::systemUptime() - startUptime) * 1000.0;
    std::string line = "stall_stage: stage=" + std::string(stage) + " thread=" + (onMainThread ? "main" : "bg") +
                       " elapsed_ms=" + text::formatC("%.1f", elapsedMs);
    if (!detail.empty()) {
        line += ' ';
        line += detail;
    }
    appLog("DEBUG", line);
}

}  // namespace quor::core
