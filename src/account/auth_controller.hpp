#pragma once
// The sign-in controller: whether the user is signed in, and with which
// e-mail. It reads the hosted backend's configuration, builds the backend's
// client, turns the client's auth-state events into its state (every change
// sets `signedInGate` first and then tells the delegate through
// `onStateChange`), runs the browser sign-in through the loopback callback
// server, and signs out. Main thread only, except the gate.

#include "account/oauth_callback_server.hpp"
#include "platform/foundation/http_client.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quor::account {

// The account state. Two states are equal when they are the same case and,
// when signed in, their e-mails are equal (two absent e-mails are equal).
struct AuthState {
    enum class Kind { signedIn, unknown, signedOut, misconfigured };
    Kind kind = Kind::unknown;
    std::optional<std::string> email;  // only for signedIn

    static AuthState signedIn(std::optional<std::string> email) { return {Kind::signedIn, std::move(email)}; }
    static AuthState unknown() { return {}; }
    static AuthState signedOut() { return {Kind::signedOut, std::nullopt}; }
    static AuthState misconfigured() { return {Kind::misconfigured, std::nullopt}; }

    bool isSignedIn() const { return kind == Kind::signedIn; }
    bool operator==(const AuthState&) const = default;
};

// The kinds of event on the backend's auth-state sequence.
enum class AuthEvent {
    initialSession,
    passwordRecovery,
    signedIn,
    signedOut,
    tokenRefreshed,
    userUpdated,
    userDeleted,
    mfaChallengeVerified,
};

// The word an event is logged under ("INITIAL_SESSION", ...).
std::string_view authEventWord(AuthEvent event);

// The session an event carries: its user's id and e-mail (which the backend may leave out).
struct AuthSession {
    std::string userID;
    std::optional<std::string> email;
};

// Whether the state is signed in; readable from any thread. Set by the
// controller before every state change is delivered.
bool signedInGate();

class AuthBackendClient;

// The user texts of a failed sign-in.
inline constexpr const char* kSignInFailedText = "Sign-in failed. Please try again.";
inline constexpr const char* kSignInPortBusyText =
    "Couldn't start sign-in — a needed port is busy. Quit other apps and try again.";

// A configuration value as found: trimmed; none when empty or when it still
// holds an unexpanded build-setting placeholder ("$(").
std::optional<std::string> cleanConfigValue(const std::string& text);
// The first of the main bundle's Info.plist entry, the file ~/.quor-secrets/<file>
// and the user-defaults string that yields a clean value.
std::optional<std::string> lookupConfigValue(const std::string& plistKey, const std::string& fileName,
                                             const std::string& defaultsKey);

class AuthController {
public:
    using State = AuthState;

    static AuthController& shared();
    // Puts the shared controller and the gate back to their first state (tests).
    static void resetForTesting();

    const State& state() const { return state_; }
    const std::optional<std::string>& currentEmail() const { return currentEmail_; }
    const std::optional<std::string>& currentUserID() const { return currentUserID_; }

    // Called on the main thread after every change of state, never for an equal value.
    std::function<void(const State&)> onStateChange;
    // Called on the main thread with a text for the user when a sign-in fails.
    std::function<void(const std::string&)> onSignInError;

    // Applies one (event, session) pair of the backend's auth-state sequence
    // and logs "auth: event=<WORD> signedIn=<true|false>".
    void applyAuthEvent(AuthEvent event, const std::optional<AuthSession>& session);

    // Reads the configuration and builds the client, which then delivers the
    // stored session as the first event; or logs the missing configuration
    // and becomes misconfigured. Once, at launch, after the callbacks are set.
    void start();
    // Opens the browser on the backend's sign-in page with a loopback redirect;
    // one at a time; failures reach `onSignInError`.
    void signIn();
    // Ends the session; the state follows through the client's signed-out event.
    void signOut();
    // The browser reached the loopback server with this address.
    void handleCallback(const std::string& callbackURL);

    // Gives up the browser sign-in under way: not in flight any more, its
    // verifier forgotten and the callback server stopped, so that the user can
    // start again at once and a late callback finds no server. The sign-in
    // window calls it whenever it becomes key.
    void abandonPendingSignIn();

    // A sign-in has been started and its callback not handled yet.
    bool signInInFlight = false;
    OAuthCallbackServer& callbackServer() { return *callbackServer_; }

    // Builds the backend's client from the address and key (the real one
    // unless a test replaces it).
    using ClientFactory = std::function<std::shared_ptr<AuthBackendClient>(const platform::foundation::URL& address,
                                                                          const std::string& publicKey)>;
    ClientFactory makeClient;

    AuthController();
    ~AuthController();
    AuthController(const AuthController&) = delete;
    AuthController& operator=(const AuthController&) = delete;

private:
    void setState(State state);
    void endSignInAttempt();

    State state_;
    std::optional<std::string> currentEmail_;
    std::optional<std::string> currentUserID_;
    std::shared_ptr<AuthBackendClient> client_;
    std::unique_ptr<OAuthCallbackServer> callbackServer_;
    // Counts the browser sign-ins started, so that an exchange answers only its own.
    std::uint64_t signInAttempt_ = 0;
    std::shared_ptr<AuthController*> self_;
};

}  // namespace quor::account
