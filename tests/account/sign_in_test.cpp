// Signing in for real: the loopback callback server on its fixed ports, the
// hosted backend played by a local HTTP server, the browser by a thread that
// follows the address the workspace was asked to open, the session in the
// keychain stand-in.

#include "account/auth_backend.hpp"
#include "account/auth_controller.hpp"
#include "account/oauth_callback_server.hpp"
#include "platform/foundation/background_work.hpp"
#include "platform/foundation/crypto.hpp"
#include "platform/foundation/keychain.hpp"
#include "platform/foundation/url_query.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/ui/application.hpp"
#include "platform/workspace/bundle_locations.hpp"
#include "platform/workspace/workspace.hpp"
#include "support/local_http_server.hpp"
#include "support/loopback_client.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>

namespace quor::account {
namespace {

namespace fs = std::filesystem;
namespace fnd = platform::foundation;
namespace ws = platform::workspace;
using nlohmann::json;

// ---- Raw sockets: the browser's side and ports held by "other programs".

// A socket of another program listening on the port; none when the port is taken already.
struct HeldPort {
    // Binds a listening loopback socket on the given port with a backlog of one; fd stays −1 when
    // binding or listening fails, which marks the port as already taken.
    explicit HeldPort(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // As the server does: a port whose old connections linger in TIME_WAIT is free.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Any failure closes the socket and leaves fd at −1, so the destructor has nothing to
        // close.
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~HeldPort() {
        if (fd >= 0) ::close(fd);
    }
    // Copying is deleted so that only one object owns fd and closes it.
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int fd = -1;
};

// The callback address with its query replaced.
std::string withQuery(const std::string& url, const char* query) {
    std::string result = url.substr(0, url.find('?'));
    result.append(query);
    return result;
}

// Each HeldPort here is a temporary that closes its socket at the end of its statement, so a
// successful check leaves every callback port free again for the server under test.
bool portsAreFree() {
    for (const auto port : kCallbackPorts) {
        if (HeldPort(port).fd < 0) return false;
    }
    return true;
}

class SignInTest : public testing::QuorTest {
protected:
    // Resets the application, workspace, bundle locations and the shared controller, so no state
    // from an earlier test leaks in.
    SignInTest() {
        platform::ui::Application::resetForTesting();
        ws::Workspace::shared().resetForTesting();
        ws::resetBundleLocationsForTesting();
        AuthController::resetForTesting();
    }
    // The controller is reset before the background work is settled, and the workspace and bundle
    // locations are reset only after that work has finished.
    ~SignInTest() override {
        AuthController::resetForTesting();
        settleWork();
        ws::Workspace::shared().resetForTesting();
        ws::resetBundleLocationsForTesting();
    }

    template <typename F>
    bool pumpUntil(F done) {
        return testing::pumpMainLoopUntil(env, done);
    }
    // Runs the environment's loop until background work settles, giving up after 30 s.
    void settleWork() { fnd::settleBackgroundWork(env.loop(), std::chrono::seconds(30)); }

    // Sends the bytes and reads the answer to its end, pumping the main loop meanwhile.
    std::string exchange(std::uint16_t port, const std::string& request) {
        // A refused connection gives the text "<no connection>" rather than an empty answer, which
        // the bad-request cases below read as "dropped without an answer".
        const int fd = testing::connectToLoopback(port);
        if (fd < 0) return "<no connection>";
        if (!request.empty()) [[maybe_unused]] auto n = ::write(fd, request.data(), request.size());
        // readUntilClosed pumps the program's loop while waiting, so the server, which runs on
        // that loop, can answer on the same thread.
        const std::string answer = testing::readUntilClosed(env, fd);
        ::close(fd);
        return answer;
    }

