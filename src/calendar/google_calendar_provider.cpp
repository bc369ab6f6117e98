/*
 * Fills in the Google-specific parts of the OAuth calendar base. The client id comes from the
 * standard user defaults and the client secret from a keychain setting; both are trimmed and
 * become none when blank. The token endpoint, refresh body, events URL and body parsing are handed
 * to the GoogleCalendarOAuth functions. The base class decides the order of calls, and nothing
 * here keeps state between them.
 */
#include "calendar/google_calendar_provider.hpp"

#include "calendar/calendar_oauth.hpp"
#include "calendar/google_events.hpp"
#include "core/keychain_setting.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"

namespace quor::calendar {
namespace fnd = platform::foundation;

namespace {

// Trims the text and turns a result with nothing left into none: "  abc \n" gives "abc" and "   "
// gives none.
std::optional<std::string> nonBlank(std::string text) {
    text = fnd::text::trimmed(text);
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> readTrimmedDefaultsString(const std::string& key) {
    const auto stored = fnd::UserDefaults::standard().objectForKey(key);
    // A missing key and a value of another type, such as a number, both give none; the value is
    // not converted.
    if (!stored || !stored->is_string()) return std::nullopt;
    return nonBlank(stored->get<std::string>());
}

GoogleCalendarProvider::GoogleCalendarProvider()
    : GoogleCalendarProvider(std::make_shared<KeychainTokenStore>(),
                             std::make_shared<fnd::URLSession>(fnd::URLSessionConfiguration::defaultConfiguration())) {}

GoogleCalendarProvider::GoogleCalendarProvider(std::shared_ptr<TokenStore> store,
                                               std::shared_ptr<fnd::URLSession> session)
    : BaseOAuthCalendarProvider(CalendarOAuthProviderKind::google, std::move(store), std::move(session)) {}

std::optional<std::string> GoogleCalendarProvider::clientID() { return readTrimmedDefaultsString(kClientIDKey); }

std::optional<std::string> GoogleCalendarProvider::clientSecret() {
    const auto secret = core::readKeychainSetting(
        {kClientSecretKey, kClientSecretService, kClientSecretAccount, "calendar: google_client_secret"});
    // A missing keychain value and a blank one both end as none.
    if (!secret) return std::nullopt;
    return nonBlank(*secret);
}

std::string GoogleCalendarProvider::tokenEndpoint() { return GoogleCalendarOAuth::tokenEndpoint; }

std::string GoogleCalendarProvider::refreshRequestBody(const std::string& refreshToken, const std::string& clientID) {
    // The secret is read again on every refresh and may be none. It is passed on as it is, so the
    // body builder decides what a missing secret means.
    return GoogleCalendarOAuth::refreshRequestBody(refreshToken, clientID, clientSecret());
}

std::string GoogleCalendarProvider::eventsRequestURL(fnd::Date from, fnd::Date to) {
    return GoogleCalendarOAuth::eventsURL(from, to);
}

std::variant<std::vector<BusyInterval>, EventsDecodingError> GoogleCalendarProvider::parseBusyIntervals(
    std::string_view body) {
    return GoogleCalendarOAuth::busyIntervals(body);
}

}  // namespace quor::calendar
