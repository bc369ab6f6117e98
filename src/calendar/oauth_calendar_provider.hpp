#pragma once
// Busy time from a calendar web service with OAuth 2.0 tokens: the part that
// is the same for every service. The access and refresh tokens live in a
// `TokenStore` (the keychain in the program), the access token's expiry in
// the user defaults. A query refreshes an expired access token with the
// refresh-token grant, sends the events request with the bearer token, and
// on a 401 refreshes once more and retries once. No query ever fails: a
// failure is logged and gives an empty list; an expired grant nudges the
// user to reconnect, once per provider.
//
// Nothing here starts an authorization flow: a provider works only once a
// refresh token is stored under its key.
//
// Every step continues on the main loop; the network waits never block it.

#include "calendar/calendar_provider.hpp"
#include "calendar/events_decoding_error.hpp"
#include "calendar/oauth_error.hpp"
#include "calendar/oauth_provider_kind.hpp"
#include "calendar/token_store.hpp"
#include "platform/foundation/http_client.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quor::platform::ui {
class Window;
}

namespace quor::calendar {

// The interface the OAuth calendar sources share.
class OAuthCalendarProvider : public CalendarProvider {};

// A token-endpoint answer that is not JSON or has a field of the wrong type.
struct TokenResponseDecodingError {
    std::string reason;
};

// Why one step of a query failed.
using OAuthStepFailure =
    std::variant<OAuthError, platform::foundation::URLError, EventsDecodingError, TokenResponseDecodingError>;
// The failure as a user reads it (an OAuthError's own text).
std::string localizedDescription(const OAuthStepFailure& failure);

// The outcome of one asynchronous step.
template <typename T>
using OAuthOutcome = std::variant<T, OAuthStepFailure>;

class BaseOAuthCalendarProvider : public OAuthCalendarProvider,
                                  public std::enable_shared_from_this<BaseOAuthCalendarProvider> {
public:
    // The token-endpoint answer; a missing or null field is absent.
    struct Resp {
        std::optional<std::string> access_token;
        std::optional<std::string> refresh_token;
        std::optional<long long> expires_in;  // seconds
    };
    static std::variant<Resp, TokenResponseDecodingError> decodeResp(std::string_view body);

    // An answer of the service: its status and body.
    struct Answer {
        std::string body;
        int statusCode = 0;
    };

    BaseOAuthCalendarProvider(CalendarOAuthProviderKind kind, std::shared_ptr<TokenStore> store,
                              std::shared_ptr<platform::foundation::URLSession> session);
    ~BaseOAuthCalendarProvider() override;

    CalendarOAuthProviderKind kind() const { return kind_; }
    // "com.quor.app.<kind>.calendar.access_expiry": seconds since 1970 after
    // which the stored access token counts as expired.
    std::string expiryKey() const;

    // ---- CalendarProvider (availability and state only read the store)
    bool isAvailable() override { return hasRefreshToken(); }
    CalendarAccessState accessState() override;
    // Asks nothing: completes at once, on the caller's thread, with whether a refresh token is stored.
    void requestAccess(std::function<void(bool granted)> completion) override;
    void busyIntervals(platform::foundation::Date from, platform::foundation::Date to,
                       BusyIntervalsCompletion completion) override;

    // A refresh token is stored (the empty one too).
    bool hasRefreshToken();
    // Stores the answer's tokens, and its expiry one minute early; absent
    // fields leave the stored values as they are.
    void storeTokens(const Resp& answer);
    // The stored access token while it is fresh, else a refreshed one.
    void validAccessToken(std::function<void(OAuthOutcome<std::string>)> completion);
    // The refresh-token grant; a rejected grant fails with `invalidGrant`.
    void refreshAccessToken(std::function<void(OAuthOutcome<std::string>)> completion);
    // The events body for the window, refreshing and retrying once after a 401.
    void fetchEvents(platform::foundation::Date from, platform::foundation::Date to,
                     std::function<void(OAuthOutcome<std::string>)> completion);
    // A form POST; the status is not judged here.
    void postForm(const std::string& address, const std::string& body,
                  std::function<void(OAuthOutcome<Answer>)> completion);
    // A GET with the bearer token; the status is not judged here.
    void authorizedGET(const std::string& url, const std::string& accessToken,
                       std::function<void(OAuthOutcome<Answer>)> completion);
    // Hands the reconnect prompt to the connect controller, once per provider.
    void nudgeReauth();
    bool reauthNudgedThisSession() const { return reauthNudgedThisSession_; }

    // The window a web sign-in sheet would hang from: the key window, else
    // the main window, else the first window; with none at all an invisible
    // 1 × 1 window that this provider keeps. Main thread.
    platform::ui::Window* presentationAnchor();
    const std::shared_ptr<platform::ui::Window>& anchorWindow() const { return anchorWindow_; }

    // ---- What a service fills in.
    // None in the base: no service, no client.
    virtual std::optional<std::string> clientID() { return std::nullopt; }
    virtual std::string tokenEndpoint() { return {}; }
    virtual std::string refreshRequestBody(const std::string& refreshToken, const std::string& clientID) = 0;
    virtual std::string eventsRequestURL(platform::foundation::Date from, platform::foundation::Date to) = 0;
    virtual std::variant<std::vector<BusyInterval>, EventsDecodingError> parseBusyIntervals(std::string_view body) = 0;

protected:
    TokenStore& store() { return *store_; }

private:
    // Logs the failure (an expired grant also nudges) and completes with nothing.
    void finishQuery(const OAuthStepFailure& failure, const BusyIntervalsCompletion& completion);
    void send(const platform::foundation::URLRequest& request, std::function<void(OAuthOutcome<Answer>)> completion);

    CalendarOAuthProviderKind kind_;
    std::shared_ptr<TokenStore> store_;
    std::shared_ptr<platform::foundation::URLSession> session_;
    std::shared_ptr<platform::ui::Window> anchorWindow_;
    bool reauthNudgedThisSession_ = false;
};

}  // namespace quor::calendar
