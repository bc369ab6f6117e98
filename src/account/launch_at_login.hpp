#pragma once
// Start at login on the main application's login item. There is no setting
// of our own: what the panel shows is always the service's status. The one
// thing stored is whether the first launch already switched it on
// (`launchAtLoginDidAutoEnable`), so that a user who later turns it off is
// never overridden. Main thread only.

#include "platform/foundation/login_item.hpp"

namespace quor::account {

// Set the first time the launch-time auto-enable runs, whatever its outcome.
inline constexpr const char* kLaunchAtLoginDidAutoEnableKey = "launchAtLoginDidAutoEnable";

// Registers the login item; whether it succeeded. Logs the outcome.
bool enableLaunchAtLogin();
// Unregisters the login item; whether it succeeded. Logs the outcome.
bool disableLaunchAtLogin();
// Whether the login item's status is enabled (not pending the user's approval).
bool isLaunchAtLoginEnabled();
// At every launch: on the first one only, switches start at login on.
void enableLaunchAtLoginOnFirstLaunch();

}  // namespace quor::account
