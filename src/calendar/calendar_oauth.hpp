#pragma once
// Request builders of the calendar services' OAuth code flow: form bodies
// for the token endpoints, redirect URIs, and for Google and Microsoft the
// authorization URL, the code-exchange body and the refresh body. Pure
// functions of their arguments; safe on any thread.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quor::calendar {

using FormPair = std::pair<std::string, std::string>;

// An application/x-www-form-urlencoded body, pairs in the given order. Letters,
// marks and numbers of any script and "-._~" stay as they are; everything else
// is %XX per UTF-8 byte (a space is %20, never "+").
std::string formURLEncode(const std::vector<FormPair>& pairs);

namespace CalendarOAuthConstants {
// The program's own custom-scheme callback.
inline constexpr const char* redirectURI = "quor://oauth/callback";
}  // namespace CalendarOAuthConstants

namespace GoogleCalendarOAuth {

inline constexpr const char* authorizeEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr const char* tokenEndpoint = "https://oauth2.googleapis.com/token";
inline constexpr const char* scope = "https://www.googleapis.com/auth/calendar.events.readonly";

// The client id without Google's installed-app suffix, behind the reversed
// domain prefix: the custom scheme Google accepts as a redirect.
std::string reversedClientID(const std::string& clientID);
std::string redirectURI(const std::string& clientID);
std::string authorizeURL(const std::string& clientID, const std::string& redirectURI, const std::string& challenge,
                         const std::string& state, const std::optional<std::string>& loginHint);
std::string tokenRequestBody(const std::string& code, const std::string& verifier, const std::string& clientID,
                             const std::string& redirectURI, const std::optional<std::string>& clientSecret);
std::string refreshRequestBody(const std::string& refreshToken, const std::string& clientID,
                               const std::optional<std::string>& clientSecret);

}  // namespace GoogleCalendarOAuth

namespace OutlookCalendarOAuth {

inline constexpr const char* authorizeEndpoint =
    "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
inline constexpr const char* tokenEndpoint = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
inline constexpr const char* scope = "Calendars.Read offline_access";

std::string authorizeURL(const std::string& clientID, const std::string& challenge, const std::string& state);
std::string tokenRequestBody(const std::string& code, const std::string& verifier, const std::string& clientID);
std::string refreshRequestBody(const std::string& refreshToken, const std::string& clientID);

}  // namespace OutlookCalendarOAuth

}  // namespace quor::calendar