    // The program's log messages since the last mark that hold the text.
    std::vector<std::string> messagesWith(const std::string& needle) {
        std::vector<std::string> out;
        const auto all = env.logs().unifiedMessages("Quor");
        // Starts at mark_, so lines logged before the last markLogs() are not counted. Until
        // markLogs() is called, mark_ is 0 and every message counts.
        for (std::size_t i = mark_; i < all.size(); ++i) {
            if (all[i].find(needle) != std::string::npos) out.push_back(all[i]);
        }
        return out;
    }
    void markLogs() { mark_ = env.logs().unifiedMessages("Quor").size(); }
    std::size_t mark_ = 0;
};

// ---- Configuration.

// A client that only records that it was built.
struct InertClient : AuthBackendClient {
    // Every call does nothing: start() sets up nothing, the sign-in address is empty, and
    // callbacks are never invoked.
    void start() override {}
    std::string googleSignInURL(const std::string&) override { return {}; }
    void sessionFromCallback(const std::string&, std::function<void(std::optional<std::string>)>) override {}
    void signOut(std::function<void(std::optional<std::string>)>) override {}
};

// Each case begins from a fresh controller, an empty secrets folder, no URL or key in the
// defaults, and a bundle plist that holds SUPABASE_URL only when the case gives one.
TEST_F(SignInTest, TheConfigurationComesFromThePlistTheSecretsFolderOrTheDefaults) {
    const fs::path bundle = env.home() / "Applications" / "Quor.app";
    const fs::path secrets = env.home() / ".quor-secrets";
    struct Case {
        const char* name;
        std::optional<std::string> plistURL, fileURL, defaultsURL, key;
        bool configured;
        std::optional<std::string> expectedURL;
    };
    const std::vector<Case> cases = {
        {"an unexpanded placeholder is skipped for the secrets file", "$(SUPABASE_URL)",
         "https://project.example.co\n", std::nullopt, "anon", true, "https://project.example.co"},
        {"the plist comes first", "https://plist.example.co", "https://file.example.co", std::nullopt, "anon", true,
         "https://plist.example.co"},
        {"then the defaults", std::nullopt, std::nullopt, "  https://defaults.example.co  ", "anon", true,
         "https://defaults.example.co"},
        {"only spaces count as missing", std::nullopt, "   \n", std::nullopt, "anon", false, std::nullopt},
        {"an unparsable address", std::nullopt, "not a url", std::nullopt, "anon", false, std::nullopt},
        {"plain http to another host", std::nullopt, "http://project.example.co", std::nullopt, "anon", false,
         std::nullopt},
        {"plain http to this machine is fine", std::nullopt, "http://127.0.0.1:9", std::nullopt, "anon", true,
         "http://127.0.0.1:9"},
        {"no key", std::nullopt, "https://project.example.co", std::nullopt, std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthController::resetForTesting();
        markLogs();
        fs::remove_all(secrets);
        fs::create_directories(secrets);
        auto& defaults = fnd::UserDefaults::standard();
        defaults.removeObjectForKey("SupabaseURL");
        defaults.removeObjectForKey("SupabaseAnonKey");
        std::vector<std::pair<std::string, std::string>> plist;
        if (c.plistURL) plist.emplace_back("SUPABASE_URL", *c.plistURL);
        ws::writeBundleInfo(bundle, "com.quor.app", plist);
        ws::setMainBundlePath(bundle);
        if (c.fileURL) std::ofstream(secrets / "supabase.url") << *c.fileURL;
        if (c.defaultsURL) defaults.setString("SupabaseURL", *c.defaultsURL);
        // The key is written with a trailing line break so that the check below shows it is
        // trimmed.
        if (c.key) std::ofstream(secrets / "supabase.anon-key") << *c.key << "\n";

        auto& auth = AuthController::shared();
        std::optional<std::string> builtWith;
        std::optional<std::string> keyUsed;
        // The factory records the address and key it is given, so a misconfigured case can show
        // that no client was built at all.
        auth.makeClient = [&](const fnd::URL& address, const std::string& key) -> std::shared_ptr<AuthBackendClient> {
            builtWith = address.absoluteString();
            keyUsed = key;
            return std::make_shared<InertClient>();
        };
        // Without a usable address or key, start() ends in the misconfigured state and writes
        // exactly one log line, and the factory is never called.
        if (!c.configured) {
            auth.start();
            EXPECT_EQ(auth.state(), AuthState::misconfigured());
            EXPECT_EQ(messagesWith("auth: Supabase not configured (no URL/anon key)").size(), 1u);
            EXPECT_FALSE(builtWith);
            continue;
        }
        auth.start();
        ASSERT_TRUE(builtWith);
        // Checks only that the built address begins with the expected one.
        EXPECT_EQ(builtWith->rfind(*c.expectedURL, 0), 0u) << *builtWith;
        EXPECT_EQ(keyUsed, "anon");  // the file's line break is trimmed
    }
}

// ---- The callback server over raw sockets.

TEST_F(SignInTest, TheCallbackServerAnswersTheOneRealCallbackAndRefusesEverythingElse) {
    if (!portsAreFree()) GTEST_SKIP() << "a callback port is held by another program on this machine";
    // A server started with free ports takes the first one, 52525, and logs its listening address
    // once.
    OAuthCallbackServer server(kSignInThanksURL);
    std::vector<std::string> callbacks;
    server.startCallbackServer([&](const std::string& url) { callbacks.push_back(url); });
    ASSERT_EQ(server.boundPort(), 52525);
    EXPECT_EQ(messagesWith("auth: loopback callback server listening on http://127.0.0.1:52525/callback").size(), 1u);

    struct Bad {
        const char* name;
        std::string request;
        const char* status;
    };
    // Other paths, other methods, and a callback with neither code nor error get 404. A malformed
    // request line or one too long (9000 bytes of code) gets 400. A request that is not UTF-8, in
    // the line or a header, is closed without any answer.
    const std::vector<Bad> bad = {
        {"another path", "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
        {"another method", "POST /callback?code=abc HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"neither code nor error", "GET /callback?state=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"one token", "GET\r\n\r\n", "HTTP/1.1 400"},
        {"no leading slash", "GET callback?code=abc HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        {"too long", "GET /callback?code=" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
        // Dropped without an answer.
        {"not UTF-8", "GET /callback?code=\xff\xfe HTTP/1.1\r\nHost: x\r\n\r\n", ""},
        {"not UTF-8 in a header", "GET /callback?code=abc HTTP/1.1\r\nHost: \xc0\xaf\r\n\r\n", ""},
    };
    // After every bad request the callback must not have fired, and the server must still hold its
    // port.
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        const std::string answer = exchange(52525, b.request);
        if (*b.status) {
            EXPECT_EQ(answer.rfind(b.status, 0), 0u) << answer;
        } else {
            EXPECT_EQ(answer, "");
        }
        EXPECT_TRUE(callbacks.empty());
        EXPECT_EQ(server.boundPort(), 52525);
    }

    // A peer that connects and stays silent is sent away after five seconds of the program's clock.
    const int silent = testing::connectToLoopback(52525);
    ASSERT_GE(silent, 0);
    // Waits until the server has armed a timer for the silent connection, so advancing the clock
    // below reaches that deadline.
    ASSERT_TRUE(pumpUntil([&] { return env.loop().nextDueTime().has_value(); }));
    env.advance(fnd::seconds(4.9));
    // A poll with zero timeout finds nothing to read at 4.9 s. Advancing to 5.0 s makes the server
    // answer 400 and close the connection.
    pollfd p{silent, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    env.advance(fnd::seconds(0.1));
    const std::string answer = testing::readUntilClosed(env, silent);
    ::close(silent);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u);
    EXPECT_TRUE(callbacks.empty());

    // Expects a 302 redirect to the thanks page with a 34-byte plain-text body; "Signed in. You
    // can return to Quor." is exactly 34 bytes.
    const std::string reply = exchange(52525, "GET /callback?code=abc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(reply,
              "HTTP/1.1 302 Found\r\nLocation: https://quor.ai/thanks\r\nContent-Type: text/plain; "
              "charset=utf-8\r\nContent-Length: 34\r\nConnection: close\r\n\r\nSigned in. You can return to Quor.");
    // The callback receives the full address, rebuilt from the loopback host, the bound port, the
    // path and the query.
    EXPECT_EQ(callbacks, std::vector<std::string>{"http://127.0.0.1:52525/callback?code=abc"});
    // One real callback stops the server: no port is bound, and a new connection is refused.
    EXPECT_FALSE(server.boundPort());
    EXPECT_LT(testing::connectToLoopback(52525), 0);  // stopped: nothing listens any more
}

// Starting an already running server keeps port 52525 and only replaces the handler, so the error
// callback reaches the second handler alone.
TEST_F(SignInTest, ASecondStartOnlySwapsTheCallback) {
    if (!portsAreFree()) GTEST_SKIP() << "a callback port is held by another program on this machine";
    OAuthCallbackServer server(kSignInThanksURL);
    int first = 0, second = 0;
    server.startCallbackServer([&](const std::string&) { ++first; });
    server.startCallbackServer([&](const std::string&) { ++second; });
    EXPECT_EQ(server.boundPort(), 52525);
    exchange(52525, "GET /callback?error=access_denied HTTP/1.1\r\n\r\n");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(SignInTest, SilentPeersAreHeldUpToALimitAndTheRealCallbackStillGoesThrough) {
    if (!portsAreFree()) GTEST_SKIP() << "a callback port is held by another program on this machine";
    OAuthCallbackServer server(kSignInThanksURL);
    std::vector<std::string> callbacks;
    using testing::closedByPeer;
    std::vector<int> silent;
    const auto closeSilent = [&] {
        for (const int fd : silent) ::close(fd);
        silent.clear();
    };

    // Every place but one taken by silent peers: the browser gets the last.
    server.startCallbackServer([&](const std::string& url) { callbacks.push_back(url); });
    // Fills all but one of the kMaxOpenCallbackConnections places with silent peers, so the
    // browser's request takes the last place.
    for (std::size_t i = 0; i + 1 < kMaxOpenCallbackConnections; ++i) {
        silent.push_back(testing::connectToLoopback(52525));
    }
    const std::string reply = exchange(52525, "GET /callback?code=abc HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 302 Found", 0), 0u);
    EXPECT_EQ(callbacks, std::vector<std::string>{"http://127.0.0.1:52525/callback?code=abc"});
    closeSilent();

    // Every place taken: one more peer takes the place of the oldest, and the others stay.
    server.startCallbackServer([&](const std::string& url) { callbacks.push_back(url); });
    // The first callback stopped the server, so this start binds it again, and 52525 must be free
    // once more.
    ASSERT_EQ(server.boundPort(), 52525);
    for (std::size_t i = 0; i < kMaxOpenCallbackConnections; ++i) silent.push_back(testing::connectToLoopback(52525));
    const int extra = testing::connectToLoopback(52525);
    ASSERT_GE(extra, 0);
    // With every place full, the extra connection either evicts the oldest silent peer or is
    // itself turned away. The wait ends at whichever happens first, and the checks after it
    // require the eviction.
    EXPECT_TRUE(pumpUntil([&] { return closedByPeer(silent[0]) || closedByPeer(extra); }));
    EXPECT_FALSE(closedByPeer(extra));
    ::close(extra);
    // Only silent[0], the oldest, was closed by the server; every other held peer is still open.
    for (std::size_t i = 0; i < silent.size(); ++i) EXPECT_EQ(closedByPeer(silent[i]), i == 0) << i;
    closeSilent();
    server.stop();
}

// A swarm of 150 silent connections: the server must keep its limit by evicting old connections,
// and the browser's callback must still get a place.
TEST_F(SignInTest, ASwarmOfSilentConnectionsDoesNotShutOutTheBrowsersCallback) {
    if (!portsAreFree()) GTEST_SKIP() << "a callback port is held by another program on this machine";
    using testing::closedByPeer;
    // Far more than the server keeps open: another program's, or a browser's
    // speculative pre-connections, all held and silent.
    constexpr std::size_t kSilentPeers = 150;
    OAuthCallbackServer server(kSignInThanksURL);
    std::vector<std::string> callbacks;
    server.startCallbackServer([&](const std::string& url) { callbacks.push_back(url); });
    std::vector<int> silent;
    for (std::size_t i = 0; i < kSilentPeers; ++i) {
        SCOPED_TRACE(i);
        silent.push_back(testing::connectToLoopback(52525));
        ASSERT_GE(silent.back(), 0);
        // Once every place is taken, each newcomer is let in and the oldest
        // silent peer goes. Waiting for that leaves no peer in the kernel's
        // queue, so that each one's end can be seen below.
        if (i < kMaxOpenCallbackConnections) continue;
        // With limit L, newcomer i evicts silent[i − L]; for example, newcomer L evicts silent[0].
        // Waiting for each eviction keeps the kernel's accept queue empty.
        const int oldest = silent[i - kMaxOpenCallbackConnections];
        ASSERT_TRUE(pumpUntil([&] { return closedByPeer(oldest) || closedByPeer(silent.back()); }));
        ASSERT_TRUE(closedByPeer(oldest));
        ASSERT_FALSE(closedByPeer(silent.back()));
    }

    // The reply must equal the server's own redirect response, and the callback fires once with
    // the rebuilt address.
    const std::string reply = exchange(52525, "GET /callback?code=abc HTTP/1.1\r\nHost: 127.0.0.1:52525\r\n\r\n");
    EXPECT_EQ(reply, server.redirectResponse());
    EXPECT_EQ(callbacks, std::vector<std::string>{"http://127.0.0.1:52525/callback?code=abc"});
    EXPECT_FALSE(server.boundPort());
    // Stopping closed every connection still held.
    for (std::size_t i = 0; i < silent.size(); ++i) {
        EXPECT_TRUE(closedByPeer(silent[i])) << i;
        ::close(silent[i]);
    }
    // Advancing past the request-head timeout after the stop fires nothing more, so stopping also
    // cancelled the timers of the evicted and held connections.
    env.advance(kRequestHeadTimeout);
    EXPECT_EQ(callbacks.size(), 1u);
}

TEST_F(SignInTest, BusyPortsMoveTheServerDownTheListAndAllBusyIsReported) {
    if (!portsAreFree()) GTEST_SKIP() << "a callback port is held by another program on this machine";
    struct Case {
        std::size_t held;
        std::optional<std::uint16_t> bound;
    };
    // Holding the first port moves the server to 52526, holding five moves it to 53535, and
    // holding six makes start() throw StartError with no port bound.
    for (const Case c : {Case{1, 52526}, Case{5, 53535}, Case{6, std::nullopt}}) {
        SCOPED_TRACE(c.held);
        std::vector<std::unique_ptr<HeldPort>> held;
        // The held ports are released when held is destroyed at the end of each case, before the
        // next case runs.
        for (std::size_t i = 0; i < c.held; ++i) held.push_back(std::make_unique<HeldPort>(kCallbackPorts[i]));
        OAuthCallbackServer server(kSignInThanksURL);
        if (c.bound) {
            server.startCallbackServer([](const std::string&) {});
            EXPECT_EQ(server.boundPort(), c.bound);
        } else {
            EXPECT_THROW(server.startCallbackServer([](const std::string&) {}), OAuthCallbackServer::StartError);
            EXPECT_FALSE(server.boundPort());
        }
    }
}

// ---- End to end with a fake backend.

// The hosted backend: the sign-in page sends the browser straight back with a
// code; the token endpoint checks the verifier against that code's challenge.
class FakeBackend {
public:
    FakeBackend() {
        auto& s = server.server();
        // The authorize page hands out numbered codes ("code-1", "code-2", …) and records each
        // code's PKCE challenge. It redirects straight to redirect_to with the code appended, so
        // no sign-in page is shown.
        s.Get("/auth/v1/authorize", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex);
            const std::string code = "code-" + std::to_string(++codes);
            challenges[code] = request.get_param_value("code_challenge");
            authorizeQuery = request.params;
            response.status = 302;
            response.set_header("Location", request.get_param_value("redirect_to") + "?code=" + code);
        });
        // Handler threads share every field below with the test thread, so each handler works
        // under mutex.
        s.Post("/auth/v1/token", [this](const httplib::Request& request, httplib::Response& response) {
            std::unique_lock lock(mutex);
            const auto body = json::parse(request.body, nullptr, false);
            tokenRequests.push_back(request.get_param_value("grant_type"));
            apikeys.push_back(request.get_header_value("apikey"));
            // The refresh path waits at the gate while holdRefreshes is set. The wait releases the
            // mutex, so a code exchange can still be answered while a refresh is held.
            if (request.get_param_value("grant_type") == "refresh_token") {
                ++refreshesArrived;
                refreshGate.wait(lock, [this] { return !holdRefreshes; });
                response.status = refreshStatus;
                if (refreshStatus == 200) {
                    response.set_content(sessionJSON("access-2", 3600, "ada@example.com"), "application/json");
                }
                return;
            }
            // An exchange succeeds only for a code handed out earlier whose challenge equals the
            // base64url SHA-256 of the sent verifier, and only while tokenStatus is 200.
            const auto found = challenges.find(body.value("auth_code", ""));
            const std::string verifier = body.value("code_verifier", "");
            // A failed exchange answers 400 when tokenStatus is 200, and tokenStatus itself
            // otherwise.
            if (found == challenges.end() ||
                fnd::base64URLEncoded(fnd::sha256Digest(verifier)) != found->second || tokenStatus != 200) {
                response.status = tokenStatus == 200 ? 400 : tokenStatus;
                response.set_content(R"({"error_description":"invalid grant"})", "application/json");
                return;
            }
            // The code is erased on success, so a second exchange with the same code fails.
            challenges.erase(found);
            response.set_content(tokenAnswer ? *tokenAnswer : sessionJSON("access-1", 3600, exchangeEmail),
                                 "application/json");
        });
        // Records "Authorization header, space, scope" for each logout and answers with
        // logoutStatus, 204 unless a test changes it.
        s.Post("/auth/v1/logout", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex);
            logouts.push_back(request.get_header_value("Authorization") + " " + request.get_param_value("scope"));
            response.status = logoutStatus;
        });
        server.start();
    }
    // Opens the gate so that any refresh handler still waiting is woken before the backend goes
    // away.
    ~FakeBackend() { releaseRefreshes(); }
    // The refresh token is derived from the access token, e.g. "access-1" gives
    // "refresh-access-1", which a later test checks is never logged.
    std::string sessionJSON(const std::string& access, int expiresIn, const std::string& email) {
        return json{{"access_token", access},
                    {"refresh_token", "refresh-" + access},
                    {"expires_in", expiresIn},
                    {"user", {{"id", "5f0c1a2e-0000-4000-8000-000000000001"}, {"email", email}}}}
            .dump();
    }
    // The flag is cleared under the mutex before the notify, so a waiting handler's predicate sees
    // it when it wakes.
    void releaseRefreshes() {
        {
            std::lock_guard lock(mutex);
            holdRefreshes = false;
        }
        refreshGate.notify_all();
    }

