/*
 * Stores the main application's login-item status as an integer under "mainApp" in a JSON object
 * file; register and unregister read the object, set that key and write it back, keeping any other
 * keys. Two process-wide values set by the desktop steer the next calls. A pending failure is
 * consumed by the next register or unregister, whichever comes first, and the approval flag picks
 * between status 1 and 2. status() only reads the file and consumes nothing.
 */
#include "platform/foundation/login_item.hpp"

#include "platform/foundation/file_replace.hpp"
#include "platform/foundation/folders.hpp"
#include "platform/foundation/json_text.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

namespace quor::platform::foundation {

namespace {

// The stored status of the main application's item; what the service knows.
constexpr const char* kMainAppKey = "mainApp";

std::optional<std::string>& pendingFailure() {
    static std::optional<std::string> failure;
    return failure;
}

bool& approvalRequired() {
    static bool required = false;
    return required;
}

nlohmann::json readStore() {
    const auto text = readFileContents(LoginItemService::storeFile());
    // A missing or unreadable file, or one that is not an object, reads as an empty object, so the
    // next write starts a fresh store.
    if (!text) return nlohmann::json::object();
    auto json = parseOutsideJson(*text, false);
    return json.is_object() ? json : nlohmann::json::object();
}

std::optional<std::string> writeStore(const nlohmann::json& store) {
    const auto file = LoginItemService::storeFile();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    const auto text = exactJsonText(store);
    // The same text is returned whether the JSON text could not be made or the file could not be
    // replaced.
    if (!text || replaceFileContents(file, *text)) return "The login items could not be saved.";
    return std::nullopt;
}

std::optional<std::string> takePendingFailure() {
    auto failure = std::move(pendingFailure());
    // Moving out of the optional leaves it engaged with an empty string; the reset is what makes
    // the next call succeed.
    pendingFailure().reset();
    return failure;
}

}  // namespace

int loginItemStatusRawValue(LoginItemStatus status) { return static_cast<int>(status); }

LoginItemService& LoginItemService::mainApp() {
    static LoginItemService service;
    return service;
}

std::filesystem::path LoginItemService::storeFile() { return libraryFolder() / "LoginItems" / "login-items.json"; }

LoginItemStatus LoginItemService::status() const {
    const auto store = readStore();
    // The store is a file anyone may edit: only a whole number of the range counts.
    const auto found = store.find(kMainAppKey);
    // A float such as 1.0 or a string "1" is not accepted, and reads as notRegistered.
    if (found == store.end() || !found->is_number_integer()) return LoginItemStatus::notRegistered;
    const auto raw = found->get<std::int64_t>();
    // For example, 4 or -1 reads as notRegistered, and 2 as requiresApproval.
    if (raw < 0 || raw > 3) return LoginItemStatus::notRegistered;
    return static_cast<LoginItemStatus>(raw);
}

std::optional<std::string> LoginItemService::registerItem() {
    // A pending failure returns before the store is read, so the file is left unchanged.
    if (auto failure = takePendingFailure()) return failure;
    auto store = readStore();
    const auto status = approvalRequired() ? LoginItemStatus::requiresApproval : LoginItemStatus::enabled;
    store[kMainAppKey] = loginItemStatusRawValue(status);
    return writeStore(store);
}

std::optional<std::string> LoginItemService::unregisterItem() {
    if (auto failure = takePendingFailure()) return failure;
    auto store = readStore();
    store[kMainAppKey] = loginItemStatusRawValue(LoginItemStatus::notRegistered);
    return writeStore(store);
}

void LoginItemService::failNextCall(std::string errorDescription) { pendingFailure() = std::move(errorDescription); }

void LoginItemService::setApprovalRequired(bool required) { approvalRequired() = required; }

void LoginItemService::resetForTesting() {
    pendingFailure().reset();
    // The file is left in place, so status() still reports what was last stored.
    approvalRequired() = false;
}

}  // namespace quor::platform::foundation
