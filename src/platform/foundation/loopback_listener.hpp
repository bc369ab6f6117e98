#pragma once
// A TCP listening socket on 127.0.0.1 whose events run on the main loop: the
// stand-in for a network listener bound to a fixed loopback port. One thread
// of its own waits on the sockets; every handler is posted to the main loop,
// and sending or closing from the main thread is handed back to that thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quor::platform::foundation {

// After an accept fails (the process is out of descriptors, say), the
// listener takes no connection for this long, on the main loop's clock,
// instead of retrying at once for ever.
inline constexpr double kAcceptRetryDelaySeconds = 0.1;

// The blank line that ends a request head.
inline constexpr std::string_view kRequestHeadEnd = "\r\n\r\n";

class LoopbackListener {
public:
    using ConnectionID = std::uint64_t;

    // Binds 127.0.0.1:port with SO_REUSEADDR (never SO_REUSEPORT) and listens
    // on that same socket, so no other program can take the port in between.
    // None when the port cannot be bound or listened on; `error` then says why.
    // At most `maxConnections` (at least 1) connections are kept open at once.
    // A new one is never turned away for that: the oldest connection whose
    // peer has not yet sent a whole request head (up to its blank line,
    // kRequestHeadEnd) is closed to make room, and its end reported through
    // onData. While every open connection has sent one, and so is being
    // answered, a new one waits in the system's queue until the owner has
    // closed one; the owner therefore closes each connection it has answered.
    static std::shared_ptr<LoopbackListener> listen(
        std::uint16_t port, std::string* error = nullptr,
        std::size_t maxConnections = std::numeric_limits<std::size_t>::max());

    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t port() const { return port_; }

    // On the main loop: a connection was accepted.
    std::function<void(ConnectionID)> onAccept;
    // On the main loop: bytes arrived on a connection (each call carries only
    // the new bytes). An empty string means the connection has ended: the peer
    // closed its side, or the listener closed it to make room for a newer one.
    std::function<void(ConnectionID, const std::string& bytes)> onData;

    // Writes the bytes to the connection, then closes it when asked. Any thread.
    void send(ConnectionID connection, std::string bytes, bool thenClose);
    void close(ConnectionID connection);
    // Closes the listening socket and every connection; no handler runs afterwards.
    void stop();
    bool isStopped() const;
    // How many accepts have failed so far (tests).
    std::size_t failedAccepts() const;

    struct Core;

private:
    explicit LoopbackListener(std::shared_ptr<Core> core, std::uint16_t port);
    std::shared_ptr<Core> core_;
    std::uint16_t port_;
};

}  // namespace quor::platform::foundation
