#pragma once
// Secrets the user sets the documented way, as a user default, but that the
// program keeps only in the keychain: at the first read a value found in the
// defaults is moved into the keychain and removed from the defaults. The
// value itself is never logged.

#include <optional>
#include <string>

namespace quor::core {

struct KeychainSetting {
    std::string defaultsKey;  // where the user may put the value
    std::string service;      // the keychain item that keeps it
    std::string account;
    // The start of the move's log lines: "<logName>_moved to=keychain",
    // "<logName>_move_failed to=keychain".
    std::string logName;
};

// The secret from the keychain, after moving a value found in the defaults
// there. An empty value in the defaults is removed without a move. When the
// keychain cannot take the value, it is returned for this process and left in
// the defaults for the next try. None when absent or empty.
std::optional<std::string> readKeychainSetting(const KeychainSetting& setting);

}  // namespace quor::core
