/*
 * Builds the query strings and form bodies of the OAuth code flow with PKCE for Google and
 * Outlook. Authorization URLs go through the platform's query encoder, while token and refresh
 * bodies go through formURLEncode, which percent-escapes every UTF-8 byte of each character
 * outside the allowed set. Google's redirect is derived from its client id; Outlook uses the
 * program's fixed callback. Optional client secrets and login hints are added only when present
 * and non-empty.
 */
#include "calendar/calendar_oauth.hpp"

#include "platform/foundation/text.hpp"
#include "platform/foundation/url_query.hpp"

#include <cstdio>

namespace quor::calendar {

namespace text = platform::foundation::text;

namespace {

// Google's suffix of installed-app client ids and the reversed-domain prefix
// of the matching redirect scheme.
constexpr std::string_view kGoogleClientIDSuffix = ".apps.googleusercontent.com";
constexpr std::string_view kGoogleReversedPrefix = "com.googleusercontent.apps.";

std::string formEncoded(std::string_view value) {
    static const text::CharacterSet allowed =
        text::CharacterSet::alphanumerics().united(text::CharacterSet::charactersIn("-._~"));
    std::string out;
    // Works per Unicode scalar so that a multi-byte character is either kept whole or escaped byte
    // by byte: "€" becomes %E2%82%AC and a space becomes %20.
    for (char32_t scalar : text::unicodeScalars(value)) {
        std::string utf8;
        text::appendScalar(utf8, scalar);
        if (allowed.contains(scalar)) {
            out += utf8;
            continue;
        }
        for (unsigned char byte : utf8) {
            char escaped[4];
            // "%%%02X" writes a percent sign and two uppercase hex digits; the four-byte buffer
            // holds those three characters plus the terminator.
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            out += escaped;
        }
    }
    return out;
}

std::string withQuery(const char* endpoint, const std::vector<platform::foundation::QueryItem>& items) {
    return std::string(endpoint) + "?" + platform::foundation::encodedQuery(items);
}

bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

std::string formURLEncode(const std::vector<FormPair>& pairs) {
    std::string body;
    for (const auto& [name, value] : pairs) {
        // The separator goes only between pairs, so an empty list gives an empty body and there is
        // never a trailing "&".
        if (!body.empty()) body += "&";
        body += formEncoded(name) + "=" + formEncoded(value);
    }
    return body;
}

namespace GoogleCalendarOAuth {

std::string reversedClientID(const std::string& clientID) {
    std::string rest = clientID;
    // Removes every occurrence of the suffix, not only a trailing one:
    // "123-abc.apps.googleusercontent.com" becomes "com.googleusercontent.apps.123-abc", and an id
    // without the suffix just gets the prefix.
    for (auto at = rest.find(kGoogleClientIDSuffix); at != std::string::npos; at = rest.find(kGoogleClientIDSuffix)) {
        rest.erase(at, kGoogleClientIDSuffix.size());
    }
    return std::string(kGoogleReversedPrefix) + rest;
}

// With the id above this gives "com.googleusercontent.apps.123-abc:/oauth2callback".
std::string redirectURI(const std::string& clientID) { return reversedClientID(clientID) + ":/oauth2callback"; }

std::string authorizeURL(const std::string& clientID, const std::string& redirect, const std::string& challenge,
                         const std::string& state, const std::optional<std::string>& loginHint) {
    // The challenge is declared S256, so it must be derived from the same verifier that is later
    // passed to tokenRequestBody; state comes back on the redirect for the caller to match.
    std::vector<platform::foundation::QueryItem> items{
        {"client_id", clientID},       {"redirect_uri", redirect},           {"response_type", "code"},
        {"scope", scope},              {"access_type", "offline"},           {"code_challenge", challenge},
        {"code_challenge_method", "S256"}, {"state", state},                 {"prompt", "consent"},
    };
    // An empty hint is treated like no hint at all, through present().
    if (present(loginHint)) items.emplace_back("login_hint", *loginHint);
    return withQuery(authorizeEndpoint, items);
}

std::string tokenRequestBody(const std::string& code, const std::string& verifier, const std::string& clientID,
                             const std::string& redirect, const std::optional<std::string>& clientSecret) {
    std::vector<FormPair> pairs{{"code", code},
                                {"client_id", clientID},
                                {"code_verifier", verifier},
                                {"redirect_uri", redirect},
                                {"grant_type", "authorization_code"}};
    // An absent or empty secret leaves the field out entirely instead of sending "client_secret=".
    if (present(clientSecret)) pairs.emplace_back("client_secret", *clientSecret);
    return formURLEncode(pairs);
}

std::string refreshRequestBody(const std::string& refreshToken, const std::string& clientID,
                               const std::optional<std::string>& clientSecret) {
    std::vector<FormPair> pairs{
        {"refresh_token", refreshToken}, {"client_id", clientID}, {"grant_type", "refresh_token"}};
    if (present(clientSecret)) pairs.emplace_back("client_secret", *clientSecret);
    return formURLEncode(pairs);
}

}  // namespace GoogleCalendarOAuth

namespace OutlookCalendarOAuth {

// Asks for the code in the redirect's query string and uses the program's fixed callback as the
// redirect.
std::string authorizeURL(const std::string& clientID, const std::string& challenge, const std::string& state) {
    return withQuery(authorizeEndpoint, {{"client_id", clientID},
                                         {"redirect_uri", CalendarOAuthConstants::redirectURI},
                                         {"response_type", "code"},
                                         {"scope", scope},
                                         {"code_challenge", challenge},
                                         {"code_challenge_method", "S256"},
                                         {"state", state},
                                         {"response_mode", "query"}});
}

// Unlike Google's bodies, Outlook's exchange and refresh bodies repeat the scope; the redirect
// here reads the same constant as authorizeURL, so the two always match.
std::string tokenRequestBody(const std::string& code, const std::string& verifier, const std::string& clientID) {
    return formURLEncode({{"client_id", clientID},
                          {"code", code},
                          {"code_verifier", verifier},
                          {"redirect_uri", CalendarOAuthConstants::redirectURI},
                          {"grant_type", "authorization_code"},
                          {"scope", scope}});
}

std::string refreshRequestBody(const std::string& refreshToken, const std::string& clientID) {
    return formURLEncode({{"client_id", clientID},
                          {"refresh_token", refreshToken},
                          {"grant_type", "refresh_token"},
                          {"scope", scope}});
}

}  // namespace OutlookCalendarOAuth

}  // namespace quor::calendar
