#pragma once
// Google Calendar as a busy-time source: the client id from the user
// defaults, the client secret from the keychain (a value the user put in the
// defaults is moved there at the first read), Google's token endpoint and
// refresh body, and its events list.

#include "calendar/oauth_calendar_provider.hpp"

namespace quor::calendar {

class GoogleCalendarProvider : public BaseOAuthCalendarProvider {
public:
    static constexpr const char* kClientIDKey = "GoogleOAuthClientID";
    static constexpr const char* kClientSecretKey = "GoogleOAuthClientSecret";
    // The keychain item that keeps the client secret.
    static constexpr const char* kClientSecretService = "com.quor.app";
    static constexpr const char* kClientSecretAccount = "GoogleOAuthClientSecret";

    // Tokens in the keychain, requests through a session of its own.
    GoogleCalendarProvider();
    GoogleCalendarProvider(std::shared_ptr<TokenStore> store, std::shared_ptr<platform::foundation::URLSession> session);

    // The defaults' client id, trimmed; none when absent or blank. Read anew each time.
    std::optional<std::string> clientID() override;
    // The keychain's client secret, trimmed; none when absent or blank. Never logged.
    std::optional<std::string> clientSecret();
    std::string tokenEndpoint() override;
    std::string refreshRequestBody(const std::string& refreshToken, const std::string& clientID) override;
    std::string eventsRequestURL(platform::foundation::Date from, platform::foundation::Date to) override;
    std::variant<std::vector<BusyInterval>, EventsDecodingError> parseBusyIntervals(std::string_view body) override;
};

// The string under the key in the standard user defaults, trimmed of white
// space and line breaks; none when it holds no string or the text is blank.
std::optional<std::string> readTrimmedDefaultsString(const std::string& key);

}  // namespace quor::calendar
