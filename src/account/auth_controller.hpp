#pragma once
// The account state: whether the user is signed in, and with which e-mail.
// The hosted backend's auth-state events come in through `applyAuthEvent`;
// every change of state sets `signedInGate` first and then tells the
// delegate through `onStateChange`. Main thread only, except the gate.

#include <functional>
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

private:
    void setState(State state);

    State state_;
    std::optional<std::string> currentEmail_;
    std::optional<std::string> currentUserID_;
};

}  // namespace quor::account