    testing::LocalHttpServer server;
    std::mutex mutex;
    int codes = 0;
    std::map<std::string, std::string> challenges;
    std::multimap<std::string, std::string> authorizeQuery;
    std::vector<std::string> tokenRequests, apikeys, logouts;
    int tokenStatus = 200, refreshStatus = 200, logoutStatus = 204;
    // The whole answer of a successful exchange, when set.
    std::optional<std::string> tokenAnswer;
    std::string exchangeEmail = "ada@example.com";
    // Refresh requests wait while this is set.
    bool holdRefreshes = false;
    int refreshesArrived = 0;
    std::condition_variable refreshGate;
};

// Points the defaults at the fake backend with a public key. Records every state change together
// with signedInGate() at that moment, and every sign-in error.
class SignInEndToEnd : public SignInTest {
protected:
    SignInEndToEnd() {
        fnd::UserDefaults::standard().setString("SupabaseURL", backend.server.url());
        fnd::UserDefaults::standard().setString("SupabaseAnonKey", "public-anon-key");
        auto& auth = AuthController::shared();
        auth.onStateChange = [this](const AuthState& state) {
            states.push_back(state);
            gateAtChange.push_back(signedInGate());
        };
        auth.onSignInError = [this](const std::string& text) { errors.push_back(text); };
    }

