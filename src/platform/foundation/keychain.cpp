/*
 * Keeps generic-password items as a JSON array under "items", each an object with "service",
 * "account" and a base64 "secret". Every public call takes the one process-wide mutex, reads the
 * whole file, works on the array in memory and, when something changed, writes the whole array
 * back. A store that exists but cannot be read makes every changing call return ioError without
 * touching the file. Reading calls then answer nothing.
 */
#include "platform/foundation/keychain.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/foundation/crypto.hpp"
#include "platform/foundation/file_replace.hpp"
#include "platform/foundation/folders.hpp"
#include "platform/foundation/json_text.hpp"

namespace quor::platform::foundation {

namespace {

// Held by each call across both its read and its write, so two threads' read-change-write
// sequences cannot lose each other's change within this process.
std::mutex storeMutex;

// The items, or none when the store exists but cannot be read. Caller holds the mutex.
std::optional<nlohmann::json> readItems() {
    const auto file = Keychain::storeFile();
    std::error_code ec;
    // A missing file is an empty store, so the first add creates it; the error code keeps a
    // failing check from throwing.
    if (!std::filesystem::exists(file, ec)) return nlohmann::json::array();
    const auto text = readFileContents(file);
    // Returning none rather than an empty array makes the changing calls stop with ioError instead
    // of overwriting a store they could not read.
    if (!text) return std::nullopt;
    try {
        auto json = parseOutsideJson(*text);
        // at() throws when the text has no "items" key or is not an object at all; the catch below
        // turns that into none.
        auto items = json.at("items");
        if (!items.is_array()) return std::nullopt;
        // Every item an object of texts, as written here: anything else in an
        // edited file makes the whole store unreadable, never a throw later on.
        const auto isItem = [](const nlohmann::json& item) {
            if (!item.is_object()) return false;
            return std::all_of(item.begin(), item.end(), [](const nlohmann::json& field) { return field.is_string(); });
        };
        // One bad item rejects the whole store. For example, {"service":"a","secret":5} makes
        // every call fail until the file is set right.
        if (!std::all_of(items.begin(), items.end(), isItem)) return std::nullopt;
        return items;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Writes the items to a new owner-only file and renames it over the store.
bool writeItems(const nlohmann::json& items) {
    const auto file = Keychain::storeFile();
    const auto folder = file.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The error from create_directories is ignored: if the folder still does not exist, chmod
    // fails here and nothing is written. An existing folder is tightened to 0700 as well.
    if (::chmod(folder.c_str(), 0700) != 0) return false;
    // Names that are not UTF-8 cannot be stored; the store stays as it was.
    const auto written = exactJsonText(nlohmann::json{{"items", items}});
    // A true result from replaceFileContents counts as failure, so success needs both the text and
    // the replacement.
    return written && !replaceFileContents(file, *written);
}

bool matches(const nlohmann::json& item, const std::string& service, const std::string& account) {
    // A missing field reads as "", so an item without "account" matches the account "". value()
    // cannot throw on a wrong type here, since readItems admitted only string fields.
    return item.value("service", "") == service && item.value("account", "") == account;
}

}  // namespace

std::filesystem::path Keychain::storeFile() {
    return libraryFolder() / "Keychains" / "quor-generic-passwords.json";
}

std::optional<std::string> Keychain::genericPassword(const std::string& service, const std::string& account) {
    std::lock_guard lock(storeMutex);
    auto items = readItems();
    if (!items) return std::nullopt;
    for (const auto& item : *items) {
        // The first matching item in file order wins.
        if (matches(item, service, account)) return base64Decoded(item.value("secret", ""));
    }
    return std::nullopt;
}

KeychainStatus Keychain::addGenericPassword(const std::string& service, const std::string& account,
                                            const std::string& secret) {
    std::lock_guard lock(storeMutex);
    auto items = readItems();
    if (!items) return KeychainStatus::ioError;
    for (const auto& item : *items) {
        // An existing pair returns before any write, so the file is left as it was.
        if (matches(item, service, account)) return KeychainStatus::duplicateItem;
    }
    // The secret is base64-encoded so that arbitrary bytes fit in a JSON text, unlike names, which
    // must be UTF-8.
    items->push_back({{"service", service}, {"account", account}, {"secret", base64Encoded(secret)}});
    return writeItems(*items) ? KeychainStatus::success : KeychainStatus::ioError;
}

int keychainStatusCode(KeychainStatus status) {
    switch (status) {
        case KeychainStatus::success: return 0;
        case KeychainStatus::itemNotFound: return -25300;
        case KeychainStatus::duplicateItem: return -25299;
        case KeychainStatus::ioError: return -36;
    }
    // Reached only for a value outside the enumerators, such as one made by a cast; it is reported
    // like an I/O error.
    return -36;
}

namespace {
// Writes the secret into every item of the service and account; whether there was one.
bool replaceSecret(nlohmann::json& items, const std::string& service, const std::string& account,
                   const std::string& secret) {
    bool found = false;
    // Every match gets the new secret. add and set never create a second item for one pair, so
    // several matches can only come from the file as read.
    for (auto& item : items) {
        if (matches(item, service, account)) {
            item["secret"] = base64Encoded(secret);
            found = true;
        }
    }
    return found;
}
}  // namespace

KeychainStatus Keychain::updateGenericPassword(const std::string& service, const std::string& account,
                                               const std::string& secret) {
    std::lock_guard lock(storeMutex);
    auto items = readItems();
    if (!items) return KeychainStatus::ioError;
    const bool found = replaceSecret(*items, service, account, secret);
    // Nothing is written when the pair is absent.
    if (!found) return KeychainStatus::itemNotFound;
    return writeItems(*items) ? KeychainStatus::success : KeychainStatus::ioError;
}

KeychainStatus Keychain::setGenericPassword(const std::string& service, const std::string& account,
                                            const std::string& secret) {
    std::lock_guard lock(storeMutex);
    auto items = readItems();
    if (!items) return KeychainStatus::ioError;
    const bool found = replaceSecret(*items, service, account, secret);
    // A new item goes to the end, which keeps accounts() in the order items were added.
    if (!found) items->push_back({{"service", service}, {"account", account}, {"secret", base64Encoded(secret)}});
    return writeItems(*items) ? KeychainStatus::success : KeychainStatus::ioError;
}

KeychainStatus Keychain::deleteGenericPassword(const std::string& service, const std::string& account) {
    std::lock_guard lock(storeMutex);
    auto items = readItems();
    if (!items) return KeychainStatus::ioError;
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& item : *items) {
        if (!matches(item, service, account)) kept.push_back(item);
    }
    // An unchanged size means nothing matched, and the store is not rewritten. Every matching
    // item, duplicates included, is dropped.
    if (kept.size() == items->size()) return KeychainStatus::itemNotFound;
    return writeItems(kept) ? KeychainStatus::success : KeychainStatus::ioError;
}

KeychainStatus Keychain::deleteGenericPasswords(const std::string& service) {
    std::lock_guard lock(storeMutex);
    auto items = readItems();
    if (!items) return KeychainStatus::ioError;
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& item : *items) {
        // Matches on the service alone, whatever the account.
        if (item.value("service", "") != service) kept.push_back(item);
    }
    if (kept.size() == items->size()) return KeychainStatus::itemNotFound;
    return writeItems(kept) ? KeychainStatus::success : KeychainStatus::ioError;
}

std::vector<std::string> Keychain::accounts(const std::string& service) {
    std::lock_guard lock(storeMutex);
    std::vector<std::string> found;
    auto items = readItems();
    // An unreadable store gives the same empty list as a service with no items.
    if (!items) return found;
    for (const auto& item : *items) {
        if (item.value("service", "") == service) found.push_back(item.value("account", ""));
    }
    return found;
}

}  // namespace quor::platform::foundation
