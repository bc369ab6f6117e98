#include "platform/foundation/loopback_listener.hpp"

#include "support/test_environment.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>

namespace quor::platform::foundation {
namespace {

// A raw client socket; reads pump the main loop while they wait for bytes.
int connectTo(std::uint16_t port) {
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

class LoopbackListenerTest : public testing::QuorTest {
protected:
    // Runs the main loop until `done` or ten seconds of real time: the
    // listener's thread posts to the loop, so the test waits on it.
    template <typename F>
    bool pumpUntil(F done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            env.advance(Duration::zero());
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 1);
        }
        return true;
    }
    // Everything the peer sends until it closes.
    std::string readToClose(int fd) {
        std::string all;
        pumpUntil([&] {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return false;
            char buffer[512];
            const auto n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return true;
            all.append(buffer, static_cast<std::size_t>(n));
            return false;
        });
        return all;
    }
};

TEST_F(LoopbackListenerTest, AcceptsReadsAnswersAndClosesOnTheMainLoop) {
    std::string error;
    auto fixed = LoopbackListener::listen(52999, &error);
    if (!fixed) GTEST_SKIP() << "port 52999 is held on this machine: " << error;
    std::map<LoopbackListener::ConnectionID, std::string> received;
    int accepted = 0;
    fixed->onAccept = [&](LoopbackListener::ConnectionID) {
        EXPECT_TRUE(env.loop().isMainThread());
        ++accepted;
    };
    fixed->onData = [&](LoopbackListener::ConnectionID id, const std::string& bytes) {
        received[id] += bytes;
        if (received[id] == "ping") fixed->send(id, "pong", true);
    };
    const int client = connectTo(52999);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(pumpUntil([&] { return accepted == 1; }));
    ASSERT_EQ(::write(client, "ping", 4), 4);
    EXPECT_EQ(readToClose(client), "pong");
    ::close(client);

    // The same port cannot be taken twice; once stopped it is free again.
    EXPECT_FALSE(LoopbackListener::listen(52999, &error));
    EXPECT_NE(error.find("bind"), std::string::npos);
    fixed->stop();
    EXPECT_TRUE(fixed->isStopped());
    EXPECT_LT(connectTo(52999), 0);
    EXPECT_TRUE(LoopbackListener::listen(52999));
}

TEST_F(LoopbackListenerTest, NoHandlerRunsAfterStop) {
    auto listener = LoopbackListener::listen(52998);
    if (!listener) GTEST_SKIP() << "port 52998 is held on this machine";
    int calls = 0;
    listener->onAccept = [&](LoopbackListener::ConnectionID) { ++calls; };
    const int client = connectTo(52998);
    ASSERT_GE(client, 0);
    listener->stop();
    env.advance(Duration::zero());
    EXPECT_EQ(calls, 0);
    ::close(client);
}

}  // namespace
}  // namespace quor::platform::foundation
