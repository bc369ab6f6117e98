/*
 * Moves a secret from user defaults into the keychain the first time it is read, then answers from
 * the keychain. The only case that answers from the defaults is a non-empty value that the
 * keychain refused to store.
 */
#include "core/keychain_setting.hpp"

#include "core/logger.hpp"
#include "platform/foundation/keychain.hpp"
#include "platform/foundation/user_defaults.hpp"

namespace quor::core {
namespace fnd = platform::foundation;

std::optional<std::string> readKeychainSetting(const KeychainSetting& setting) {
    auto& defaults = fnd::UserDefaults::standard();
    // A stored value that is not a string is left in place and ignored; the keychain is then read
    // as if there were no default.
    if (auto stored = defaults.objectForKey(setting.defaultsKey)) {
        if (stored->is_string()) {
            const std::string value = stored->get<std::string>();
            if (value.empty()) {
                // An empty string is removed without touching the keychain, and whatever the
                // keychain already holds is returned.
                defaults.removeObjectForKey(setting.defaultsKey);
            } else if (fnd::Keychain::setGenericPassword(setting.service, setting.account, value) ==
                       fnd::KeychainStatus::success) {
                // The default is removed only after the keychain has stored the value, so a failed
                // write never loses it.
                defaults.removeObjectForKey(setting.defaultsKey);
                appLog("INFO", setting.logName + "_moved to=keychain");
            } else {
                // The keychain cannot take it now: use it for this process and
                // try again at the next start.
                appLog("ERROR", setting.logName + "_move_failed to=keychain");
                return value;
            }
        }
    }
    auto secret = fnd::Keychain::genericPassword(setting.service, setting.account);
    // An empty keychain item counts as absent.
    if (!secret || secret->empty()) return std::nullopt;
    return secret;
}

}  // namespace quor::core
