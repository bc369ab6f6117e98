#include "account/auth_controller.hpp"

#include "core/log_fields.hpp"
#include "core/logger.hpp"

#include <memory>
#include <mutex>

namespace quor::account {
namespace {

struct Gate {
    std::mutex lock;
    bool signedIn = false;
};

Gate& gate() {
    static Gate g;
    return g;
}

void setSignedInGate(bool value) {
    std::lock_guard lock(gate().lock);
    gate().signedIn = value;
}

std::unique_ptr<AuthController> gShared;

}  // namespace

bool signedInGate() {
    std::lock_guard lock(gate().lock);
    return gate().signedIn;
}

std::string_view authEventWord(AuthEvent event) {
    switch (event) {
        case AuthEvent::initialSession: return "INITIAL_SESSION";
        case AuthEvent::passwordRecovery: return "PASSWORD_RECOVERY";
        case AuthEvent::signedIn: return "SIGNED_IN";
        case AuthEvent::signedOut: return "SIGNED_OUT";
        case AuthEvent::tokenRefreshed: return "TOKEN_REFRESHED";
        case AuthEvent::userUpdated: return "USER_UPDATED";
        case AuthEvent::userDeleted: return "USER_DELETED";
        case AuthEvent::mfaChallengeVerified: return "MFA_CHALLENGE_VERIFIED";
    }
    return "UNKNOWN";
}

AuthController& AuthController::shared() {
    if (!gShared) gShared = std::make_unique<AuthController>();
    return *gShared;
}

void AuthController::resetForTesting() {
    gShared = std::make_unique<AuthController>();
    setSignedInGate(false);
}

void AuthController::applyAuthEvent(AuthEvent event, const std::optional<AuthSession>& session) {
    switch (event) {
        case AuthEvent::initialSession:
        case AuthEvent::signedIn:
        case AuthEvent::tokenRefreshed:
        case AuthEvent::userUpdated:
            if (session) {
                currentEmail_ = session->email;
                currentUserID_ = session->userID;
                setState(State::signedIn(session->email));
            } else {
                currentUserID_.reset();
                setState(State::signedOut());
            }
            break;
        case AuthEvent::signedOut:
            currentEmail_.reset();
            currentUserID_.reset();
            setState(State::signedOut());
            break;
        case AuthEvent::passwordRecovery:
        case AuthEvent::userDeleted:
        case AuthEvent::mfaChallengeVerified:
            break;
    }
    core::appLog("INFO", "auth: event=" + std::string(authEventWord(event)) +
                             " signedIn=" + core::boolWord(state_.isSignedIn()));
}

void AuthController::setState(State state) {
    if (state == state_) return;
    state_ = std::move(state);
    // The gate is set before anyone hears of the change, so that a trust
    // check run from the handler already sees the new value.
    setSignedInGate(state_.isSignedIn());
    if (onStateChange) onStateChange(state_);
}

}  // namespace quor::account
