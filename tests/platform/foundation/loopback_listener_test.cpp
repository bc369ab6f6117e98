#include "platform/foundation/loopback_listener.hpp"

#include "support/loopback_client.hpp"

#include <unistd.h>

#include <map>

namespace quor::platform::foundation {
namespace {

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

}  // namespace
}  // namespace quor::platform::foundation
