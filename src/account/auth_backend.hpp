#pragma once
// The client of the hosted authentication backend: what the sign-in
// controller asks of it (a sign-in page address, a session from the browser's
// callback, a sign-out) and the ordered sequence of auth-state events it
// delivers. `HostedAuthClient` speaks the backend's PKCE flow over HTTP and
// keeps the session in the keychain; tests may put a scripted client in its place.

#include "account/auth_controller.hpp"
#include "platform/foundation/http_client.hpp"
#include "platform/foundation/main_loop.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace quor::account {

// A failure the backend or the network reported, with a description for the log.
struct AuthBackendError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class AuthBackendClient {
public:
    virtual ~AuthBackendClient() = default;

    // Receives every (event, session) pair on the main loop, in order. Set
    // before `start`.
    std::function<void(AuthEvent, const std::optional<AuthSession>&)> onAuthStateChange;

    // Emits the stored session (or none) as the initial session.
    virtual void start() = 0;
    // The address of the backend's Google sign-in page, which redirects to
    // `redirectURL` when done. Throws AuthBackendError.
    virtual std::string googleSignInURL(const std::string& redirectURL) = 0;
    // Exchanges the code in the browser's callback for a session, which is
    // stored and announced as signed in; `done` runs on the main loop with the
    // failure, if any.
    virtual void sessionFromCallback(const std::string& callbackURL,
                                     std::function<void(std::optional<std::string> error)> done) = 0;
    // Ends every session of the user; the local session is removed and
    // "signed out" announced even when the backend cannot be reached. `done`
    // runs on the main loop with the backend's failure, if any.
    virtual void signOut(std::function<void(std::optional<std::string> error)> done) = 0;
    // Forgets the sign-in under way (its PKCE verifier), so that a callback
    // arriving later proves nothing.
    virtual void abandonSignIn() {}
};

// The keychain item that holds the session (service "com.quor.app").
inline constexpr const char* kAuthSessionKeychainService = "com.quor.app";
inline constexpr const char* kAuthSessionKeychainAccount = "auth.session";

// Refreshing starts this long before the access token expires.
inline constexpr double kRefreshLeadSeconds = 60;
// After a failed refresh the next try waits this long, doubling up to the limit.
inline constexpr double kRefreshRetryFirstSeconds = 5;
inline constexpr double kRefreshRetryLimitSeconds = 300;

class HostedAuthClient : public AuthBackendClient, public std::enable_shared_from_this<HostedAuthClient> {
public:
    static std::shared_ptr<HostedAuthClient> make(platform::foundation::URL address, std::string publicKey);
    ~HostedAuthClient() override;

    void start() override;
    std::string googleSignInURL(const std::string& redirectURL) override;
    void sessionFromCallback(const std::string& callbackURL,
                             std::function<void(std::optional<std::string> error)> done) override;
    void signOut(std::function<void(std::optional<std::string> error)> done) override;
    void abandonSignIn() override { verifier_.reset(); }

    struct StoredSession {
        std::string accessToken;
        std::string refreshToken;
        double expiresAt = 0;  // seconds since 1970
        AuthSession user;
    };

private:
    HostedAuthClient(platform::foundation::URL address, std::string publicKey);

    std::string endpoint(const std::string& pathAndQuery) const;
    platform::foundation::URLRequest jsonRequest(const std::string& pathAndQuery, const std::string& body) const;
    void emit(AuthEvent event, const std::optional<AuthSession>& session);
    void adopt(const StoredSession& session, AuthEvent event);
    void forgetSession();
    void scheduleRefresh(double delaySeconds);
    void refresh();

    platform::foundation::URL address_;
    std::string publicKey_;
    std::optional<StoredSession> session_;
    // The PKCE verifier of the sign-in under way: in memory only, used once.
    std::optional<std::string> verifier_;
    std::shared_ptr<platform::foundation::WorkItem> refreshItem_;
    double nextRetrySeconds_ = kRefreshRetryFirstSeconds;
    // Counts every change of session (adopted or forgotten), so that a late
    // refresh answer can tell whether its session is still the one held.
    std::uint64_t sessionSerial_ = 0;
};

// The session as stored in the keychain, and back; none when the text is not one.
std::string encodeStoredSession(const HostedAuthClient::StoredSession& session);
std::optional<HostedAuthClient::StoredSession> decodeStoredSession(const std::string& text);
// A session from the backend's token answer; throws AuthBackendError when it
// lacks a field, or a field has the wrong type or a count no integer holds.
HostedAuthClient::StoredSession sessionFromTokenResponse(const std::string& body, double now);

}  // namespace quor::account
