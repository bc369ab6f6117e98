#pragma once
// Start at login: the login-item service of the main application. It
// registers the program to start when the user logs in, unregisters it, and
// reports the status by the system's raw values. Registrations are kept per
// home folder (a small file under ~/Library), so that a relaunch sees them.
//
// Quor never reaches the machine's own desktop session: the service is the
// simulated desktop's, never an autostart entry of the real session. The
// desktop decides how the next call goes: it can make it fail with an error
// text, or let a registration succeed but wait for the user's approval.
// Main thread only.

#include <filesystem>
#include <optional>
#include <string>

namespace quor::platform::foundation {

enum class LoginItemStatus : int {
    notRegistered = 0,
    enabled = 1,
    requiresApproval = 2,
    notFound = 3,
};

int loginItemStatusRawValue(LoginItemStatus status);

class LoginItemService {
public:
    // The main application's service.
    static LoginItemService& mainApp();

    LoginItemStatus status() const;
    // Each returns the error's description on failure, none on success.
    std::optional<std::string> registerItem();
    std::optional<std::string> unregisterItem();

    // ~/Library/LoginItems/login-items.json under the current home folder.
    static std::filesystem::path storeFile();

    // ---- The desktop's side.
    // The next register or unregister call fails with this description and changes nothing.
    static void failNextCall(std::string errorDescription);
    // While set, a registration succeeds but needs the user's approval (status 2).
    static void setApprovalRequired(bool required);
    // No pending failure, no approval needed (the file stays: it belongs to the home folder).
    static void resetForTesting();

private:
    LoginItemService() = default;
};

}  // namespace quor::platform::foundation
