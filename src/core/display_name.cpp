/*
 * Keeps the display name under one user-defaults key, trimming it both when it is saved and when
 * it is read, and maps each NameSource to the word its save line logs.
 */
#include "core/display_name.hpp"

#include "core/logger.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"

namespace quor::core {

namespace text = platform::foundation::text;
using platform::foundation::UserDefaults;

namespace {
constexpr const char* kUserDisplayNameKey = "userDisplayName";
}  // namespace

std::string_view nameSourceLogText(NameSource source) {
    switch (source) {
        case NameSource::systemPrefill: return "system_prefill";
        case NameSource::userConfirmed: return "user_confirmed";
        case NameSource::settingsEdit: return "settings_edit";
    }
    // Not reached for the three named sources; an int cast to another NameSource value falls out
    // of the switch and logs an empty source word.
    return "";
}

std::optional<std::string> readUserDisplayName() {
    auto stored = UserDefaults::standard().stringForKey(kUserDisplayNameKey);
    if (!stored) return std::nullopt;
    std::string name = text::trimmed(*stored);
    // A stored name made only of spaces or line breaks reads back as none.
    if (name.empty()) return std::nullopt;
    return name;
}

void saveUserDisplayName(std::string_view name, NameSource source) {
    std::string clean = text::trimmed(name);
    // The name is stored even when empty, overwriting any earlier name.
    UserDefaults::standard().setString(kUserDisplayNameKey, clean);
    appLog("INFO", "user_identity: name=\"" + clean + "\" source=" + std::string(nameSourceLogText(source)));
}

}  // namespace quor::core
