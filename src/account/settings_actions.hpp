#pragma once
// The blocks of the settings page that act on the system: General (the pause
// switch, start at login, the account with "Sign out"), Support (the contact
// buttons and "Check for updates") and the footer ("Quit Quor", "Uninstall
// Quor…"). The builders and actions are members of SettingsViewController
// (settings_actions.cpp); what they share with tests is here.

#include "platform/ui/view.hpp"

#include <memory>
#include <string>

namespace quor::account {

// The maker's profile on the social network: both contact buttons open it.
inline constexpr const char* kSocialProfileURL = "https://x.com/quorwrites";
inline constexpr const char* kSocialHandle = "@quorwrites";
// The uninstaller does not exist yet: the button says so and removes nothing.
inline constexpr const char* kUninstallConsoleLine =
    "[Settings] Uninstall tapped — B20 uninstaller not yet implemented";
inline constexpr const char* kUninstallAlertMessage = "Uninstaller coming soon";
inline constexpr const char* kUninstallAlertInformative =
    "A one-click uninstaller ships in a later build. For now, drag Quor from Applications to the Trash.";
// The account row's title when the account has no e-mail.
inline constexpr const char* kAccountFallbackTitle = "Account";

// A settings row: the title, a flexible spacer and the accessory; with a
// separator, a hairline under it.
std::shared_ptr<platform::ui::View> makeSettingsRow(const std::string& title,
                                                    const std::shared_ptr<platform::ui::View>& accessory,
                                                    bool separator);

}  // namespace quor::account
