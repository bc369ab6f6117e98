// The Google calendar source end to end over real HTTP: a loopback server
// plays Google's token endpoint and the Calendar API, the tokens live in the
// keychain stand-in, and every failure ends in one log line and an empty
// list.

#include "calendar/google_calendar_provider.hpp"

#include "calendar/calendar_connect_controller.hpp"
#include "platform/foundation/background_work.hpp"
#include "platform/foundation/keychain.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/ui/testing.hpp"
#include "platform/ui/window.hpp"
#include "support/local_http_server.hpp"
#include "support/test_environment.hpp"
#include "fake_google.hpp"

#include <gtest/gtest.h>


namespace quor::calendar {
namespace {

namespace fnd = platform::foundation;
namespace ui = platform::ui;

// Each test starts with a fresh user interface and no shared connect controller. The client ID is
// stored with surrounding whitespace, so the refresh forms below show that it is trimmed before
// being sent.
class GoogleCalendarProviderTest : public testing::QuorTest {
protected:
    GoogleCalendarProviderTest() {
        ui::resetUserInterfaceForTesting();
        CalendarConnectController::resetSharedForTesting();
        fnd::UserDefaults::standard().setString("GoogleOAuthClientID", "  client-1.apps.googleusercontent.com\n");
    }
    ~GoogleCalendarProviderTest() override { CalendarConnectController::resetSharedForTesting(); }

    // Each call builds a new provider on the shared token store, with a session routed to the fake
    // server.
    std::shared_ptr<GoogleCalendarProvider> makeProvider() {
        return std::make_shared<GoogleCalendarProvider>(
            store, std::make_shared<fnd::URLSession>(google.configuration()));
    }

    double now() { return fnd::secondsSince1970(fnd::now()); }
    // Writes the access token and, when given, an expiry that many seconds from now; without one,
    // no expiry is written.
    void storeAccessToken(const std::string& token, std::optional<double> expiresIn) {
        store->write(token, kAccessKey);
        if (expiresIn) fnd::UserDefaults::standard().setDouble(kExpiryKey, now() + *expiresIn);
    }

    // Runs the main loop until background work drains, and fails the test if any is still pending
    // after 30 seconds.
    void settle() { ASSERT_TRUE(fnd::settleBackgroundWork(env.loop(), std::chrono::seconds(30)).empty()); }

    // Asks for busy times over a span wide enough to cover any event here. It checks that the
    // completion does not run before settle(), runs exactly once, and runs on the main thread; a
    // missing answer becomes an empty list.
    std::vector<BusyInterval> query(CalendarProvider& provider) {
        std::optional<std::vector<BusyInterval>> answer;
        provider.busyIntervals(fnd::dateFromSeconds(0), fnd::dateFromSeconds(2e9), [&](std::vector<BusyInterval> b) {
            EXPECT_TRUE(env.loop().isMainThread());
            EXPECT_FALSE(answer);
            answer = std::move(b);
        });
        EXPECT_FALSE(answer);
        settle();
        EXPECT_TRUE(answer);
        return answer.value_or(std::vector<BusyInterval>{});
    }

    // The log lines as "LEVEL message".
    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        for (const auto& line : env.logFileLines()) {
            const auto split = testing::splitLogFileLine(line);
            lines.push_back(split.level + " " + split.message);
        }
        return lines;
    }

