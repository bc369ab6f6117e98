#pragma once
// quor-sim's account: the scenario's "account" goes through the program's own
// sign-in code against a stand-in of the hosted backend on 127.0.0.1.
//  - At launch a signed-in account is a session stored in the keychain, which
//    the program restores without a request; "signedOut" stores none.
//  - A later {"account": {"email": ...}} signs in as the user would: the
//    program opens the backend's sign-in page, a browser follows it to the
//    loopback callback, and the program exchanges the code for a session.
//  - A later "signedOut" is the program's sign-out, which tells the backend.
// Header-only: included by the host's main.cpp alone.

#include "account/auth_backend.hpp"
#include "account/auth_controller.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/crypto.hpp"
#include "platform/foundation/json_text.hpp"
#include "platform/foundation/keychain.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/sim/scenario.hpp"
#include "platform/workspace/workspace.hpp"
#include "support/local_http_server.hpp"

#include <nlohmann/json.hpp>

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quor::sim_host {

// The user id of the session a scenario's account stands for.
inline constexpr const char* kScenarioUserID = "sim-user";
// The full name of the Mac user a scenario runs as, and where a returning user's confirmed name is kept.
inline constexpr const char* kScenarioFullUserName = "Ann Lee";
inline constexpr const char* kDisplayNameKey = "userDisplayName";
// The backend's public key, as the program sends it with every request.
inline constexpr const char* kScenarioAnonKey = "sim-anon-key";
// How long a session lasts: longer than any scenario, so that none refreshes by surprise.
inline constexpr double kScenarioSessionSeconds = 400.0 * 24 * 3600;

// The hosted backend's authorisation routes: the sign-in page sends the
// browser straight back with a code, the token endpoint checks the verifier
// against that code's challenge, sign-out is accepted.
class ScenarioAuthBackend {
public:
    ScenarioAuthBackend() {
        auto& s = server_.server();
        s.Get("/auth/v1/authorize", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            const std::string code = "code-" + std::to_string(++codes_);
            challenges_[code] = request.get_param_value("code_challenge");
            response.status = 302;
            response.set_header("Location", request.get_param_value("redirect_to") + "?code=" + code);
        });
        s.Post("/auth/v1/token", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            const auto body = platform::foundation::parseOutsideJson(request.body, false);
            if (request.get_param_value("grant_type") == "pkce") {
                const auto found = challenges_.find(body.is_object() ? body.value("auth_code", "") : "");
                const std::string verifier = body.is_object() ? body.value("code_verifier", "") : "";
                namespace fnd = platform::foundation;
                if (found == challenges_.end() ||
                    fnd::base64URLEncoded(fnd::sha256Digest(verifier)) != found->second) {
                    response.status = 400;
                    response.set_content(R"({"error_description":"invalid grant"})", "application/json");
                    return;
                }
                challenges_.erase(found);
            }
            response.set_content(sessionAnswer(), "application/json");
        });
        s.Post("/auth/v1/logout", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
        server_.start();
    }

    // Where it serves: a port the system picks, so written as a stand-in in the timeline.
    std::string address() const { return server_.url(); }

    // Points the program at this backend.
    void configure() {
        auto& defaults = platform::foundation::UserDefaults::standard();
        defaults.setString("SupabaseURL", server_.url());
        defaults.setString("SupabaseAnonKey", kScenarioAnonKey);
    }

    // The e-mail of the next session the backend hands out (none: an account without one).
    void setEmail(std::optional<std::string> email) {
        std::lock_guard lock(mutex_);
        email_ = std::move(email);
    }

    // A session the program stored at an earlier sign-in.
    void storeSession() {
        account::HostedAuthClient::StoredSession session;
        session.accessToken = "sim-access";
        session.refreshToken = "sim-refresh";
        session.expiresAt = platform::foundation::wallSeconds() + kScenarioSessionSeconds;
        {
            std::lock_guard lock(mutex_);
            session.user = account::AuthSession{kScenarioUserID, email_};
        }
        platform::foundation::Keychain::setGenericPassword(account::kAuthSessionKeychainService,
                                                           account::kAuthSessionKeychainAccount,
                                                           account::encodeStoredSession(session));
    }

    // The browser: follows the page the program opened to its redirect, then
    // calls the loopback address it names. Returns once the program has answered.
    static void browse(const std::string& page) {
        const auto hostEnd = page.find('/', page.find("//") + 2);
        httplib::Client backend(page.substr(0, hostEnd));
        const auto answer = backend.Get(page.substr(hostEnd));
        if (!answer) return;
        const std::string callback = answer->get_header_value("Location");
        const auto pathStart = callback.find('/', callback.find("//") + 2);
        httplib::Client program(callback.substr(0, pathStart));
        program.Get(callback.substr(pathStart));
    }

private:
    std::string sessionAnswer() const {
        nlohmann::json user = {{"id", kScenarioUserID}};
        if (email_) user["email"] = *email_;
        return nlohmann::json{{"access_token", "sim-access"},
                              {"refresh_token", "sim-refresh"},
                              {"expires_in", kScenarioSessionSeconds},
                              {"user", user}}
            .dump();
    }

    testing::LocalHttpServer server_;
    std::mutex mutex_;
    int codes_ = 0;
    std::map<std::string, std::string> challenges_;
    std::optional<std::string> email_;
};

// The runner's account hook: see the top of this file.
inline void applyScenarioAccount(ScenarioAuthBackend& backend, const nlohmann::json& account, bool initial) {
    auto& auth = account::AuthController::shared();
    const bool signedIn = account.is_object();
    if (signedIn) {
        backend.setEmail(account["email"].is_string() ? std::optional(account["email"].get<std::string>())
                                                      : std::nullopt);
    }
    if (initial) {
        // The Mac user the run stands for, the same on every machine.
        platform::foundation::ProcessInfo::shared().setFullUserNameOverride(kScenarioFullUserName);
        backend.configure();
        if (signedIn) {
            backend.storeSession();
            // Signed in before this run: the first run's onboarding stored the name.
            auto& defaults = platform::foundation::UserDefaults::standard();
            if (!defaults.stringForKey(kDisplayNameKey)) defaults.setString(kDisplayNameKey, kScenarioFullUserName);
        }
        return;
    }
    if (!signedIn) {
        auth.signOut();
        return;
    }
    auto& workspace = platform::workspace::Workspace::shared();
    const auto openedBefore = workspace.openedURLs().size();
    auth.signIn();
    const auto opened = workspace.openedURLs();
    if (opened.size() == openedBefore) throw platform::sim::BuildError("the program opened no sign-in page");
    // On a thread of its own, as a browser is; the program's answer comes from
    // its listener's thread, so the main thread only waits here.
    std::async(std::launch::async, [page = opened.back()] { ScenarioAuthBackend::browse(page); }).get();
}

}  // namespace quor::sim_host
