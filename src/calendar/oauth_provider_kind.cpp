/*
 * Maps each calendar provider kind to and from its raw name, and builds the provider's keychain
 * key names from that same name. Parsing, key building and the raw names therefore always stay in
 * step.
 */
#include "calendar/oauth_provider_kind.hpp"

namespace quor::calendar {

std::string_view rawValue(CalendarOAuthProviderKind kind) {
    switch (kind) {
        case CalendarOAuthProviderKind::google: return "google";
        case CalendarOAuthProviderKind::outlook: return "outlook";
    }
    // Reached only for a value outside the enumerators, which then reads as google.
    return "google";
}

std::optional<CalendarOAuthProviderKind> calendarOAuthProviderKind(std::string_view raw) {
    // Parsing tries each kind's own rawValue, so a spelling changed there changes what parses
    // here; for example, "Google" matches nothing.
    for (auto kind : {CalendarOAuthProviderKind::google, CalendarOAuthProviderKind::outlook}) {
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

namespace CalendarTokenKeys {

namespace {
std::string key(CalendarOAuthProviderKind kind, std::string_view name) {
    // For example, outlook with "email" gives com.quor.app.outlook.calendar.email.
    return "com.quor.app." + std::string(rawValue(kind)) + ".calendar." + std::string(name);
}
}  // namespace

std::string accessToken(CalendarOAuthProviderKind kind) { return key(kind, "access_token"); }
std::string refreshToken(CalendarOAuthProviderKind kind) { return key(kind, "refresh_token"); }
std::string email(CalendarOAuthProviderKind kind) { return key(kind, "email"); }
std::vector<std::string> all(CalendarOAuthProviderKind kind) {
    return {accessToken(kind), refreshToken(kind), email(kind)};
}

}  // namespace CalendarTokenKeys

}  // namespace quor::calendar
