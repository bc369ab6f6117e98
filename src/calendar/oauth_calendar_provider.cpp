/*
 * Runs the OAuth query chain shared by all services. busyIntervals moves to the main loop and
 * checks for a refresh token. fetchEvents then asks validAccessToken for a token, which reuses the
 * stored one while its expiry in the user defaults lies ahead and otherwise runs
 * refreshAccessToken. The events GET follows, with one refresh and one retry after a 401. Each
 * request goes through postForm or authorizedGET into send, and each outcome comes back as a
 * variant of a value or an OAuthStepFailure. finishQuery turns a failure into a log line and an
 * empty list. Each step captures shared_from_this, so the provider must be owned by a shared_ptr.
 */
#include "calendar/oauth_calendar_provider.hpp"

#include "calendar/calendar_connect_controller.hpp"
#include "core/logger.hpp"
#include "platform/foundation/json_text.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/ui/window.hpp"

#include <nlohmann/json.hpp>


namespace quor::calendar {
namespace fnd = platform::foundation;
namespace ui = platform::ui;
using nlohmann::json;

namespace {

// The longest wait for more data from the token endpoint or the events API.
constexpr double kRequestTimeoutSeconds = 60;
// The access token counts as expired this long before the service's own
// expiry, so a request never goes out with a token that lapses on the way.
constexpr double kExpiryMarginSeconds = 60;
// The invisible window a sign-in sheet hangs from when no window is open.
constexpr fnd::Rect kAnchorWindowRect{0, 0, 1, 1};

// Serves both kinds of decoding error; their reason is appended in parentheses.
constexpr const char* kDecodingDescription = "The data couldn't be read because it isn't in the correct format.";

double nowSince1970() { return fnd::secondsSince1970(fnd::now()); }

// A present, non-null member of the wrong type fails the whole answer.
template <typename T>
bool readOptional(const json& object, const char* key, std::optional<T>& into, std::string& bad) {
    const auto it = object.find(key);
    // An absent or null member leaves the optional untouched and counts as success.
    if (it == object.end() || it->is_null()) return true;
    if constexpr (std::is_same_v<T, std::string>) {
        // The comma expression records the offending key and returns false, so the caller can name
        // the field.
        if (!it->is_string()) return bad = key, false;
        into = it->template get<std::string>();
    } else {
        // A number that no integer holds is as wrong as a text.
        const auto whole = platform::foundation::wholeInt64(*it);
        if (!whole) return bad = key, false;
        into = *whole;
    }
    return true;
}

}  // namespace

// The last branch serves both EventsDecodingError and TokenResponseDecodingError, since each
// carries a reason.
std::string localizedDescription(const OAuthStepFailure& failure) {
    return std::visit(
        [](const auto& f) -> std::string {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, OAuthError>) {
                return f.errorDescription();
            } else if constexpr (std::is_same_v<F, fnd::URLError>) {
                return f.localizedDescription();
            } else {
                return std::string(kDecodingDescription) + " (" + f.reason + ")";
            }
        },
        failure);
}

std::variant<BaseOAuthCalendarProvider::Resp, TokenResponseDecodingError> BaseOAuthCalendarProvider::decodeResp(
    std::string_view body) {
    const json root = fnd::parseOutsideJson(body, false);
    if (root.is_discarded()) return TokenResponseDecodingError{"not JSON"};
    if (!root.is_object()) return TokenResponseDecodingError{"not an object"};
    Resp answer;
    std::string bad;
    // The checks short-circuit, so only the first wrongly typed field is named. {"access_token":1}
    // gives "wrong type for access_token", while {"expires_in":3600} alone decodes with both
    // tokens absent.
    if (!readOptional(root, "access_token", answer.access_token, bad) ||
        !readOptional(root, "refresh_token", answer.refresh_token, bad) ||
        !readOptional(root, "expires_in", answer.expires_in, bad)) {
        return TokenResponseDecodingError{"wrong type for " + bad};
    }
    return answer;
}