    // The browser: follows the opened page to its redirect, then calls the
    // address it names (on a thread of its own, as a browser would).
    std::future<void> browse(const std::string& page, std::function<std::string(std::string)> editCallback = {}) {
        // Runs on its own thread, as a browser would, and captures by value because it may outlive
        // the caller's frame.
        return std::async(std::launch::async, [page, editCallback] {
            httplib::Client backendClient(page.substr(0, page.find('/', 8)));
            auto answer = backendClient.Get(page.substr(page.find('/', 8)));
            if (!answer) return;
            std::string callback = answer->get_header_value("Location");
            if (editCallback) callback = editCallback(callback);
            const auto portStart = callback.find(':', 6) + 1;
            const auto port = static_cast<std::uint16_t>(std::stoi(callback.substr(portStart)));
            const std::string target = callback.substr(callback.find('/', portStart));
            const int fd = testing::connectToLoopback(port);
            if (fd < 0) return;
            const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            [[maybe_unused]] auto n = ::write(fd, request.data(), request.size());
            char buffer[512];
            // Reads until the server closes the connection, so the future is ready only once the
            // callback has been fully answered.
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
            ::close(fd);
        });
    }
    // Ada's session in the keychain, its access token expired (its refresh token "refresh-old").
    static void storeAnExpiredSession() {
        HostedAuthClient::StoredSession expired;
        expired.accessToken = "old";
        expired.refreshToken = "refresh-old";
        // The access token expired 10 s ago, so the next start must refresh it.
        expired.expiresAt = fnd::wallSeconds() - 10;
        expired.user = {"5f0c1a2e-0000-4000-8000-000000000001", "ada@example.com"};
        fnd::Keychain::setGenericPassword(kAuthSessionKeychainService, kAuthSessionKeychainAccount,
                                          encodeStoredSession(expired));
    }
    // A launch with that session, up to the answer of its first refresh.
    AuthController& relaunchWithAnExpiredSession() {
        // Stores the session, rebuilds the controller and marks the logs, then settles work.
        // Advancing by zero runs due timers, and settling again lets the refresh's answer be
        // handled before returning.
        storeAnExpiredSession();
        AuthController::resetForTesting();
        markLogs();
        auto& auth = AuthController::shared();
        auth.start();
        settleWork();
        env.advance(fnd::Duration::zero());
        settleWork();
        return auth;
    }
    std::vector<std::string> opened() { return ws::Workspace::shared().openedURLs(); }
    // Starts a sign-in and lets the browser finish it.
    void signInThroughTheBrowser(std::function<std::string(std::string)> editCallback = {}) {
        auto& auth = AuthController::shared();
        auth.signIn();
        ASSERT_FALSE(opened().empty());
        auto browser = browse(opened().back(), std::move(editCallback));
        // Waits for both the browser thread to finish and the controller to leave the in-flight
        // state, then lets background work settle.
        pumpUntil([&] {
            return browser.wait_for(std::chrono::seconds(0)) == std::future_status::ready && !auth.signInInFlight;
        });
        settleWork();
    }