    FakeGoogle google;
    std::shared_ptr<KeychainTokenStore> store = std::make_shared<KeychainTokenStore>();
};

// Without a refresh token the provider reports denied and answers an access request synchronously
// with false; a query then sends nothing and logs nothing.
TEST_F(GoogleCalendarProviderTest, WithoutARefreshTokenNothingIsAskedAndNothingLogged) {
    auto provider = makeProvider();
    EXPECT_FALSE(provider->isAvailable());
    EXPECT_EQ(provider->accessState(), CalendarAccessState::denied);
    std::optional<bool> granted;
    provider->requestAccess([&](bool g) { granted = g; });
    EXPECT_EQ(granted, false) << "answered at once, on the caller's thread";
    EXPECT_TRUE(query(*provider).empty());
    EXPECT_TRUE(google.server.requests().empty());
    EXPECT_TRUE(logLines().empty());

    // Availability follows whether a refresh token is stored under the key, not what it holds.
    store->write("", kRefreshKey);
    EXPECT_TRUE(provider->isAvailable()) << "an empty refresh token is still a stored one";
    EXPECT_EQ(provider->accessState(), CalendarAccessState::granted);
    provider->requestAccess([&](bool g) { granted = g; });
    EXPECT_EQ(granted, true);
}

TEST_F(GoogleCalendarProviderTest, EveryFailureEndsInOneLogLineAndAnEmptyList) {
    const std::string events = std::string("GET ") + kEventsPath + " Bearer ";
    const std::string refreshed = "INFO calendar_token_refreshed provider=google";
    const std::string busy = "ERROR calendar_busy: provider=google error=";
    const std::string decoding = "The data couldn't be read because it isn't in the correct format.";
    // One scenario: what is stored before the query, the scripted replies, and what must follow:
    // the requests in order, whether the event comes back, and the new log lines.
    struct Row {
        const char* name;
        std::optional<std::string> accessToken;  // stored before the query
        std::optional<double> expiresIn;         // the stored expiry, from now; none: no expiry stored
        std::vector<Reply> tokenReplies;
        std::vector<Reply> eventReplies;
        std::vector<std::string> requests;
        bool busy;
        std::vector<std::string> lines;
    };
    // A stored expiry of 0 or -5 seconds counts as expired, as does no expiry at all; each of
    // these refreshes before the first events call. A 401 from the events call triggers one
    // refresh and a retry. In the two-401s row no access token is stored, so the sequence is
    // refresh, 401, refresh, 401, and then the status is reported. A refused grant, whether 400 or
    // 401 with invalid_grant, logs reauth_needed instead of an error.
    const Row rows[] = {
        {"a fresh token is used as it is", "A", 600, {}, {{200, kEventsBody}}, {events + "A"}, true, {}},
        {"a token expiring now is refreshed first", "A", 0,
         {{200, R"({"access_token":"B","expires_in":3600})"}}, {{200, kEventsBody}},
         {"POST /token", events + "B"}, true, {refreshed}},
        {"a token without expiry is refreshed first", "A", std::nullopt,
         {{200, R"({"access_token":"B"})"}}, {{200, kEventsBody}}, {"POST /token", events + "B"}, true, {refreshed}},
        {"an answer without access token keeps the stored one", "A", -5,
         {{200, R"({"access_token":null,"expires_in":3600})"}}, {{200, kEventsBody}},
         {"POST /token", events + "A"}, true, {refreshed}},
        {"a 401 is refreshed and retried once", "A", 600,
         {{200, R"({"access_token":"B","expires_in":3600})"}}, {{401, ""}, {200, kEventsBody}},
         {events + "A", "POST /token", events + "B"}, true, {refreshed}},
        {"two 401s fail with the status, after at most two refreshes", std::nullopt, std::nullopt,
         {{200, R"({"access_token":"B"})"}, {200, R"({"access_token":"C"})"}}, {{401, ""}, {401, ""}},
         {"POST /token", events + "B", "POST /token", events + "C"}, false,
         {refreshed, refreshed, busy + "Network error (401)."}},
        {"an events status other than 200 or 401", "A", 600, {}, {{503, "busy"}}, {events + "A"}, false,
         {busy + "Network error (503)."}},
        {"an events body that does not decode", "A", 600, {}, {{200, R"({"items":"none"})"}}, {events + "A"}, false,
         {busy + decoding + " (wrong type for items)"}},
        {"the grant is refused", std::nullopt, std::nullopt, {{400, R"({"error":"invalid_grant"})"}}, {},
         {"POST /token"}, false, {"INFO calendar_reauth_needed provider=google"}},
        {"a 401 refusing the grant", std::nullopt, std::nullopt, {{401, R"({"error":"invalid_grant"})"}}, {},
         {"POST /token"}, false, {"INFO calendar_reauth_needed provider=google"}},
        {"another token error", std::nullopt, std::nullopt, {{400, R"({"error":"invalid_client"})"}}, {},
         {"POST /token"}, false, {busy + "Network error (400)."}},
        {"a token error that is not JSON", std::nullopt, std::nullopt, {{400, "<html>"}}, {}, {"POST /token"}, false,
         {busy + "Network error (400)."}},
        {"a token endpoint failing otherwise", std::nullopt, std::nullopt, {{500, R"({"error":"invalid_grant"})"}},
         {}, {"POST /token"}, false, {busy + "Network error (500)."}},
        {"a token answer that does not decode", std::nullopt, std::nullopt, {{200, R"({"expires_in":"soon"})"}}, {},
         {"POST /token"}, false, {busy + decoding + " (wrong type for expires_in)"}},
        // A count no integer holds is as wrong as a text.
        {"an expiry beyond every integer", std::nullopt, std::nullopt,
         {{200, R"({"access_token":"B","expires_in":1e300})"}}, {}, {"POST /token"}, false,
         {busy + decoding + " (wrong type for expires_in)"}},
        {"an expiry beyond the largest signed integer", std::nullopt, std::nullopt,
         {{200, R"({"access_token":"B","expires_in":18446744073709551615})"}}, {}, {"POST /token"}, false,
         {busy + decoding + " (wrong type for expires_in)"}},
        {"neither the answer nor the store has an access token", std::nullopt, std::nullopt,
         {{200, R"({"expires_in":3600})"}}, {}, {"POST /token"}, false,
         {refreshed, busy + "Sign-in failed: no_access_token"}},
    };
    // The server and the log file persist across rows. Each row clears the keychain and the
    // expiry, stores only the refresh token, and loads the fake's queues. Counts taken before the
    // query let the checks look only at what this row added.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fnd::Keychain::deleteGenericPasswords("com.quor.app");
        fnd::UserDefaults::standard().removeObjectForKey(kExpiryKey);
        store->write(kRefreshToken, kRefreshKey);
        if (row.accessToken) storeAccessToken(*row.accessToken, row.expiresIn);
        google.tokenReplies.assign(row.tokenReplies.begin(), row.tokenReplies.end());
        google.eventReplies.assign(row.eventReplies.begin(), row.eventReplies.end());
        const auto requestsBefore = google.requestLines().size();
        const auto linesBefore = logLines().size();

        auto provider = makeProvider();
        const auto answer = query(*provider);

        const auto requests = google.requestLines();
        // Drops the requests that earlier rows made, by the count taken before this row's query.
        EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<long>(requestsBefore), requests.end()),
                  row.requests);
        const auto lines = logLines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(linesBefore), lines.end()), row.lines);
        if (row.busy) {
            ASSERT_EQ(answer.size(), 1u);
            // 1741078800 is the start of kEventsBody's single event, in seconds since 1970.
            EXPECT_EQ(answer[0].start, fnd::dateFromSeconds(1741078800));
        } else {
            EXPECT_TRUE(answer.empty());
        }
        EXPECT_EQ(store->read(kRefreshKey), kRefreshToken) << "a refresh never loses the refresh token";
    }
}

