/*
 * Turns the hosted backend's auth-state events into the controller's state and a process-wide
 * signed-in flag, and runs the browser sign-in. `start` finds the address and key, builds the
 * client through `makeClient` and routes its events into `applyAuthEvent`, which changes state
 * only through `setState`. `setState` updates the mutex-guarded gate before it calls
 * `onStateChange`. `signIn` starts the loopback server and opens the browser; the server's
 * callback is posted to the main loop and reaches `handleCallback`, whose exchange answer counts
 * only for the attempt it was started for. Closures hold weak copies of `self_`, so work arriving
 * after the controller is destroyed does nothing.
 */
#include "account/auth_controller.hpp"

#include "account/auth_backend.hpp"
#include "platform/foundation/folders.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/ui/application.hpp"
#include "platform/workspace/bundle_locations.hpp"
#include "platform/workspace/workspace.hpp"

#include "core/log_fields.hpp"
#include "core/logger.hpp"

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace quor::account {
namespace fnd = platform::foundation;
namespace {

// The signed-in flag behind its own mutex, the only state in this file read off the main thread.
struct Gate {
    std::mutex lock;
    bool signedIn = false;
};

// A function-local static, so the gate is built on its first use from any thread.
Gate& gate() {
    static Gate g;
    return g;
}

void setSignedInGate(bool value) {
    std::lock_guard lock(gate().lock);
    gate().signedIn = value;
}

// Built lazily by `shared`; `resetForTesting` replaces it, and the old controller's `self_` then
// expires, so its pending closures find nothing to call.
std::unique_ptr<AuthController> gShared;

}  // namespace

bool signedInGate() {
    std::lock_guard lock(gate().lock);
    return gate().signedIn;
}

// Every enumerator has a case, so "UNKNOWN" is reached only for a value outside the enumeration.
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

std::optional<std::string> cleanConfigValue(const std::string& text) {
    std::string value = fnd::text::trimmed(text);
    if (value.empty() || value.find("$(") != std::string::npos) return std::nullopt;
    return value;
}

// Sources are tried in order, and a source whose value is not clean falls through to the next; the
// defaults string comes last, so an unclean one there gives none.
std::optional<std::string> lookupConfigValue(const std::string& plistKey, const std::string& fileName,
                                             const std::string& defaultsKey) {
    if (auto plist = platform::workspace::infoPlistString(platform::workspace::mainBundlePath(), plistKey)) {
        if (auto value = cleanConfigValue(*plist)) return value;
    }
    // The whole file is read and then trimmed, so a trailing newline in it is harmless.
    if (std::ifstream in{fnd::homeFolder() / ".quor-secrets" / fileName, std::ios::binary}) {
        std::stringstream content;
        content << in.rdbuf();
        if (auto value = cleanConfigValue(content.str())) return value;
    }
    if (auto stored = fnd::UserDefaults::standard().stringForKey(defaultsKey)) return cleanConfigValue(*stored);
    return std::nullopt;
}

// `self_` owns the only strong pointer to this controller's address; callbacks capture weak copies
// of it.
AuthController::AuthController()
    : makeClient([](const fnd::URL& address, const std::string& key) -> std::shared_ptr<AuthBackendClient> {
          return HostedAuthClient::make(address, key);
      }),
      callbackServer_(std::make_unique<OAuthCallbackServer>(kSignInThanksURL)),
      self_(std::make_shared<AuthController*>(this)) {}

// A client that outlives the controller must not call back into freed memory.
AuthController::~AuthController() {
    if (client_) client_->onAuthStateChange = nullptr;
}

AuthController& AuthController::shared() {
    if (!gShared) gShared = std::make_unique<AuthController>();
    return *gShared;
}

void AuthController::resetForTesting() {
    gShared = std::make_unique<AuthController>();
    setSignedInGate(false);
}

// Session-bearing events without a session count as signed out; the last three kinds leave the
// state alone but are still logged.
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

void AuthController::start() {
    std::optional<fnd::URL> address;
    // An address that does not parse leaves `address` empty and ends in the misconfigured state.
    if (auto text = lookupConfigValue("SUPABASE_URL", "supabase.url", "SupabaseURL")) address = fnd::URL::parse(*text);
    // Tokens travel to this address: plain http only to this machine.
    if (address && address->scheme() == "http" && !address->isLoopback()) address.reset();
    std::optional<std::string> key;
    // The key is looked up only once the address has passed the scheme check.
    if (address) key = lookupConfigValue("SUPABASE_ANON_KEY", "supabase.anon-key", "SupabaseAnonKey");
    if (!address || !key) {
        core::appLog("ERROR", "auth: Supabase not configured (no URL/anon key)");
        setState(State::misconfigured());
        return;
    }
    client_ = makeClient(*address, *key);
    std::weak_ptr<AuthController*> weak = self_;
    // The handler reaches the controller only while `self_` is alive.
    client_->onAuthStateChange = [weak](AuthEvent event, const std::optional<AuthSession>& session) {
        if (auto self = weak.lock()) (*self)->applyAuthEvent(event, session);
    };
    client_->start();
}

void AuthController::signIn() {
    // A second call while one is in flight does nothing.
    if (!client_ || signInInFlight) return;
    signInInFlight = true;
    // Bumped before the server starts, so an exchange answer of an earlier attempt no longer
    // matches.
    ++signInAttempt_;
    std::weak_ptr<AuthController*> weak = self_;
    try {
        callbackServer_->startCallbackServer([weak](const std::string& url) {
            fnd::mainLoop().async([weak, url] {
                if (auto self = weak.lock()) (*self)->handleCallback(url);
            });
        });
        const auto port = callbackServer_->boundPort();
        // No bound port is treated like a failed start, so it takes the port-busy message.
        if (!port) throw OAuthCallbackServer::StartError(OAuthCallbackServer::ServerError::noPortAvailable);
        const std::string redirect = "http://127.0.0.1:" + std::to_string(*port) + "/callback";
        const std::string page = client_->googleSignInURL(redirect);
        platform::workspace::Workspace::shared().openURL(page);
    } catch (const OAuthCallbackServer::StartError&) {
        core::appLog("ERROR", "auth: no free loopback port for sign-in");
        // Ending the attempt stops the server and clears the flag, so the user can try again at
        // once.
        endSignInAttempt();
        if (onSignInError) onSignInError(kSignInPortBusyText);
    } catch (const std::exception& e) {
        core::appLog("ERROR", std::string("auth: sign-in start failed: ") + e.what());
        endSignInAttempt();
        if (onSignInError) onSignInError(kSignInFailedText);
    }
}

void AuthController::handleCallback(const std::string& callbackURL) {
    if (!client_) {
        endSignInAttempt();
        return;
    }
    // The code proves nothing without the verifier of our own attempt.
    if (!signInInFlight) {
        core::appLog("INFO", "auth: callback ignored: no sign-in in flight");
        return;
    }
    std::weak_ptr<AuthController*> weak = self_;
    // The attempt number is captured now and compared when the answer arrives.
    client_->sessionFromCallback(callbackURL, [weak, attempt = signInAttempt_](std::optional<std::string> error) {
        auto self = weak.lock();
        if (!self) return;
        AuthController& controller = **self;
        if (error) core::appLog("ERROR", "auth: session(from:) failed: " + *error);
        // The answer of an attempt given up meanwhile must not end the one
        // the user has started since.
        if (attempt != controller.signInAttempt_) return;
        if (error) {
            if (controller.onSignInError) controller.onSignInError(kSignInFailedText);
        } else {
            // The sign-in window comes back in front of the browser.
            platform::ui::Application::shared().activate();
        }
        // Reached for success and failure alike, but only for the current attempt.
        controller.endSignInAttempt();
    });
}

// The state is not touched here; it changes only when the client's signed-out event arrives.
void AuthController::signOut() {
    if (!client_) return;
    client_->signOut([](std::optional<std::string> error) {
        if (error) core::appLog("ERROR", "auth: sign-out failed: " + *error);
    });
}

void AuthController::abandonPendingSignIn() {
    if (client_) client_->abandonSignIn();
    // The server is stopped here, so a late callback finds no server.
    endSignInAttempt();
}

void AuthController::endSignInAttempt() {
    signInInFlight = false;
    callbackServer_->stop();
}

void AuthController::setState(State state) {
    // An equal state is dropped, so a token refresh with an unchanged e-mail reaches no one.
    if (state == state_) return;
    state_ = std::move(state);
    // The gate is set before anyone hears of the change, so that a trust
    // check run from the handler already sees the new value.
    setSignedInGate(state_.isSignedIn());
    if (onStateChange) onStateChange(state_);
}

}  // namespace quor::account