    FakeBackend backend;
    std::vector<AuthState> states;
    std::vector<bool> gateAtChange;
    std::vector<std::string> errors;
};

TEST_F(SignInEndToEnd, SignsInThroughTheBrowserRelaunchesFromTheKeychainAndSignsOut) {
    if (!portsAreFree()) GTEST_SKIP() << "a callback port is held by another program on this machine";
    auto& auth = AuthController::shared();
    auth.start();
    settleWork();
    // With no stored session, start() reports signed out exactly once.
    ASSERT_EQ(states, std::vector<AuthState>{AuthState::signedOut()});

    signInThroughTheBrowser();
    const auto page = opened().at(0);
    EXPECT_EQ(page.rfind(backend.server.url("/auth/v1/authorize?provider=google&redirect_to="), 0), 0u) << page;
    // The page asks for a Google sign-in that redirects to the first callback port, with an S256
    // challenge. A base64url SHA-256 digest without padding is 43 characters long.
    EXPECT_EQ(fnd::queryItemValue(page, "redirect_to"), "http://127.0.0.1:52525/callback");
    EXPECT_EQ(fnd::queryItemValue(page, "code_challenge_method"), "s256");
    EXPECT_EQ(fnd::queryItemValue(page, "code_challenge")->size(), 43u);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1], AuthState::signedIn("ada@example.com"));
    // Signed in is reported only after the gate is open, while the earlier signed-out state saw it
    // closed.
    EXPECT_EQ(gateAtChange, (std::vector<bool>{false, true}));
    EXPECT_EQ(auth.currentEmail(), "ada@example.com");
    EXPECT_TRUE(platform::ui::Application::shared().isActive());
    EXPECT_FALSE(auth.callbackServer().boundPort());
    // The anon key went out once as the apikey header of the one token request.
    EXPECT_EQ(backend.apikeys, std::vector<std::string>{"public-anon-key"});
    const auto stored = fnd::Keychain::genericPassword(kAuthSessionKeychainService, kAuthSessionKeychainAccount);
    ASSERT_TRUE(stored);
    EXPECT_EQ(decodeStoredSession(*stored)->accessToken, "access-1");

    // Nothing secret lands in the log or the defaults.
    std::ifstream defaultsFile(env.home() / "Library" / "Preferences" / "com.quor.app.json");
    std::stringstream defaultsText;
    defaultsText << defaultsFile.rdbuf();
    for (const std::string secret : {"access-1", "refresh-access-1", "code-1", "public-anon-key"}) {
        SCOPED_TRACE(secret);
        EXPECT_TRUE(env.logs().unifiedMessagesContaining(secret).empty());
        // The anon key is left out of the defaults check, because this fixture wrote it there
        // itself.
        if (secret != "public-anon-key") {
            EXPECT_EQ(defaultsText.str().find(secret), std::string::npos);
        }
    }

    // A relaunch is signed in from the keychain without a request.
    AuthController::resetForTesting();
    // After a reset, start() is signed in from the stored, unexpired session, and the backend
    // still saw only the single exchange.
    auto& again = AuthController::shared();
    std::vector<AuthState> relaunched;
    again.onStateChange = [&](const AuthState& s) { relaunched.push_back(s); };
    again.start();
    settleWork();
    EXPECT_EQ(relaunched, std::vector<AuthState>{AuthState::signedIn("ada@example.com")});
    EXPECT_EQ(backend.tokenRequests.size(), 1u);

    // Sign-out ends every session at the backend and the one stored here.
    again.signOut();
    // Sign-out sent the stored access token with a global scope, reported signed out and cleared
    // the keychain entry.
    settleWork();
    EXPECT_EQ(relaunched.back(), AuthState::signedOut());
    EXPECT_EQ(backend.logouts, std::vector<std::string>{"Bearer access-1 global"});
    EXPECT_FALSE(fnd::Keychain::genericPassword(kAuthSessionKeychainService, kAuthSessionKeychainAccount));
}

