/*
 * Deletes the three calendar keychain items through the given deletion function, and writes the
 * marker to user defaults only after a pass in which nothing failed. The no-argument form passes
 * the platform keychain's generic-password deletion.
 */
#include "app/keychain_purge.hpp"

#include "platform/foundation/log_sinks.hpp"
#include "platform/foundation/user_defaults.hpp"

namespace quor::app {

namespace fnd = platform::foundation;

void purgeCalendarKeychainOnce() { purgeCalendarKeychainOnce(fnd::Keychain::deleteGenericPassword); }

void purgeCalendarKeychainOnce(const KeychainDelete& deleteItem) {
    auto& defaults = fnd::UserDefaults::standard();
    if (defaults.boolForKey(kCalendarKeychainPurgedKey)) return;
    bool allGone = true;
    for (const char* account : kCalendarKeychainAccounts) {
        const auto status = deleteItem(kCalendarKeychainService, account);
        // An item that is already absent counts as gone, so a launch that follows a partial purge
        // can still finish.
        if (status != fnd::KeychainStatus::success && status != fnd::KeychainStatus::itemNotFound) allGone = false;
    }
    if (!allGone) return;
    defaults.setBool(kCalendarKeychainPurgedKey, true);
    // A plain console line, deliberately not the program's own log.
    fnd::consoleLine("[CalendarKeychainPurge] completed");
}

}  // namespace quor::app
