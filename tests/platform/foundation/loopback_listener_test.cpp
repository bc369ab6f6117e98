#include "platform/foundation/loopback_listener.hpp"

#include "support/loopback_client.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <map>

namespace quor::platform::foundation {
namespace {

// Lowers the process's descriptor limit to the lowest free descriptor, so that
// nothing new can be opened (the state of a process out of descriptors), and
// puts the limit back when it goes.
struct NoFreeDescriptors {
    NoFreeDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        const int lowest = ::dup(0);  // every number below it is taken
        ::close(lowest);
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(lowest);
        ::setrlimit(RLIMIT_NOFILE, &tight);
    }
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved); }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;
    rlimit saved{};
};

// Connects a socket made earlier (connecting opens no descriptor).
bool connectSocket(int fd, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

class LoopbackListenerTest : public testing::QuorTest {
protected:
    template <typename F>
    bool pumpUntil(F done) {
        return testing::pumpMainLoopUntil(env, done);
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
    const int client = testing::connectToLoopback(52999);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(pumpUntil([&] { return accepted == 1; }));
    ASSERT_EQ(::write(client, "ping", 4), 4);
    EXPECT_EQ(testing::readUntilClosed(env, client), "pong");
    ::close(client);

    // The same port cannot be taken twice; once stopped it is free again.
    EXPECT_FALSE(LoopbackListener::listen(52999, &error));
    EXPECT_NE(error.find("bind"), std::string::npos);
    fixed->stop();
    EXPECT_TRUE(fixed->isStopped());
    EXPECT_LT(testing::connectToLoopback(52999), 0);
    EXPECT_TRUE(LoopbackListener::listen(52999));
}

TEST_F(LoopbackListenerTest, NoHandlerRunsAfterStop) {
    auto listener = LoopbackListener::listen(52998);
    if (!listener) GTEST_SKIP() << "port 52998 is held on this machine";
    int calls = 0;
    listener->onAccept = [&](LoopbackListener::ConnectionID) { ++calls; };
    const int client = testing::connectToLoopback(52998);
    ASSERT_GE(client, 0);
    listener->stop();
    env.advance(Duration::zero());
    EXPECT_EQ(calls, 0);
    ::close(client);
}

TEST_F(LoopbackListenerTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
    using testing::closedByPeer;
    auto listener = LoopbackListener::listen(52996, nullptr, 2);
    if (!listener) GTEST_SKIP() << "port 52996 is held on this machine";
    int accepted = 0;
    listener->onAccept = [&](LoopbackListener::ConnectionID) { ++accepted; };
    const int held[] = {testing::connectToLoopback(52996), testing::connectToLoopback(52996)};
    ASSERT_TRUE(pumpUntil([&] { return accepted == 2; }));
    const int extra = testing::connectToLoopback(52996);
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(pumpUntil([&] { return closedByPeer(extra); }));
    EXPECT_EQ(accepted, 2);
    for (const int fd : held) EXPECT_FALSE(closedByPeer(fd));
    for (const int fd : {held[0], held[1], extra}) ::close(fd);
}

TEST_F(LoopbackListenerTest, AFailedAcceptWaitsBeforeItTriesAgain) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's runtime opens descriptors of its own while it checks (a
    // pipe to probe memory), and a process without any makes it fail.
    GTEST_SKIP() << "needs a process that may run out of descriptors";
#endif
    auto listener = LoopbackListener::listen(52997);
    if (!listener) GTEST_SKIP() << "port 52997 is held on this machine";
    int accepted = 0;
    listener->onAccept = [&](LoopbackListener::ConnectionID) { ++accepted; };
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    {
        NoFreeDescriptors outOfDescriptors;
        ASSERT_TRUE(connectSocket(client, 52997));
        ASSERT_TRUE(pumpUntil([&] { return listener->failedAccepts() >= 1; }));
        // Retrying at once would fail again at once, for ever: a spinning
        // thread. Within a tenth of a second of real time it has not retried.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (std::chrono::steady_clock::now() < limit && listener->failedAccepts() == 1) ::poll(nullptr, 0, 1);
        EXPECT_EQ(listener->failedAccepts(), 1u);
        // The next try comes after the delay on the program's clock.
        env.advance(seconds(kAcceptRetryDelaySeconds));
        EXPECT_TRUE(pumpUntil([&] { return listener->failedAccepts() >= 2; }));
    }
    EXPECT_EQ(accepted, 0);
    env.advance(seconds(kAcceptRetryDelaySeconds));
    EXPECT_TRUE(pumpUntil([&] { return accepted == 1; })) << "once descriptors are free, the waiting peer is taken";
    ::close(client);
}

}  // namespace
}  // namespace quor::platform::foundation