BaseOAuthCalendarProvider::BaseOAuthCalendarProvider(CalendarOAuthProviderKind kind, std::shared_ptr<TokenStore> store,
                                                     std::shared_ptr<fnd::URLSession> session)
    : kind_(kind), store_(std::move(store)), session_(std::move(session)) {}

BaseOAuthCalendarProvider::~BaseOAuthCalendarProvider() {
    // Takes the invisible anchor window off screen, if one was made, when the provider goes.
    if (anchorWindow_) anchorWindow_->orderOut();
}

std::string BaseOAuthCalendarProvider::expiryKey() const {
    // One key per provider kind keeps each service's expiry apart.
    return "com.quor.app." + std::string(rawValue(kind_)) + ".calendar.access_expiry";
}

CalendarAccessState BaseOAuthCalendarProvider::accessState() {
    // Only the presence of a refresh token decides; the service is not asked whether it is still
    // valid.
    return hasRefreshToken() ? CalendarAccessState::granted : CalendarAccessState::denied;
}

void BaseOAuthCalendarProvider::requestAccess(std::function<void(bool granted)> completion) {
    if (completion) completion(hasRefreshToken());
}

bool BaseOAuthCalendarProvider::hasRefreshToken() {
    return store_->read(CalendarTokenKeys::refreshToken(kind_)).has_value();
}

// ---------------------------------------------------------------------------
// The query

void BaseOAuthCalendarProvider::busyIntervals(fnd::Date from, fnd::Date to, BusyIntervalsCompletion completion) {
    // The captured self keeps the provider alive until the last callback has run.
    auto self = shared_from_this();
    fnd::mainLoop().async([self, from, to, completion = std::move(completion)] {
        // Without a refresh token the query completes empty, with no network request and no log
        // line.
        if (!self->hasRefreshToken()) return completion({});
        self->fetchEvents(from, to, [self, completion](OAuthOutcome<std::string> bytes) {
            if (const auto* failure = std::get_if<OAuthStepFailure>(&bytes)) {
                return self->finishQuery(*failure, completion);
            }
            // Parsing runs only on a successful body; a parse error goes through finishQuery just
            // like a network failure.
            auto parsed = self->parseBusyIntervals(std::get<std::string>(bytes));
            if (const auto* error = std::get_if<EventsDecodingError>(&parsed)) {
                return self->finishQuery(*error, completion);
            }
            completion(std::move(std::get<std::vector<BusyInterval>>(parsed)));
        });
    });
}

void BaseOAuthCalendarProvider::finishQuery(const OAuthStepFailure& failure,
                                            const BusyIntervalsCompletion& completion) {
    // Only an invalidGrant OAuth error counts as an expired grant; HTTP, transport and decoding
    // failures are logged as errors.
    const auto* oauth = std::get_if<OAuthError>(&failure);
    if (oauth && oauth->kind() == OAuthErrorKind::invalidGrant) {
        core::appLog("INFO", "calendar_reauth_needed provider=" + std::string(rawValue(kind_)));
        nudgeReauth();
    } else {
        core::appLog("ERROR", "calendar_busy: provider=" + std::string(rawValue(kind_)) +
                                  " error=" + localizedDescription(failure));
    }
    // Every failure still completes with an empty list, so the caller always hears back, just with
    // no busy time.
    completion({});
}