TEST_F(SignInEndToEnd, AnExpiredStoredSessionIsRefreshedAndARefusedRefreshSignsOut) {
    for (const int status : {200, 400}) {
        SCOPED_TRACE(status);
        backend.refreshStatus = status;
        // Each status gets its own relaunch with a freshly stored expired session: 200 keeps Ada
        // signed in, and 400 signs out and clears the keychain entry.
        auto& auth = relaunchWithAnExpiredSession();
        if (status == 200) {
            EXPECT_EQ(messagesWith("auth: event=TOKEN_REFRESHED signedIn=true").size(), 1u);
            EXPECT_EQ(auth.state(), AuthState::signedIn("ada@example.com"));
        } else {
            EXPECT_EQ(messagesWith("auth: event=SIGNED_OUT signedIn=false").size(), 1u);
            EXPECT_EQ(auth.state(), AuthState::signedOut());
            EXPECT_FALSE(fnd::Keychain::genericPassword(kAuthSessionKeychainService, kAuthSessionKeychainAccount));
        }
    }
}

TEST_F(SignInEndToEnd, AFailedExchangeReportsOnceClearsTheAttemptAndStopsTheServer) {
    if (!portsAreFree()) GTEST_SKIP() << "a callback port is held by another program on this machine";
    struct Case {
        const char* name;
        int tokenStatus;
        std::function<std::string(std::string)> editCallback;
        std::optional<std::string> tokenAnswer = std::nullopt;
    };
    // Builds a successful token body whose expires_in carries the given raw JSON text.
    const auto answerExpiringIn = [](const char* seconds) {
        return std::string(R"({"access_token":"a","refresh_token":"r","expires_in":)") + seconds +
               R"(,"user":{"id":"5f0c1a2e-0000-4000-8000-000000000001","email":"ada@example.com"}})";
    };
    // Each case fails at a different step: an error callback, a refused exchange, a code never
    // handed out, an undecodable or non-UTF-8 query, a description holding an encoded line break
    // plus a log-style line, or an expiry the token answer cannot hold.
    const std::vector<Case> cases = {
        {"the page answered with an error", 200,
         [](const std::string& url) { return withQuery(url, "?error=access_denied"); }},
        {"the token endpoint refuses", 400, {}},
        {"a code exchanged with another verifier", 200,
         [](const std::string& url) { return withQuery(url, "?code=code-somebody-elses"); }},
        {"an unreadable callback", 200, [](const std::string& url) { return withQuery(url, "?code=%zz"); }},
        {"a code that is not UTF-8", 200, [](const std::string& url) { return withQuery(url, "?code=%FF%FE"); }},
        {"an error description that is not UTF-8", 200,
         [](const std::string& url) { return withQuery(url, "?error=denied&error_description=%C0%AF"); }},
        {"an error description that would start a log line of its own", 200,
         [](const std::string& url) {
             return withQuery(url,
                              "?error=denied&error_description=x%0A%5B2099-01-01%2000%3A00%3A00.000%5D%20%5BINFO%5D%20"
                              "auth%3A%20event%3DSIGNED_IN%20signedIn%3Dtrue");
         }},
        {"an expiry no integer holds", 200, {}, answerExpiringIn("1e300")},
        {"an expiry beyond the largest integer", 200, {}, answerExpiringIn("18446744073709551615")},
        {"an expiry that is a text", 200, {}, answerExpiringIn("\"3600\"")},
    };
    auto& auth = AuthController::shared();
    auth.start();
    settleWork();
    // All cases run on one started controller, one attempt after another, with the logs and errors
    // reset and the backend's answer set per case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        markLogs();
        errors.clear();
        backend.tokenStatus = c.tokenStatus;
        backend.tokenAnswer = c.tokenAnswer;
        signInThroughTheBrowser(c.editCallback);
        EXPECT_EQ(messagesWith("auth: session(from:) failed: ").size(), 1u);
        EXPECT_FALSE(fnd::Keychain::genericPassword(kAuthSessionKeychainService, kAuthSessionKeychainAccount));
        // The injected description would start a line with "[2099-" if its line break reached the
        // log file unescaped.
        for (const auto& line : env.logFileLines()) EXPECT_NE(line.rfind("[2099-", 0), 0u) << "a forged line";
        EXPECT_EQ(errors, std::vector<std::string>{"Sign-in failed. Please try again."});
        EXPECT_FALSE(auth.signInInFlight);
        EXPECT_FALSE(auth.callbackServer().boundPort());
        EXPECT_EQ(auth.state(), AuthState::signedOut());
    }
}