// The refresh answer brings a new refresh token and an expires_in, and both must end up stored.
TEST_F(GoogleCalendarProviderTest, ARefreshStoresTheTokensInTheKeychainAndTheExpiryAMinuteEarly) {
    store->write(kRefreshToken, kRefreshKey);
    google.tokenReplies = {{200, R"({"access_token":"B","refresh_token":"R2","expires_in":3600,"scope":"x"})"}};
    google.eventReplies = {{200, kEventsBody}};
    auto provider = makeProvider();
    const double before = now();
    EXPECT_EQ(query(*provider).size(), 1u);

    EXPECT_EQ(store->read(kAccessKey), "B");
    EXPECT_EQ(store->read(kRefreshKey), "R2");
    // With expires_in 3600 the stored expiry is 3540 seconds past the time read before the query,
    // so the token counts as expired 60 seconds early.
    EXPECT_EQ(fnd::UserDefaults::standard().doubleForKey(kExpiryKey), before + 3540);
    ASSERT_EQ(google.forms.size(), 1u);
    // Fields come in this order, the client ID trimmed, and with no client_secret because none is
    // configured.
    EXPECT_EQ(google.forms[0],
              "refresh_token=refresh-R&client_id=client-1.apps.googleusercontent.com&grant_type=refresh_token");
    const auto requests = google.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer B");

    // The tokens are in the keychain's file and nowhere else.
    const std::string defaultsFile = fileText(fnd::UserDefaults::standardFile());
    // The access token is searched for with its quotes, because a bare B would match unrelated
    // text in the file.
    for (const char* token : {"\"B\"", "R2", "refresh-R"}) {
        SCOPED_TRACE(token);
        EXPECT_EQ(defaultsFile.find(token), std::string::npos);
        for (const auto& line : env.logFileLines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
    }
    EXPECT_EQ(fnd::Keychain::genericPassword("com.quor.app", kRefreshKey), "R2");
}

// The secret is stored in the defaults with whitespace around it, so the test can tell the trimmed
// form from the stored one.
TEST_F(GoogleCalendarProviderTest, TheClientSecretMovesFromTheDefaultsIntoTheKeychainAndIsNeverLogged) {
    const std::string secret = "GOCSPX-very-secret";
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setString("GoogleOAuthClientSecret", " " + secret + "\n");
    store->write(kRefreshToken, kRefreshKey);
    // Neither token answer has expires_in, so no expiry is stored and the second query refreshes
    // again. That is why two token replies and two forms are expected.
    google.tokenReplies = {{200, R"({"access_token":"B"})"}, {200, R"({"access_token":"C"})"}};
    google.eventReplies = {{200, kEventsBody}, {200, kEventsBody}};
    auto provider = makeProvider();
    query(*provider);
    query(*provider);  // the second read finds it in the keychain

    ASSERT_EQ(google.forms.size(), 2u);
    for (const auto& form : google.forms) {
        EXPECT_EQ(form, "refresh_token=refresh-R&client_id=client-1.apps.googleusercontent.com"
                        "&grant_type=refresh_token&client_secret=" + secret);
    }
    EXPECT_FALSE(defaults.objectForKey("GoogleOAuthClientSecret"));
    // The keychain keeps the value exactly as it was written, whitespace included; only the form
    // carries it trimmed.
    EXPECT_EQ(fnd::Keychain::genericPassword("com.quor.app", "GoogleOAuthClientSecret"), " " + secret + "\n");
    // The move is logged once, on the first read, and the secret itself appears in no line.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"INFO calendar: google_client_secret_moved to=keychain",
                                                    "INFO calendar_token_refreshed provider=google",
                                                    "INFO calendar_token_refreshed provider=google"}));
    // No file under the home folder but the keychain's holds the secret.
    int files = 0;
    // Every regular file under the test home is scanned except the keychain's own store.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(env.home())) {
        if (!entry.is_regular_file() || entry.path() == fnd::Keychain::storeFile()) continue;
        SCOPED_TRACE(entry.path().string());
        ++files;
        EXPECT_EQ(fileText(entry.path()).find(secret), std::string::npos);
    }
    EXPECT_GE(files, 2) << "the defaults and the log file were looked at";
}

