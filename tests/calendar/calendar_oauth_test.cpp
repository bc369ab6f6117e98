// OAuth request builders: PKCE values, form bodies, redirect URIs and the
// order of query items and body pairs.

#include "calendar/calendar_oauth.hpp"
#include "calendar/oauth_provider_kind.hpp"
#include "calendar/pkce.hpp"

#include "platform/foundation/url_query.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quor::calendar {
namespace {

using platform::foundation::QueryItem;
using platform::foundation::queryItems;

// True when every character is a letter, a digit, '-' or '_', so '+', '/' and '=' padding all
// fail; an empty string also passes.
bool isBase64URLText(const std::string& s) {
    return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
}

TEST(PKCE, TheChallengeIsTheS256TransformOfTheVerifier) {
    // RFC 7636, appendix B.
    EXPECT_EQ(PKCE::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Checks that base64url uses '-' and '_' where standard base64 uses '+' and '/'.
    EXPECT_EQ(PKCE::base64URL(std::string("\xfb\xff\xbf", 3)), "-_-_");
    // One byte encodes to two characters, and the '=' padding that standard base64 would add is
    // left off.
    EXPECT_EQ(PKCE::base64URL("a"), "YQ");
}

TEST(PKCE, FreshValuesHaveTheirLengthAndAlphabetAndDoNotRepeat) {
    std::set<std::string> seen;
    // Two hundred rounds share one set of verifiers and states, so a repeat within either kind or
    // across them fails the test.
    for (int i = 0; i < 200; ++i) {
        const PKCEPair pair = PKCE::generatePair();
        const std::string state = PKCE::randomState();
        // 43 is the unpadded base64url length of 32 bytes, the size of a SHA-256 digest, so the
        // challenge has this length; the verifier is required to match it.
        ASSERT_EQ(pair.verifier.size(), 43u);
        ASSERT_EQ(pair.challenge.size(), 43u);
        ASSERT_EQ(state.size(), 22u);
        ASSERT_TRUE(isBase64URLText(pair.verifier) && isBase64URLText(pair.challenge) && isBase64URLText(state));
        EXPECT_EQ(pair.challenge, PKCE::challenge(pair.verifier));
        EXPECT_TRUE(seen.insert(pair.verifier).second);
        EXPECT_TRUE(seen.insert(state).second);
    }
}

TEST(FormURLEncode, KeepsLettersOfAnyScriptAndEncodesEverythingElse) {
    struct Case {
        std::vector<FormPair> pairs;
        const char* expected;
    };
    // Non-ASCII letters such as "é" pass through unchanged. '+', '/', ':', '=', '&' and space are
    // percent-encoded, while letters, digits, '-', '.', '_' and '~' stay. An emoji, which is not a
    // letter, becomes its four UTF-8 bytes percent-encoded. No pairs give an empty string.
    const Case cases[] = {
        {{{"name", "caf\u00e9 au lait"}}, "name=caf\u00e9%20au%20lait"},
        {{{"a+b", "x/y:z=1&2"}}, "a%2Bb=x%2Fy%3Az%3D1%262"},
        {{{"k", "-._~09Az"}, {"empty", ""}}, "k=-._~09Az&empty="},
        {{{"emoji", "\U0001F600"}}, "emoji=%F0%9F%98%80"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(formURLEncode(c.pairs), c.expected);
    }
}

TEST(GoogleCalendarOAuth, RedirectURIReversesTheClientIDDomain) {
    // The dot-separated domain of the client ID is reversed and put in front, and
    // ":/oauth2callback" follows. An ID without that domain gets only the
    // "com.googleusercontent.apps." prefix.
    EXPECT_EQ(GoogleCalendarOAuth::redirectURI("1234-abc.apps.googleusercontent.com"),
              "com.googleusercontent.apps.1234-abc:/oauth2callback");
    EXPECT_EQ(GoogleCalendarOAuth::reversedClientID("plain-id"), "com.googleusercontent.apps.plain-id");
}

TEST(GoogleCalendarOAuth, AuthorizeURLItemsInOrderWithTheHintOnlyWhenGiven) {
    const std::vector<QueryItem> base{
        {"client_id", "cid"},
        {"redirect_uri", "com.x:/oauth2callback"},
        {"response_type", "code"},
        {"scope", "https://www.googleapis.com/auth/calendar.events.readonly"},
        {"access_type", "offline"},
        {"code_challenge", "ch"},
        {"code_challenge_method", "S256"},
        {"state", "st"},
        {"prompt", "consent"},
    };
    auto withHint = base;
    withHint.emplace_back("login_hint", "a b@example.com");
    struct Case {
        std::optional<std::string> hint;
        std::vector<QueryItem> expected;
    };
    // Both no hint and an empty hint leave out login_hint. A given hint is added last, after
    // prompt.
    const Case cases[] = {{std::nullopt, base}, {"", base}, {"a b@example.com", withHint}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint.value_or("(none)"));
        const std::string url = GoogleCalendarOAuth::authorizeURL("cid", "com.x:/oauth2callback", "ch", "st", c.hint);
        // rfind starting at position 0 only matches a prefix, so the URL must begin with the
        // authorize endpoint.
        EXPECT_EQ(url.rfind("https://accounts.google.com/o/oauth2/v2/auth?", 0), 0u);
        EXPECT_EQ(queryItems(url), c.expected);
    }
    // The raw query: what a query allows stays as it is, a space does not.
    const std::string url =
        GoogleCalendarOAuth::authorizeURL("cid", "com.x:/oauth2callback", "ch", "st", "a b+c@example.com");
    // In the query, ':' and '/' in the redirect and scope stay unescaped, unlike the form bodies
    // below. The hint's space becomes %20 and its '+' becomes %2B.
    EXPECT_EQ(url.substr(url.find('?') + 1),
              "client_id=cid&redirect_uri=com.x:/oauth2callback&response_type=code"
              "&scope=https://www.googleapis.com/auth/calendar.events.readonly&access_type=offline"
              "&code_challenge=ch&code_challenge_method=S256&state=st&prompt=consent"
              "&login_hint=a%20b%2Bc@example.com");
}

TEST(CalendarOAuthBodies, PairsInOrderWithTheSecretOnlyWhenGiven) {
    struct Case {
        const char* name;
        std::string body;
        const char* expected;
    };
    const Case cases[] = {
        {"google exchange", GoogleCalendarOAuth::tokenRequestBody("c", "v", "id", "r:/cb", std::nullopt),
         "code=c&client_id=id&code_verifier=v&redirect_uri=r%3A%2Fcb&grant_type=authorization_code"},
        {"google exchange with secret", GoogleCalendarOAuth::tokenRequestBody("c", "v", "id", "r", "s+1"),
         "code=c&client_id=id&code_verifier=v&redirect_uri=r&grant_type=authorization_code&client_secret=s%2B1"},
        {"google refresh, empty secret", GoogleCalendarOAuth::refreshRequestBody("rt", "id", ""),
         "refresh_token=rt&client_id=id&grant_type=refresh_token"},
        {"google refresh with secret", GoogleCalendarOAuth::refreshRequestBody("rt", "id", "s"),
         "refresh_token=rt&client_id=id&grant_type=refresh_token&client_secret=s"},
        {"outlook exchange", OutlookCalendarOAuth::tokenRequestBody("c", "v", "id"),
         "client_id=id&code=c&code_verifier=v&redirect_uri=quor%3A%2F%2Foauth%2Fcallback"
         "&grant_type=authorization_code&scope=Calendars.Read%20offline_access"},
        {"outlook refresh", OutlookCalendarOAuth::refreshRequestBody("", "id"),
         "client_id=id&refresh_token=&grant_type=refresh_token&scope=Calendars.Read%20offline_access"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.body, c.expected);
    }
}

TEST(OutlookCalendarOAuth, AuthorizeURLItemsInOrder) {
    const std::string url = OutlookCalendarOAuth::authorizeURL("cid", "ch", "st");
    EXPECT_EQ(url.rfind("https://login.microsoftonline.com/common/oauth2/v2.0/authorize?", 0), 0u);
    EXPECT_EQ(queryItems(url), (std::vector<QueryItem>{{"client_id", "cid"},
                                                       {"redirect_uri", "quor://oauth/callback"},
                                                       {"response_type", "code"},
                                                       {"scope", "Calendars.Read offline_access"},
                                                       {"code_challenge", "ch"},
                                                       {"code_challenge_method", "S256"},
                                                       {"state", "st"},
                                                       {"response_mode", "query"}}));
    // Unlike Google's query, this one ends with response_mode=query, and the space in the scope is
    // written %20.
    EXPECT_EQ(url.substr(url.find('?') + 1),
              "client_id=cid&redirect_uri=quor://oauth/callback&response_type=code"
              "&scope=Calendars.Read%20offline_access&code_challenge=ch&code_challenge_method=S256&state=st"
              "&response_mode=query");
}

TEST(CalendarOAuthProviderKind, RawValuesAndTokenKeys) {
    // Only the exact lower-case raw values parse, so "Google" gives nullopt.
    EXPECT_EQ(calendarOAuthProviderKind("google"), CalendarOAuthProviderKind::google);
    EXPECT_EQ(calendarOAuthProviderKind("outlook"), CalendarOAuthProviderKind::outlook);
    EXPECT_EQ(calendarOAuthProviderKind("Google"), std::nullopt);
    // Keys follow com.quor.app.<provider>.calendar.<name>; all() lists the access token, refresh
    // token and email in that order.
    EXPECT_EQ(CalendarTokenKeys::all(CalendarOAuthProviderKind::google),
              (std::vector<std::string>{"com.quor.app.google.calendar.access_token",
                                        "com.quor.app.google.calendar.refresh_token",
                                        "com.quor.app.google.calendar.email"}));
    EXPECT_EQ(CalendarTokenKeys::refreshToken(CalendarOAuthProviderKind::outlook),
              "com.quor.app.outlook.calendar.refresh_token");
}

}  // namespace
}  // namespace quor::calendar