TEST_F(SignInEndToEnd, TwoQuickSignInsOpenOnePageAndAStrayCallbackIsIgnored) {
    if (!portsAreFree()) GTEST_SKIP() << "a callback port is held by another program on this machine";
    auto& auth = AuthController::shared();
    auth.start();
    settleWork();
    // A callback that arrives before any sign-in is logged as ignored.
    auth.handleCallback("http://127.0.0.1:52525/callback?code=code-1");
    EXPECT_EQ(messagesWith("auth: callback ignored: no sign-in in flight").size(), 1u);
    auth.signIn();
    // A second signIn() while the first is in flight opens no second page.
    auth.signIn();
    EXPECT_EQ(opened().size(), 1u);
    EXPECT_TRUE(auth.signInInFlight);
}

TEST_F(SignInEndToEnd, SignOutEndsSignedOutEvenWhenTheBackendFails) {
    for (const bool backendDown : {false, true}) {
        SCOPED_TRACE(backendDown ? "backend down" : "backend answers 500");
        HostedAuthClient::StoredSession session;
        session.accessToken = "access-1";
        session.refreshToken = "refresh-1";
        session.expiresAt = fnd::wallSeconds() + 3600;
        session.user = {"5f0c1a2e-0000-4000-8000-000000000001", "ada@example.com"};
        fnd::Keychain::setGenericPassword(kAuthSessionKeychainService, kAuthSessionKeychainAccount,
                                          encodeStoredSession(session));
        backend.logoutStatus = 500;
        if (backendDown) fnd::UserDefaults::standard().setString("SupabaseURL", "http://127.0.0.1:9");
        AuthController::resetForTesting();
        markLogs();
        auto& auth = AuthController::shared();
        auth.start();
        settleWork();
        ASSERT_EQ(auth.state(), AuthState::signedIn("ada@example.com"));
        auth.signOut();
        settleWork();
        // Whatever the backend does, sign-out ends signed out, clears the keychain entry and logs
        // one failure line.
        EXPECT_EQ(auth.state(), AuthState::signedOut());
        EXPECT_FALSE(fnd::Keychain::genericPassword(kAuthSessionKeychainService, kAuthSessionKeychainAccount));
        EXPECT_EQ(messagesWith("auth: sign-out failed: ").size(), 1u);
    }
}

TEST_F(SignInEndToEnd, ARefreshThatTimedOutOrWasRateLimitedKeepsTheSessionAndTriesAgain) {
    for (const int status : {408, 429, 503}) {
        SCOPED_TRACE(status);
        backend.refreshStatus = status;
        // For these statuses the refresh failure is logged with its status, and the expired
        // session with access token "old" stays signed in and stored.
        auto& auth = relaunchWithAnExpiredSession();
        EXPECT_EQ(auth.state(), AuthState::signedIn("ada@example.com"));
        EXPECT_TRUE(messagesWith("auth: event=SIGNED_OUT").empty());
        EXPECT_EQ(messagesWith("auth: token refresh failed: HTTP status " + std::to_string(status)).size(), 1u);
        const auto kept = fnd::Keychain::genericPassword(kAuthSessionKeychainService, kAuthSessionKeychainAccount);
        ASSERT_TRUE(kept);
        EXPECT_EQ(decodeStoredSession(*kept)->accessToken, "old");

        // The next try, after the first retry delay, succeeds.
        backend.refreshStatus = 200;
        // After kRefreshRetryFirstSeconds the retry runs; with 200 it stores "access-2".
        env.advance(fnd::seconds(kRefreshRetryFirstSeconds));
        settleWork();
        EXPECT_EQ(messagesWith("auth: event=TOKEN_REFRESHED signedIn=true").size(), 1u);
        const auto refreshed = fnd::Keychain::genericPassword(kAuthSessionKeychainService, kAuthSessionKeychainAccount);
        ASSERT_TRUE(refreshed);
        EXPECT_EQ(decodeStoredSession(*refreshed)->accessToken, "access-2");
    }
}

