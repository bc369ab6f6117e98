#pragma once
// Generic passwords, kept per user: a secret is found by its service and
// account. The store is one file under ~/Library/Keychains that only its
// owner may read or write (mode 0600 in a 0700 folder), rewritten atomically
// on every change. Safe to call from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quor::platform::foundation {

enum class KeychainStatus {
    success,
    itemNotFound,
    duplicateItem,
    ioError,  // the store could not be read or written
};

// The keychain's numeric status (0, -25300 item not found, -25299 duplicate
// item, -36 I/O error), as callers log it.
int keychainStatusCode(KeychainStatus status);

class Keychain {
public:
    // ~/Library/Keychains/quor-generic-passwords.json under the current home folder.
    static std::filesystem::path storeFile();

    // The secret, or none when there is no such item or the store is unreadable.
    static std::optional<std::string> genericPassword(const std::string& service, const std::string& account);
    // Adds an item; `duplicateItem` when one exists already.
    static KeychainStatus addGenericPassword(const std::string& service, const std::string& account,
                                             const std::string& secret);
    // Replaces the secret of an existing item; `itemNotFound` when there is none.
    static KeychainStatus updateGenericPassword(const std::string& service, const std::string& account,
                                                const std::string& secret);
    // Adds the item or replaces its secret.
    static KeychainStatus setGenericPassword(const std::string& service, const std::string& account,
                                             const std::string& secret);
    static KeychainStatus deleteGenericPassword(const std::string& service, const std::string& account);
    // Deletes every item of the service; `itemNotFound` when there was none.
    static KeychainStatus deleteGenericPasswords(const std::string& service);
    // The accounts that hold an item for the service, in the order added.
    static std::vector<std::string> accounts(const std::string& service);
};

}  // namespace quor::platform::foundation