// A secret made only of spaces is left out of the form. A client ID that is blank, empty or not a
// string reads as absent.
TEST_F(GoogleCalendarProviderTest, ABlankClientSecretIsLeftOutAndABlankClientIDIsNotConfigured) {
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setString("GoogleOAuthClientSecret", "   ");
    store->write(kRefreshToken, kRefreshKey);
    google.tokenReplies = {{200, R"({"access_token":"B"})"}};
    google.eventReplies = {{200, kEventsBody}};
    auto provider = makeProvider();
    query(*provider);
    ASSERT_EQ(google.forms.size(), 1u);
    EXPECT_EQ(google.forms[0].find("client_secret"), std::string::npos);

    for (const char* clientID : {" \t\n", ""}) {
        SCOPED_TRACE(clientID);
        defaults.setString("GoogleOAuthClientID", clientID);
        EXPECT_FALSE(provider->clientID());
    }
    defaults.setInteger("GoogleOAuthClientID", 42);
    EXPECT_FALSE(provider->clientID()) << "a number is not a client id";
    // An expiry of 0 forces a refresh, and the missing client ID stops that refresh before any
    // request goes out.
    fnd::UserDefaults::standard().setDouble(kExpiryKey, 0);
    const auto before = google.server.requests().size();
    EXPECT_TRUE(query(*provider).empty());
    EXPECT_EQ(google.server.requests().size(), before) << "nothing is sent without a client id";
    EXPECT_EQ(logLines().back(), "ERROR calendar_busy: provider=google error=Calendar connection isn't set up yet.");
}

// Two refused grants: both are logged, but only the first hands over to the connect controller.
TEST_F(GoogleCalendarProviderTest, ARefusedGrantNudgesOncePerProvider) {
    store->write(kRefreshToken, kRefreshKey);
    google.tokenReplies = {{400, R"({"error":"invalid_grant"})"}, {400, R"({"error":"invalid_grant"})"}};
    auto provider = makeProvider();
    query(*provider);
    EXPECT_TRUE(provider->reauthNudgedThisSession());
    EXPECT_TRUE(CalendarConnectController::sharedExistsForTesting()) << "the nudge hands over to the controller";

    // Removing the controller lets the test see whether the second refusal creates it again.
    CalendarConnectController::resetSharedForTesting();
    query(*provider);
    EXPECT_FALSE(CalendarConnectController::sharedExistsForTesting()) << "no second nudge";
    EXPECT_EQ(logLines(), (std::vector<std::string>(2, "INFO calendar_reauth_needed provider=google")));
    EXPECT_EQ(store->read(kRefreshKey), kRefreshToken) << "the provider never deletes tokens";

    // A refresh that finds no refresh token at all is a refused grant too.
    store->write(std::nullopt, kRefreshKey);
    std::optional<OAuthOutcome<std::string>> outcome;
    provider->refreshAccessToken([&](OAuthOutcome<std::string> o) { outcome = std::move(o); });
    settle();
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(std::holds_alternative<OAuthStepFailure>(*outcome));
    EXPECT_EQ(std::get<OAuthError>(std::get<OAuthStepFailure>(*outcome)), OAuthError::invalidGrant());
}