TEST_F(SignInEndToEnd, ARefreshAnsweredAfterSignOutAndAnotherSignInLeavesTheNewAccountAlone) {
    if (!portsAreFree()) GTEST_SKIP() << "a callback port is held by another program on this machine";
    storeAnExpiredSession();
    // Ada's refresh is held at the gate, and the next code exchange signs in as Bob.
    backend.holdRefreshes = true;
    backend.exchangeEmail = "bob@example.com";
    auto& auth = AuthController::shared();
    auth.start();
    ASSERT_TRUE(pumpUntil([&] { return auth.state() == AuthState::signedIn("ada@example.com"); }));
    // Ada's refresh is under way and its answer late.
    ASSERT_TRUE(pumpUntil([&] {
        // refreshesArrived is written by a server thread, so it is read under the backend's mutex.
        std::lock_guard lock(backend.mutex);
        return backend.refreshesArrived == 1;
    }));

    // Signs out and signs Bob in through the browser while Ada's refresh is still unanswered.
    auth.signOut();
    ASSERT_TRUE(pumpUntil([&] { return auth.state() == AuthState::signedOut(); }));
    auth.signIn();
    ASSERT_FALSE(opened().empty());
    auto browser = browse(opened().back());
    ASSERT_TRUE(pumpUntil([&] {
        return auth.state() == AuthState::signedIn("bob@example.com") && !auth.signInInFlight;
    }));
    browser.wait();

    // Releasing Ada's late refresh must change nothing: Bob stays signed in, and the keychain
    // keeps his "access-1" session.
    backend.releaseRefreshes();
    settleWork();
    env.advance(fnd::Duration::zero());
    EXPECT_EQ(auth.state(), AuthState::signedIn("bob@example.com"));
    EXPECT_EQ(auth.currentEmail(), "bob@example.com");
    const auto stored = fnd::Keychain::genericPassword(kAuthSessionKeychainService, kAuthSessionKeychainAccount);
    ASSERT_TRUE(stored);
    EXPECT_EQ(decodeStoredSession(*stored)->accessToken, "access-1");
    EXPECT_EQ(decodeStoredSession(*stored)->user.email, "bob@example.com");
}

// A client whose exchanges wait until the test answers them.
struct ScriptedClient : AuthBackendClient {
    // Reports an initial event with no session, so start() ends signed out. Exchanges are stored
    // and answered only when the test calls them.
    void start() override {
        if (onAuthStateChange) onAuthStateChange(AuthEvent::initialSession, std::nullopt);
    }
    std::string googleSignInURL(const std::string&) override { return "https://backend.example/authorize"; }
    void sessionFromCallback(const std::string&, std::function<void(std::optional<std::string>)> done) override {
        exchanges.push_back(std::move(done));
    }
    void signOut(std::function<void(std::optional<std::string>)>) override {}
    std::vector<std::function<void(std::optional<std::string>)>> exchanges;
};

TEST_F(SignInTest, TheExchangeOfAnAbandonedAttemptLeavesTheNewerAttemptRunning) {
    if (!portsAreFree()) GTEST_SKIP() << "a callback port is held by another program on this machine";
    fnd::UserDefaults::standard().setString("SupabaseURL", "https://project.example.co");
    fnd::UserDefaults::standard().setString("SupabaseAnonKey", "anon");
    auto client = std::make_shared<ScriptedClient>();
    auto& auth = AuthController::shared();
    // The factory hands back the same scripted client, so the test can reach its pending
    // exchanges.
    auth.makeClient = [&](const fnd::URL&, const std::string&) -> std::shared_ptr<AuthBackendClient> { return client; };
    std::vector<std::string> errors;
    auth.onSignInError = [&](const std::string& text) { errors.push_back(text); };
    auth.start();

    auth.signIn();
    // The first attempt's callback starts exchange 0. The attempt is then abandoned and a new one
    // started, which starts no exchange of its own yet.
    auth.handleCallback("http://127.0.0.1:52525/callback?code=first");
    auth.abandonPendingSignIn();
    auth.signIn();
    ASSERT_EQ(client->exchanges.size(), 1u);
    markLogs();
    // The abandoned attempt's failure is logged but shown to no one. The newer attempt stays in
    // flight, and its server stays on 52525.
    client->exchanges[0]("invalid grant");
    EXPECT_EQ(messagesWith("auth: session(from:) failed: invalid grant").size(), 1u);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(auth.signInInFlight);
    EXPECT_EQ(auth.callbackServer().boundPort(), 52525);

    // The newer attempt's own answer still ends it.
    auth.handleCallback("http://127.0.0.1:52525/callback?code=second");
    // The newer attempt's own failure ends it, shows the error once and stops the server.
    ASSERT_EQ(client->exchanges.size(), 2u);
    client->exchanges[1]("invalid grant");
    EXPECT_EQ(errors, std::vector<std::string>{"Sign-in failed. Please try again."});
    EXPECT_FALSE(auth.signInInFlight);
    EXPECT_FALSE(auth.callbackServer().boundPort());
}

// ---- The token answer.

TEST(TokenAnswer, ACountOfSecondsNoIntegerHoldsIsRefusedAsAWrongTypeIs) {
    struct Case {
        const char* field;
        const char* value;
        std::optional<double> expiresAt;
    };
    // With now at 1000, expires_in is relative (3600 gives 4600, 3600.5 gives 4600.5), while
    // expires_at is taken as an absolute time.
    const std::vector<Case> cases = {
        {"expires_in", "3600", 1000.0 + 3600},
        {"expires_in", "3600.5", 1000.0 + 3600.5},
        {"expires_in", "\"3600\"", std::nullopt},
        {"expires_in", "1e300", std::nullopt},
        {"expires_in", "-1e300", std::nullopt},
        {"expires_in", "18446744073709551615", std::nullopt},
        {"expires_at", "1765700000", 1765700000.0},
        {"expires_at", "1e300", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + c.value);
        // Builds a minimal token body with the chosen expiry field set to the raw JSON text.
        const std::string body = std::string(R"({"access_token":"a","refresh_token":"r",")") + c.field +
                                 "\":" + c.value + R"(,"user":{"id":"u","email":"ada@example.com"}})";
        // A text value, or a number too large for an integer in either direction, throws
        // AuthBackendError just as a wrong type does.
        if (c.expiresAt) {
            EXPECT_EQ(sessionFromTokenResponse(body, 1000).expiresAt, *c.expiresAt);
        } else {
            EXPECT_THROW(sessionFromTokenResponse(body, 1000), AuthBackendError);
        }
    }
}

}  // namespace
}  // namespace quor::account
