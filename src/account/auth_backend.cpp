/*
 * A client for a hosted authentication backend, which signs in with a code exchange and a
 * verifier, keeps the session fresh and signs out. The session is stored as JSON in the Keychain.
 * start loads the stored session and schedules a refresh. googleSignInURL makes the verifier that
 * the later call to sessionFromCallback needs. adopt is where every new session passes: it stores
 * the session, bumps sessionSerial_, schedules the next refresh and reports the change. Network
 * work runs in background tasks that only post and parse. All member state is changed in main-loop
 * closures that hold the client weakly.
 */
#include "account/auth_backend.hpp"

#include "core/logger.hpp"
#include "platform/foundation/background_work.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/crypto.hpp"
#include "platform/foundation/json_text.hpp"
#include "platform/foundation/keychain.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/url_query.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quor::account {
namespace fnd = platform::foundation;
using nlohmann::json;

namespace {

// How long the backend may take to answer one request.
constexpr double kRequestTimeoutSeconds = 30;

// The backend's own words for a failed request, else its status.
std::string describeFailure(int status, const std::string& body) {
    // The keys are tried in order and the first string value wins. For example, status 400 with
    // {"msg":"Invalid"} gives "Invalid". A body that does not parse, or has none of these keys as
    // strings, gives "HTTP status 400".
    try {
        const auto answer = fnd::parseOutsideJson(body);
        for (const char* key : {"error_description", "msg", "message", "error"}) {
            if (answer.contains(key) && answer[key].is_string()) return answer[key].get<std::string>();
        }
    } catch (const std::exception&) {
    }
    return "HTTP status " + std::to_string(status);
}

// A count of seconds from the token answer. A number no integer can hold is
// as wrong as a text would be: the whole answer is refused.
double secondsField(const json& value) {
    constexpr double kLimit = 9.2e18;  // just inside the 64-bit integer range
    // Negative values pass, as long as they stay within the limit.
    const double seconds = value.get<double>();  // a text or an object throws here
    if (!std::isfinite(seconds) || std::fabs(seconds) >= kLimit) {
        throw AuthBackendError("a count of seconds out of range");
    }
    return seconds;
}

// Answers that say "not now" rather than "no such session": the request is
// worth repeating later.
bool isTransientStatus(int status) { return status == 408 || status == 429 || status < 400 || status >= 500; }

// Each request gets a fresh ephemeral session. Errors thrown by the request propagate to the
// caller's try block.
std::string postJSON(const fnd::URLRequest& request, int* status) {
    fnd::URLSession session(fnd::URLSessionConfiguration::ephemeral());
    auto [response, body] = session.data(request);
    *status = response.statusCode;
    return body;
}

}  // namespace

// ---- The stored form.

std::string encodeStoredSession(const HostedAuthClient::StoredSession& session) {
    json user = {{"id", session.user.userID}};
    // A missing email is stored as null, so decoding brings it back as absent.
    user["email"] = session.user.email ? json(*session.user.email) : json(nullptr);
    return fnd::jsonText(json{{"access_token", session.accessToken},
                              {"refresh_token", session.refreshToken},
                              {"expires_at", session.expiresAt},
                              {"user", user}});
}

