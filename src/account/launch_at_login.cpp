/*
 * Registers, unregisters and reads the main application's login item, logging each change together
 * with the service's status. The first-launch routine guards itself with a boolean in the standard
 * user defaults and enables the item only when it is not already enabled.
 */
#include "account/launch_at_login.hpp"

#include "core/logger.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <string>

namespace quor::account {

namespace fnd = platform::foundation;

namespace {

std::string statusWord() {
    // The status is logged as its raw numeric value.
    return std::to_string(fnd::loginItemStatusRawValue(fnd::LoginItemService::mainApp().status()));
}

}  // namespace

bool enableLaunchAtLogin() {
    if (const auto error = fnd::LoginItemService::mainApp().registerItem()) {
        core::appLog("ERROR", "LaunchAtLogin: enable_failed error=" + *error);
        return false;
    }
    core::appLog("INFO", "LaunchAtLogin: enabled status=" + statusWord());
    return true;
}

bool disableLaunchAtLogin() {
    if (const auto error = fnd::LoginItemService::mainApp().unregisterItem()) {
        core::appLog("ERROR", "LaunchAtLogin: disable_failed error=" + *error);
        return false;
    }
    core::appLog("INFO", "LaunchAtLogin: disabled status=" + statusWord());
    return true;
}

bool isLaunchAtLoginEnabled() {
    return fnd::LoginItemService::mainApp().status() == fnd::LoginItemStatus::enabled;
}

void enableLaunchAtLoginOnFirstLaunch() {
    auto& defaults = fnd::UserDefaults::standard();
    if (defaults.boolForKey(kLaunchAtLoginDidAutoEnableKey)) return;
    // The flag is written before the attempt, so a failed or skipped enable is never retried at a
    // later launch.
    defaults.setBool(kLaunchAtLoginDidAutoEnableKey, true);
    // When already enabled, this only logs.
    if (isLaunchAtLoginEnabled()) {
        core::appLog("INFO", "LaunchAtLogin: first_launch already_enabled");
        return;
    }
    const bool ok = enableLaunchAtLogin();
    core::appLog("INFO", std::string("LaunchAtLogin: first_launch auto_enable ok=") + (ok ? "true" : "false") +
                             " status=" + statusWord());
}

}  // namespace quor::account
