#include "platform/foundation/channel.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace quor::platform::foundation {
namespace {

TEST(ChannelTest, DeliversValuesInOrderThenTheEndOrTheErrorOnce) {
    Channel<int> plain;
    std::optional<bool> ended;
    plain.setOnTermination([&](bool cancelled) { ended = cancelled; });
    std::thread producer([&] {
        for (int i = 0; i < 3; ++i) plain.yield(i);
        plain.finish();
    });
    std::vector<int> got;
    while (auto value = plain.next()) got.push_back(*value);
    producer.join();
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ended, false);
    EXPECT_FALSE(plain.yield(9));

    Channel<int> failing;
    failing.yield(7);
    failing.finish(std::make_exception_ptr(std::runtime_error("boom")));
    failing.finish();  // the first end stands
    EXPECT_EQ(failing.next(), 7);
    EXPECT_THROW(failing.next(), std::runtime_error);
    EXPECT_EQ(failing.next(), std::nullopt);
}

TEST(ChannelTest, CancellingDropsTheBufferAndTellsTheProducer) {
    Channel<int> channel;
    std::optional<bool> ended;
    channel.setOnTermination([&](bool cancelled) { ended = cancelled; });
    channel.yield(1);
    channel.cancel();
    EXPECT_EQ(ended, true);
    EXPECT_EQ(channel.next(), std::nullopt);
    EXPECT_FALSE(channel.yield(2));
    channel.finish(std::make_exception_ptr(std::runtime_error("late")));
    EXPECT_EQ(channel.next(), std::nullopt);

    // A handler set after the end still hears how it ended.
    std::optional<bool> late;
    channel.setOnTermination([&](bool cancelled) { late = cancelled; });
    EXPECT_EQ(late, true);
}

}  // namespace
}  // namespace quor::platform::foundation