std::optional<HostedAuthClient::StoredSession> decodeStoredSession(const std::string& text) {
    // Any missing key or mistyped field makes the stored text unusable, and the result is nullopt.
    // An email that is not a string is treated as absent.
    try {
        const auto j = fnd::parseOutsideJson(text);
        HostedAuthClient::StoredSession session;
        session.accessToken = j.at("access_token").get<std::string>();
        session.refreshToken = j.at("refresh_token").get<std::string>();
        session.expiresAt = j.at("expires_at").get<double>();
        session.user.userID = j.at("user").at("id").get<std::string>();
        const auto& email = j.at("user").at("email");
        if (email.is_string()) session.user.email = email.get<std::string>();
        return session;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

HostedAuthClient::StoredSession sessionFromTokenResponse(const std::string& body, double now) {
    try {
        const auto j = fnd::parseOutsideJson(body);
        HostedAuthClient::StoredSession session;
        session.accessToken = j.at("access_token").get<std::string>();
        session.refreshToken = j.at("refresh_token").get<std::string>();
        // An absolute expires_at is preferred. Otherwise the relative expires_in is added to now:
        // with now = 1000 and expires_in = 3600, the session expires at 4600.
        if (j.contains("expires_at") && j["expires_at"].is_number()) {
            session.expiresAt = secondsField(j["expires_at"]);
        } else {
            session.expiresAt = now + secondsField(j.at("expires_in"));
        }
        session.user.userID = j.at("user").at("id").get<std::string>();
        const auto& user = j.at("user");
        // An empty email is treated as absent.
        if (user.contains("email") && user["email"].is_string() && !user["email"].get<std::string>().empty()) {
            session.user.email = user["email"].get<std::string>();
        }
        return session;
    } catch (const std::exception&) {
        throw AuthBackendError("the token answer is not a session");
    }
}

// ---- The client.

std::shared_ptr<HostedAuthClient> HostedAuthClient::make(fnd::URL address, std::string publicKey) {
    // The client must be owned by a shared_ptr, because its callbacks use weak_from_this.
    return std::shared_ptr<HostedAuthClient>(new HostedAuthClient(std::move(address), std::move(publicKey)));
}

HostedAuthClient::HostedAuthClient(fnd::URL address, std::string publicKey)
    : address_(std::move(address)), publicKey_(std::move(publicKey)) {}

HostedAuthClient::~HostedAuthClient() {
    // A pending refresh is cancelled. Its closure only holds the client weakly.
    if (refreshItem_) refreshItem_->cancel();
}

std::string HostedAuthClient::endpoint(const std::string& pathAndQuery) const {
    std::string base = address_.absoluteString();
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + pathAndQuery;
}

fnd::URLRequest HostedAuthClient::jsonRequest(const std::string& pathAndQuery, const std::string& body) const {
    // Every request is a POST of JSON with a 30-second timeout, and carries the public key in the
    // "apikey" header.
    fnd::URLRequest request;
    request.url = endpoint(pathAndQuery);
    request.httpMethod = "POST";
    request.httpBody = body;
    request.timeoutInterval = kRequestTimeoutSeconds;
    request.setValue("application/json", "Content-Type");
    request.setValue(publicKey_, "apikey");
    return request;
}

void HostedAuthClient::emit(AuthEvent event, const std::optional<AuthSession>& session) {
    // Always delivered later on the main loop, even when called from the main loop. It is dropped
    // if the client is gone or no handler is set when it runs.
    fnd::mainLoop().async([weak = weak_from_this(), event, session] {
        auto self = weak.lock();
        if (self && self->onAuthStateChange) self->onAuthStateChange(event, session);
    });
}

void HostedAuthClient::start() {
    // start emits initialSession even when there is no stored session, passing the user or
    // nullopt. If the session is already inside its refresh lead, the negative delay means an
    // immediate refresh.
    const auto stored = fnd::Keychain::genericPassword(kAuthSessionKeychainService, kAuthSessionKeychainAccount);
    if (stored) {
        session_ = decodeStoredSession(*stored);
        // An item we cannot read would fail every later start as well.
        if (!session_) fnd::Keychain::deleteGenericPassword(kAuthSessionKeychainService, kAuthSessionKeychainAccount);
    }
    emit(AuthEvent::initialSession, session_ ? std::optional(session_->user) : std::nullopt);
    if (session_) scheduleRefresh(session_->expiresAt - kRefreshLeadSeconds - fnd::wallSeconds());
}

std::string HostedAuthClient::googleSignInURL(const std::string& redirectURL) {
    // A verifier made from 32 random bytes. The challenge is the base64url of its SHA-256. Each
    // call replaces the verifier, so only the callback of the latest address can succeed.
    const auto random = fnd::randomBytes(32);
    verifier_ = fnd::base64URLEncoded(std::string(random.begin(), random.end()));
    const std::string challenge = fnd::base64URLEncoded(fnd::sha256Digest(*verifier_));
    return endpoint("/auth/v1/authorize?" + fnd::encodedQuery({{"provider", "google"},
                                                                {"redirect_to", redirectURL},
                                                                {"code_challenge", challenge},
                                                                {"code_challenge_method", "s256"}}));
}

void HostedAuthClient::sessionFromCallback(const std::string& callbackURL,
                                           std::function<void(std::optional<std::string>)> done) {
    // The verifier serves this one attempt, whatever its outcome.
    const auto verifier = std::exchange(verifier_, std::nullopt);
    // Failures are always reported on the main loop, so done never runs inside this call.
    const auto fail = [done](std::string why) {
        fnd::mainLoop().async([done, why = std::move(why)] { done(why); });
    };
    auto items = fnd::queryItems(callbackURL);
    // Decoded escapes may be any bytes; text that is not UTF-8 is no callback of the backend's.
    const auto isText = [](const fnd::QueryItem& item) {
        return fnd::text::isValidUTF8(item.first) && fnd::text::isValidUTF8(item.second);
    };
    // One item that is not valid UTF-8 makes the whole callback count as unreadable.
    if (items && !std::all_of(items->begin(), items->end(), isText)) items.reset();
    if (!items) return fail("the callback address is not readable");
    const auto value = [&](const char* name) -> std::optional<std::string> {
        for (const auto& [key, v] : *items) {
            if (key == name) return v;
        }
        return std::nullopt;
    };
    // A backend error is checked before the code, and its description is appended after ": " when
    // present.
    if (const auto error = value("error")) {
        return fail("the sign-in page answered " + *error + (value("error_description") ? ": " + *value("error_description") : ""));
    }
    const auto code = value("code");
    // The verifier was already taken above, so a callback without a code also ends the waiting
    // sign-in.
    if (!code || code->empty()) return fail("the callback carries no code");
    if (!verifier) return fail("no sign-in is waiting for this callback");
    const auto request = jsonRequest("/auth/v1/token?grant_type=pkce",
                                     fnd::jsonText(json{{"auth_code", *code}, {"code_verifier", *verifier}}));
    // Network errors and parse errors both become the failure text.
    fnd::BackgroundWork::shared().async("auth.token", [weak = weak_from_this(), request, done] {
        std::optional<StoredSession> session;
        std::string why;
        try {
            int status = 0;
            const std::string body = postJSON(request, &status);
            if (status == 200) {
                session = sessionFromTokenResponse(body, fnd::wallSeconds());
            } else {
                why = describeFailure(status, body);
            }
        } catch (const std::exception& e) {
            why = e.what();
        }
        fnd::mainLoop().async([weak, session, why, done] {
            auto self = weak.lock();
            if (self && session) {
                self->adopt(*session, AuthEvent::signedIn);
                done(std::nullopt);
            } else {
                // A session that arrives after the client has gone is not stored.
                done(session ? "the sign-in ended meanwhile" : why);
            }
        });
    });
}

void HostedAuthClient::adopt(const StoredSession& session, AuthEvent event) {
    session_ = session;
    // Bumping the serial makes any refresh still in flight discard its answer.
    ++sessionSerial_;
    fnd::Keychain::setGenericPassword(kAuthSessionKeychainService, kAuthSessionKeychainAccount,
                                      encodeStoredSession(session));
    // A good session resets the retry back-off, so the next failure starts again at the first
    // interval.
    nextRetrySeconds_ = kRefreshRetryFirstSeconds;
    scheduleRefresh(session.expiresAt - kRefreshLeadSeconds - fnd::wallSeconds());
    emit(event, session.user);
}

// Clears the session without emitting an event. Callers emit signedOut themselves.
void HostedAuthClient::forgetSession() {
    if (refreshItem_) refreshItem_->cancel();
    refreshItem_.reset();
    session_.reset();
    ++sessionSerial_;
    fnd::Keychain::deleteGenericPassword(kAuthSessionKeychainService, kAuthSessionKeychainAccount);
}

void HostedAuthClient::scheduleRefresh(double delaySeconds) {
    // At most one refresh is ever pending. A negative delay runs the refresh at once.
    if (refreshItem_) refreshItem_->cancel();
    refreshItem_ = fnd::mainLoop().asyncAfter(fnd::seconds(std::max(0.0, delaySeconds)), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->refresh();
    });
}

void HostedAuthClient::refresh() {
    // Without a session there is nothing to refresh, and no further refresh is scheduled.
    if (!session_) return;
    const auto request = jsonRequest("/auth/v1/token?grant_type=refresh_token",
                                     fnd::jsonText(json{{"refresh_token", session_->refreshToken}}));
    // The answer speaks for this session only: after a sign-out or another
    // sign-in meanwhile it is dropped.
    const std::uint64_t refreshed = sessionSerial_;
    fnd::BackgroundWork::shared().async("auth.refresh", [weak = weak_from_this(), request, refreshed] {
        std::optional<StoredSession> session;
        int status = 0;
        std::string why;
        try {
            const std::string body = postJSON(request, &status);
            if (status == 200) {
                session = sessionFromTokenResponse(body, fnd::wallSeconds());
            } else {
                why = describeFailure(status, body);
            }
        } catch (const std::exception& e) {
            status = 0;  // an unusable answer counts as a failed exchange
            why = e.what();
        }
        fnd::mainLoop().async([weak, session, status, why, refreshed] {
            auto self = weak.lock();
            // A reply is dropped if the client is gone, the session was cleared, or a newer
            // session has taken its place.
            if (!self || !self->session_ || self->sessionSerial_ != refreshed) return;
            if (session) {
                self->adopt(*session, AuthEvent::tokenRefreshed);
                return;
            }
            core::appLog("ERROR", "auth: token refresh failed: " + why);
            // Status 0, from an exception, and any status below 400 other than 200 count as
            // transient, as do 408, 429 and 5xx. For example, 503 retries, while 400 or 401 ends
            // the session.
            if (!isTransientStatus(status)) {
                // The backend no longer knows the session.
                self->forgetSession();
                self->emit(AuthEvent::signedOut, std::nullopt);
            } else {
                // Keep the session through a network failure, a time-out or a
                // rate limit, and try again later.
                self->scheduleRefresh(self->nextRetrySeconds_);
                self->nextRetrySeconds_ = std::min(self->nextRetrySeconds_ * 2, kRefreshRetryLimitSeconds);
            }
        });
    });
}

void HostedAuthClient::signOut(std::function<void(std::optional<std::string>)> done) {
    std::optional<fnd::URLRequest> request;
    // The request is built before forgetSession runs, because it needs the access token that
    // forgetSession discards.
    if (session_) {
        request = jsonRequest("/auth/v1/logout?scope=global", "{}");
        request->setValue("Bearer " + session_->accessToken, "Authorization");
    }
    // The local session goes whatever the backend says: a user who signs out
    // must not stay signed in because the network is down.
    forgetSession();
    emit(AuthEvent::signedOut, std::nullopt);
    if (!request) {
        // Without a session, done is still called asynchronously, with no error.
        fnd::mainLoop().async([done] { done(std::nullopt); });
        return;
    }
    fnd::BackgroundWork::shared().async("auth.logout", [request = *request, done] {
        std::optional<std::string> why;
        try {
            int status = 0;
            const std::string body = postJSON(request, &status);
            // Any status outside 2xx becomes an error for done, even though the local sign-out has
            // already happened.
            if (status < 200 || status > 299) why = describeFailure(status, body);
        } catch (const std::exception& e) {
            why = e.what();
        }
        fnd::mainLoop().async([done, why] { done(why); });
    });
}

}  // namespace quor::account
