#pragma once
// One-time clean-up of the calendar tokens that earlier builds kept in the
// keychain. It runs at launch until every token is known to be gone; the
// marker in user defaults then keeps it from touching the keychain again.

#include "platform/foundation/keychain.hpp"

#include <array>
#include <functional>
#include <string>

namespace quor::app {

inline constexpr const char* kCalendarKeychainPurgedKey = "calendarKeychainPurged_v2";
inline constexpr const char* kCalendarKeychainService = "com.quor.app";
// Deleted in this order.
inline constexpr std::array<const char*, 3> kCalendarKeychainAccounts = {
    "com.quor.app.google.calendar.access_token",
    "com.quor.app.google.calendar.refresh_token",
    "com.quor.app.google.calendar.email",
};

// Deletes one generic password by service and account.
using KeychainDelete =
    std::function<platform::foundation::KeychainStatus(const std::string& service, const std::string& account)>;

// Deletes the three calendar items unless the marker is set. The marker is
// set (and "[CalendarKeychainPurge] completed" printed on the console) only
// when every deletion succeeded or found nothing; otherwise the next launch
// tries again rather than leaving a token stored.
void purgeCalendarKeychainOnce();
// The same over another way of deleting (tests watch the calls through it).
void purgeCalendarKeychainOnce(const KeychainDelete& deleteItem);

}  // namespace quor::app
