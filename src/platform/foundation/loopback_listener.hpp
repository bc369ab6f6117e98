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

namespace quor::platform::foundation {

// After an accept fails (the process is out of descriptors, say), the
// listener takes no connection for this long, on the main loop's clock,
// instead of retrying at once for ever.
inline constexpr double kAcceptRetryDelaySeconds = 0.1;

class LoopbackListener {
public:
    using ConnectionID = std::uint64_t;

    // Binds 127.0.0.1:port with SO_REUSEADDR (never SO_REUSEPORT) and listens
    // on that same socket, so no other program can take the port in between.
    // None when the port cannot be bound or listened on; `error` then says why.
    // At most `maxConnections` connections are kept open at once; one more
    // is closed as soon as it is accepted, and no handler hears of it.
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
    // the new bytes). An empty string means the peer closed its side.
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