void BaseOAuthCalendarProvider::fetchEvents(fnd::Date from, fnd::Date to,
                                            std::function<void(OAuthOutcome<std::string>)> completion) {
    auto self = shared_from_this();
    validAccessToken([self, from, to, completion](OAuthOutcome<std::string> token) {
        if (const auto* failure = std::get_if<OAuthStepFailure>(&token)) return completion(*failure);
        const std::string url = self->eventsRequestURL(from, to);
        self->authorizedGET(url, std::get<std::string>(token), [self, url, completion](OAuthOutcome<Answer> first) {
            if (const auto* failure = std::get_if<OAuthStepFailure>(&first)) return completion(*failure);
            const Answer& answer = std::get<Answer>(first);
            if (answer.statusCode == 200) return completion(answer.body);
            // A status other than 200 or 401 fails at once with no refresh; a 403, for example,
            // becomes httpError(403).
            if (answer.statusCode != 401) return completion(OAuthError::httpError(answer.statusCode));
            // The token was refused before its time: refresh once and retry once.
            self->refreshAccessToken([self, url, completion](OAuthOutcome<std::string> fresh) {
                if (const auto* failure = std::get_if<OAuthStepFailure>(&fresh)) return completion(*failure);
                // The retry's outcome is final: a second 401 becomes httpError(401) and does not
                // start another refresh.
                self->authorizedGET(url, std::get<std::string>(fresh), [completion](OAuthOutcome<Answer> second) {
                    if (const auto* failure = std::get_if<OAuthStepFailure>(&second)) return completion(*failure);
                    const Answer& retried = std::get<Answer>(second);
                    if (retried.statusCode == 200) return completion(retried.body);
                    completion(OAuthError::httpError(retried.statusCode));
                });
            });
        });
    });
}

void BaseOAuthCalendarProvider::validAccessToken(std::function<void(OAuthOutcome<std::string>)> completion) {
    auto self = shared_from_this();
    fnd::mainLoop().async([self, completion = std::move(completion)] {
        // The stored expiry already includes the one-minute margin from storeTokens.
        const double expiry = fnd::UserDefaults::standard().doubleForKey(self->expiryKey());
        auto token = self->store_->read(CalendarTokenKeys::accessToken(self->kind_));
        // A stored token and a future expiry are both needed; if either is missing, a refresh
        // runs, even when a token is stored.
        if (token && expiry > nowSince1970()) return completion(*token);
        self->refreshAccessToken(completion);
    });
}

void BaseOAuthCalendarProvider::refreshAccessToken(std::function<void(OAuthOutcome<std::string>)> completion) {
    auto self = shared_from_this();
    fnd::mainLoop().async([self, completion = std::move(completion)] {
        const auto clientID = self->clientID();
        // Without a client id no request is sent, and the step fails with notConfigured.
        if (!clientID) return completion(OAuthError::notConfigured());
        const auto refresh = self->store_->read(CalendarTokenKeys::refreshToken(self->kind_));
        // A missing refresh token is reported as invalidGrant, so finishQuery nudges the user to
        // reconnect.
        if (!refresh) return completion(OAuthError::invalidGrant());
        const std::string body = self->refreshRequestBody(*refresh, *clientID);
        self->postForm(self->tokenEndpoint(), body, [self, completion](OAuthOutcome<Answer> posted) {
            if (const auto* failure = std::get_if<OAuthStepFailure>(&posted)) return completion(*failure);
            const Answer& answer = std::get<Answer>(posted);
            if (answer.statusCode == 200) {
                auto decoded = decodeResp(answer.body);
                if (const auto* error = std::get_if<TokenResponseDecodingError>(&decoded)) return completion(*error);
                const Resp& tokens = std::get<Resp>(decoded);
                // Tokens are stored before the completion runs, so a rotated refresh token and the
                // new expiry are saved even if the events request then fails.
                self->storeTokens(tokens);
                core::appLog("INFO", "calendar_token_refreshed provider=" + std::string(rawValue(self->kind_)));
                // The answer's own access token comes first. If the answer had none, the stored
                // one is used; with neither, the step fails with serverError.
                if (tokens.access_token) return completion(*tokens.access_token);
                if (auto stored = self->store_->read(CalendarTokenKeys::accessToken(self->kind_))) {
                    return completion(*stored);
                }
                return completion(OAuthError::serverError("no_access_token"));
            }
            // Only a 400 or 401 whose JSON error field is invalid_grant means the grant is gone;
            // any other status or body becomes a plain HTTP error.
            if (answer.statusCode == 400 || answer.statusCode == 401) {
                const json error = fnd::parseOutsideJson(answer.body, false);
                if (error.is_object() && error.contains("error") && error["error"] == "invalid_grant") {
                    return completion(OAuthError::invalidGrant());
                }
            }
            completion(OAuthError::httpError(answer.statusCode));
        });
    });
}

