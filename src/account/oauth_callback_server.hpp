#pragma once
// The small HTTP server on 127.0.0.1 that receives the browser's redirect at
// the end of a sign-in. It listens on the first free port of a fixed list,
// answers the one real callback (GET /callback with a code or an error) with a
// redirect to the thank-you page, hands the full callback URL to its callback
// and stops. Anything else gets an error answer (a request that is not UTF-8
// none: it is dropped) and the server keeps listening, so a stray request can
// neither end nor hijack the sign-in.
// Main thread only.

#include "platform/foundation/loopback_listener.hpp"
#include "platform/foundation/main_loop.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace quor::account {

// Where the browser lands after a sign-in.
inline constexpr const char* kSignInThanksURL = "https://quor.ai/thanks";

// The ports the backend accepts in the redirect address, in the order tried
// (the sixth is 53535, not 52530).
inline constexpr std::array<std::uint16_t, 6> kCallbackPorts = {52525, 52526, 52527, 52528, 52529, 53535};

// The longest request head the server reads, and how long it waits for it.
inline constexpr std::size_t kMaxRequestHeadBytes = 8192;
inline constexpr platform::foundation::Duration kRequestHeadTimeout = platform::foundation::seconds(5);

// The most connections held open at once, so that peers which connect and
// say nothing cannot use up the program's descriptors. A browser needs one or
// two; when one more arrives, the oldest that has not yet sent its request
// head is closed instead, so that silent peers (another program, a browser's
// speculative pre-connections) cannot shut out the real callback.
inline constexpr std::size_t kMaxOpenCallbackConnections = 8;

// The body of the redirect the browser gets.
inline constexpr const char* kSignedInPageText = "Signed in. You can return to Quor.";

class OAuthCallbackServer {
public:
    enum class ServerError { noPortAvailable };
    struct StartError : std::runtime_error {
        explicit StartError(ServerError e) : std::runtime_error("no free loopback port"), error(e) {}
        ServerError error;
    };

    explicit OAuthCallbackServer(std::string thanksURL);
    ~OAuthCallbackServer();
    OAuthCallbackServer(const OAuthCallbackServer&) = delete;
    OAuthCallbackServer& operator=(const OAuthCallbackServer&) = delete;

    // Stores the callback; when already listening, only the callback changes.
    // Throws StartError(noPortAvailable) when none of the ports can be bound.
    void startCallbackServer(std::function<void(const std::string& callbackURL)> callback);
    void stop();

    const std::optional<std::uint16_t>& boundPort() const { return boundPort_; }
    const std::string& thanksURL() const { return thanksURL_; }

    // The exact bytes of the redirect answer.
    std::string redirectResponse() const;

private:
    using ConnectionID = platform::foundation::LoopbackListener::ConnectionID;
    struct Pending {
        std::string head;
        std::shared_ptr<platform::foundation::WorkItem> timeout;
    };

    void accepted(ConnectionID connection);
    void received(ConnectionID connection, const std::string& bytes);
    void refuse(ConnectionID connection, int status);
    void handleRequest(ConnectionID connection, const std::string& head);

    std::string thanksURL_;
    std::optional<std::uint16_t> boundPort_;
    std::shared_ptr<platform::foundation::LoopbackListener> listener_;
    std::function<void(const std::string&)> onCallback_;
    std::map<ConnectionID, Pending> pending_;
    std::shared_ptr<OAuthCallbackServer*> self_;
};

// The request target of an HTTP request head when it is a sign-in callback
// ("GET /callback?..." carrying a code or an error); none otherwise.
std::optional<std::string> callbackTarget(const std::string& head);

}  // namespace quor::account
