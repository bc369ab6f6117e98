#pragma once
// The online calendar services the calendar feature can read, and the
// keychain keys under which each keeps its tokens.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::calendar {

enum class CalendarOAuthProviderKind { google, outlook };

// "google" or "outlook": the middle part of the kind's storage keys.
std::string_view rawValue(CalendarOAuthProviderKind kind);
// The kind whose raw value is exactly `raw` (case-sensitive); none otherwise.
std::optional<CalendarOAuthProviderKind> calendarOAuthProviderKind(std::string_view raw);

namespace CalendarTokenKeys {
std::string accessToken(CalendarOAuthProviderKind kind);
std::string refreshToken(CalendarOAuthProviderKind kind);
std::string email(CalendarOAuthProviderKind kind);
// The three keys above, in that order.
std::vector<std::string> all(CalendarOAuthProviderKind kind);
}  // namespace CalendarTokenKeys

}  // namespace quor::calendar
