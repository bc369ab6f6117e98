#pragma once
// The other end of a loopback listener in tests: a raw client socket, and a
// wait that runs the main loop until something a listener thread posts has
// arrived (a real thread is waited on, never a time).

#include "test_environment.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace quor::testing {

// A connected socket to 127.0.0.1:port, or -1 when nothing listens there.
inline int connectToLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the listener has closed the connection (an end of file, or a reset
// when it closed with the peer's bytes unread), without reading any data.
inline bool closedByPeer(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char byte;
    const auto n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Runs the main loop's due work until `done` holds, for at most ten seconds of real time.
template <typename F>
bool pumpMainLoopUntil(TestEnvironment& env, F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        env.advance(platform::foundation::Duration::zero());
        ::poll(nullptr, 0, 1);
    }
    return true;
}

// Everything the peer sends until it closes, running the main loop meanwhile.
inline std::string readUntilClosed(TestEnvironment& env, int fd) {
    std::string all;
    pumpMainLoopUntil(env, [&] {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        char buffer[1024];
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return true;
        all.append(buffer, static_cast<std::size_t>(n));
        return false;
    });
    return all;
}

}  // namespace quor::testing
