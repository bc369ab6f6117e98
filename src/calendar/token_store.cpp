/*
 * Implements the token stores: an in-memory map guarded by a mutex, and a keychain store that
 * keeps one generic password per key under its service name. The keychain store turns a write of
 * an absent value into a delete, and turns every failure into a log line, so callers only ever see
 * present or absent values. tokenKeySuffix limits the logged part of a key to its last dotted
 * piece.
 */
#include "calendar/token_store.hpp"

#include "core/logger.hpp"
#include "platform/foundation/keychain.hpp"
#include "platform/foundation/text.hpp"

namespace quor::calendar {

using platform::foundation::Keychain;
using platform::foundation::KeychainStatus;
using platform::foundation::keychainStatusCode;

std::string tokenKeySuffix(const std::string& key) {
    // Trailing dots are skipped, so "a.b.token.." gives "token". An empty key, or one made only of
    // dots, gives "?".
    const auto end = key.find_last_not_of('.');
    if (end == std::string::npos) return "?";
    const auto dot = key.rfind('.', end);
    // A key with no dot before its last piece is returned whole.
    const auto begin = dot == std::string::npos ? 0 : dot + 1;
    return key.substr(begin, end + 1 - begin);
}

// ---------------------------------------------------------------------------

std::optional<std::string> InMemoryTokenStore::read(const std::string& key) {
    std::lock_guard guard(lock_);
    const auto it = storage_.find(key);
    // Returns a copy taken under the lock, so a later write does not change the value a caller
    // already holds.
    if (it == storage_.end()) return std::nullopt;
    return it->second;
}

void InMemoryTokenStore::write(const std::optional<std::string>& value, const std::string& key) {
    std::lock_guard guard(lock_);
    if (value) {
        storage_[key] = *value;
    } else {
        // Erasing a key that is not there does nothing.
        storage_.erase(key);
    }
}

void InMemoryTokenStore::remove(const std::vector<std::string>& keys) {
    std::lock_guard guard(lock_);
    // The whole list is erased under one lock, so a concurrent read sees either none or all of the
    // keys gone.
    for (const std::string& key : keys) storage_.erase(key);
}

// ---------------------------------------------------------------------------

namespace {

void logFailure(std::string_view what, const std::string& key, KeychainStatus status) {
    core::appLog("ERROR", "keychain: " + std::string(what) + " key_suffix=" + tokenKeySuffix(key) +
                              " status=" + std::to_string(keychainStatusCode(status)));
}

}  // namespace

KeychainTokenStore::KeychainTokenStore(std::string service) : service_(std::move(service)) {}

std::optional<std::string> KeychainTokenStore::read(const std::string& key) {
    auto data = Keychain::genericPassword(service_, key);
    // Bytes that are not valid UTF-8 read as absent, the same as a missing item.
    if (!data || !platform::foundation::text::isValidUTF8(*data)) return std::nullopt;
    return data;
}

void KeychainTokenStore::write(const std::optional<std::string>& value, const std::string& key) {
    if (!value) {
        removeOne(key);
        return;
    }
    // Update first so an existing item keeps its place; add only when there
    // is none. Any other failure leaves the old value in place.
    const KeychainStatus updated = Keychain::updateGenericPassword(service_, key, *value);
    if (updated == KeychainStatus::success) return;
    // itemNotFound is the only update status that leads to an add.
    if (updated == KeychainStatus::itemNotFound) {
        const KeychainStatus added = Keychain::addGenericPassword(service_, key, *value);
        if (added != KeychainStatus::success) logFailure("add_failed", key, added);
        return;
    }
    logFailure("update_failed", key, updated);
}

void KeychainTokenStore::remove(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) removeOne(key);
}

void KeychainTokenStore::removeOne(const std::string& key) {
    const KeychainStatus status = Keychain::deleteGenericPassword(service_, key);
    // Deleting a key that is not there does not count as a failure.
    if (status != KeychainStatus::success && status != KeychainStatus::itemNotFound) {
        logFailure("delete_failed", key, status);
    }
}

}  // namespace quor::calendar