void BaseOAuthCalendarProvider::storeTokens(const Resp& answer) {
    if (answer.access_token) store_->write(*answer.access_token, CalendarTokenKeys::accessToken(kind_));
    if (answer.refresh_token) store_->write(*answer.refresh_token, CalendarTokenKeys::refreshToken(kind_));
    if (answer.expires_in) {
        // Example: expires_in 3600 received at 1000 seconds since 1970 stores 1000 + 3600 − 60 =
        // 4540.
        fnd::UserDefaults::standard().setDouble(
            expiryKey(), nowSince1970() + static_cast<double>(*answer.expires_in) - kExpiryMarginSeconds);
    }
}

// ---------------------------------------------------------------------------
// Requests

void BaseOAuthCalendarProvider::postForm(const std::string& address, const std::string& body,
                                         std::function<void(OAuthOutcome<Answer>)> completion) {
    auto self = shared_from_this();
    fnd::mainLoop().async([self, address, body, completion = std::move(completion)] {
        const auto url = fnd::URL::parse(address);
        // An address that does not parse fails with serverError("bad_url") before any request is
        // sent.
        if (!url) return completion(OAuthError::serverError("bad_url"));
        fnd::URLRequest request;
        request.url = url->absoluteString();
        request.httpMethod = "POST";
        request.timeoutInterval = kRequestTimeoutSeconds;
        request.setValue("application/x-www-form-urlencoded", "Content-Type");
        // The body must already be form-encoded; it is sent as given.
        request.httpBody = body;
        self->send(request, completion);
    });
}

void BaseOAuthCalendarProvider::authorizedGET(const std::string& url, const std::string& accessToken,
                                              std::function<void(OAuthOutcome<Answer>)> completion) {
    auto self = shared_from_this();
    fnd::mainLoop().async([self, url, accessToken, completion = std::move(completion)] {
        fnd::URLRequest request;
        // The URL string is used as given, without parsing, and no method is set, so the request
        // keeps its default method.
        request.url = url;
        request.timeoutInterval = kRequestTimeoutSeconds;
        request.setValue("Bearer " + accessToken, "Authorization");
        self->send(request, completion);
    });
}

void BaseOAuthCalendarProvider::send(const fnd::URLRequest& request,
                                     std::function<void(OAuthOutcome<Answer>)> completion) {
    session_->dataTask(request, [completion = std::move(completion)](fnd::DataTaskResult result) {
        // A transport error becomes the failure. Any HTTP status, error statuses included, comes
        // back as an Answer for the caller to judge.
        if (result.error) return completion(OAuthStepFailure(*result.error));
        completion(Answer{std::move(result.body), result.statusCode});
    });
}

// ---------------------------------------------------------------------------

void BaseOAuthCalendarProvider::nudgeReauth() {
    // The flag belongs to this provider object and is set before the hand-over, so later invalid
    // grants in the same run are still logged but do not repeat the hand-over.
    if (reauthNudgedThisSession_) return;
    reauthNudgedThisSession_ = true;
    // The reconnect prompt is off with the feature: the hand-over only brings
    // the controller into being.
    fnd::mainLoop().async([] { (void)CalendarConnectController::shared(); });
}

ui::Window* BaseOAuthCalendarProvider::presentationAnchor() {
    if (ui::Window* key = ui::Window::keyWindow()) return key;
    if (ui::Window* main = ui::Window::mainWindow()) return main;
    const auto windows = ui::Window::allWindows();
    if (!windows.empty()) return windows.front();
    // An anchor made earlier is taken off screen and replaced, so this provider keeps at most one.
    if (anchorWindow_) anchorWindow_->orderOut();
    anchorWindow_ = std::make_shared<ui::Window>(kAnchorWindowRect, ui::kWindowStyleBorderless);
    // Zero alpha keeps the 1 × 1 borderless window invisible while it is made key and brought to
    // the front.
    anchorWindow_->setAlphaValue(0);
    anchorWindow_->makeKeyAndOrderFront();
    return anchorWindow_.get();
}

}  // namespace quor::calendar
