#include "platform/foundation/loopback_listener.hpp"

#include "support/loopback_client.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <vector>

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

TEST_F(LoopbackListenerTest, AtTheLimitTheOldestPeerWithoutAWholeRequestHeadMakesRoom) {
    using testing::closedByPeer;
    auto listener = LoopbackListener::listen(52996, nullptr, 2);
    if (!listener) GTEST_SKIP() << "port 52996 is held on this machine";
    std::vector<LoopbackListener::ConnectionID> accepted;
    std::vector<LoopbackListener::ConnectionID> ended;
    std::map<LoopbackListener::ConnectionID, std::string> received;
    listener->onAccept = [&](LoopbackListener::ConnectionID id) { accepted.push_back(id); };
    listener->onData = [&](LoopbackListener::ConnectionID id, const std::string& bytes) {
        if (bytes.empty()) ended.push_back(id);
        received[id] += bytes;
    };
    // Writes the bytes from the peer and waits until the owner has them.
    const auto send = [&](int fd, std::size_t index, const std::string& bytes) {
        const std::string expected = received[accepted[index]] + bytes;
        return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
               pumpUntil([&] { return received[accepted[index]] == expected; });
    };

    const int a = testing::connectToLoopback(52996);
    const int b = testing::connectToLoopback(52996);
    ASSERT_TRUE(pumpUntil([&] { return accepted.size() == 2; }));

    // A third peer is taken; the oldest silent one goes, and its owner hears of it.
    const int c = testing::connectToLoopback(52996);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(pumpUntil([&] { return closedByPeer(a) || closedByPeer(c); }));
    EXPECT_TRUE(closedByPeer(a));
    EXPECT_FALSE(closedByPeer(b));
    EXPECT_FALSE(closedByPeer(c));
    ASSERT_TRUE(pumpUntil([&] { return accepted.size() == 3 && ended.size() == 1; }));
    EXPECT_EQ(ended[0], accepted[0]);

    // A peer that has sent its whole head (its blank line split over two
    // reads) stays, though older than the one that goes.
    ASSERT_TRUE(send(b, 1, "GET / HTTP/1.1\r\n\r"));
    ASSERT_TRUE(send(b, 1, "\n"));
    const int d = testing::connectToLoopback(52996);
    ASSERT_GE(d, 0);
    ASSERT_TRUE(pumpUntil([&] { return closedByPeer(c) || closedByPeer(b); }));
    EXPECT_TRUE(closedByPeer(c));
    EXPECT_FALSE(closedByPeer(b));
    ASSERT_TRUE(pumpUntil([&] { return accepted.size() == 4 && ended.size() == 2; }));
    EXPECT_EQ(ended[1], accepted[2]);

    // Every place held by a peer whose request is being answered: the next
    // one waits in the queue, neither taken beyond the limit nor turned away.
    ASSERT_TRUE(send(d, 3, "GET / HTTP/1.1\r\n\r\n"));
    const int e = testing::connectToLoopback(52996);
    ASSERT_GE(e, 0);
    // Two reads after the connect: had the listener been taking connections,
    // the new one would have been accepted by the second.
    ASSERT_TRUE(send(b, 1, "x"));
    ASSERT_TRUE(send(b, 1, "y"));
    EXPECT_EQ(accepted.size(), 4u);
    EXPECT_FALSE(closedByPeer(e));
    listener->close(accepted[1]);
    ASSERT_TRUE(pumpUntil([&] { return accepted.size() == 5; }));
    EXPECT_TRUE(closedByPeer(b));
    EXPECT_FALSE(closedByPeer(d));
    EXPECT_FALSE(closedByPeer(e));
    EXPECT_EQ(ended.size(), 2u);

    listener->stop();
    for (const int fd : {a, b, c, d, e}) {
        EXPECT_TRUE(closedByPeer(fd));
        ::close(fd);
    }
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