// A token endpoint that is not an address.
class NoEndpointProvider : public GoogleCalendarProvider {
public:
    using GoogleCalendarProvider::GoogleCalendarProvider;
    // An empty endpoint makes the refresh fail before any request, logged as the server error
    // bad_url.
    std::string tokenEndpoint() override { return ""; }
};

// A session whose every answer carries no HTTP status.
class StatuslessSession : public fnd::URLSession {
public:
    // Answers every request on the main loop, with no response status and the events body; the
    // provider logs this as status 0.
    StatuslessSession() : URLSession(fnd::URLSessionConfiguration::ephemeral()) {}
    void dataTask(const fnd::URLRequest&, std::function<void(fnd::DataTaskResult)> completion) override {
        fnd::mainLoop().async([completion] { completion({std::nullopt, 0, kEventsBody}); });
    }
};

// Three providers fail in three ways, and each adds exactly one error line, in the order the
// queries ran.
TEST_F(GoogleCalendarProviderTest, AnUnusableAddressARefusedConnectionAndAStatuslessAnswerAreLogged) {
    store->write(kRefreshToken, kRefreshKey);
    auto noEndpoint = std::make_shared<NoEndpointProvider>(store, std::make_shared<fnd::URLSession>(google.configuration()));
    // No access token is stored, so this query starts with a refresh and fails on the empty
    // endpoint.
    query(*noEndpoint);

    // A fresh access token sends the statusless provider straight to the events call, with no
    // refresh.
    storeAccessToken("A", 600);
    auto statusless = std::make_shared<GoogleCalendarProvider>(store, std::make_shared<StatuslessSession>());
    EXPECT_TRUE(query(*statusless).empty());

    auto refused = makeProvider();
    // With the server stopped the connection is refused, and the log carries the session's own
    // error text.
    google.server.stop();
    EXPECT_TRUE(query(*refused).empty());

    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "ERROR calendar_busy: provider=google error=Sign-in failed: bad_url",
                              "ERROR calendar_busy: provider=google error=Network error (0).",
                              "ERROR calendar_busy: provider=google error=Could not connect to the server.",
                          }));
}

// The user-facing text of each OAuthError kind; the httpError status appears in the text.
TEST(OAuthErrorText, EachCaseHasItsUserText) {
    struct Case {
        OAuthError error;
        const char* text;
    };
    const Case cases[] = {
        {OAuthError::serverError("bad_url"), "Sign-in failed: bad_url"},
        {OAuthError::httpError(401), "Network error (401)."},
        {OAuthError::notConfigured(), "Calendar connection isn't set up yet."},
        {OAuthError::flowCancelled(), "Connection was cancelled."},
        {OAuthError::invalidGrant(), "Calendar access expired \u2014 reconnect."},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.errorDescription(), c.text);
}

// With no window open, the provider creates a 1×1 borderless window with zero alpha and keeps it
// visible. Once a window exists, that window is the anchor.
TEST_F(GoogleCalendarProviderTest, TheSignInAnchorIsAnOpenWindowElseAnInvisibleOneThatTheProviderKeeps) {
    auto provider = makeProvider();
    ui::Window* anchor = provider->presentationAnchor();
    ASSERT_NE(anchor, nullptr);
    EXPECT_EQ(anchor, provider->anchorWindow().get());
    EXPECT_EQ(anchor->frame(), (fnd::Rect{0, 0, 1, 1}));
    EXPECT_EQ(anchor->alphaValue(), 0);
    EXPECT_EQ(anchor->styleMask(), ui::kWindowStyleBorderless);
    EXPECT_TRUE(anchor->isVisible());

    // Once a window exists the anchor is that window; a key window comes first.
    auto first = provider->anchorWindow();
    // The kept window is the only window so far, so it is still the anchor.
    EXPECT_EQ(provider->presentationAnchor(), first.get());
    ui::Window titled({100, 100, 300, 200}, ui::kWindowStyleTitled);
    titled.makeKeyAndOrderFront();
    // A titled window that has become key is chosen over the kept one.
    EXPECT_EQ(provider->presentationAnchor(), &titled);
    EXPECT_EQ(provider->anchorWindow(), first) << "the kept window is not replaced while others exist";
}

}  // namespace
}  // namespace quor::calendar
