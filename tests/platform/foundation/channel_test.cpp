/*
 * Checks `Channel`, a buffered producer–consumer stream, and `MainLoopReader`, which drains a
 * channel onto the main loop. A channel buffers yielded values until `next` takes them; `finish`,
 * with or without an error, or `cancel` ends it once, and the termination handler learns whether
 * the end was a cancellation. The reader fixture installs a fresh main loop on a manual clock, so
 * values are handed over only when a test calls `runUntilIdle`.
 */
#include "platform/foundation/channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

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
    // Once finished, `yield` refuses and returns false.
    EXPECT_FALSE(plain.yield(9));

    Channel<int> failing;
    failing.yield(7);
    failing.finish(std::make_exception_ptr(std::runtime_error("boom")));
    failing.finish();  // the first end stands
    EXPECT_EQ(failing.next(), 7);
    // The error is thrown once, after the buffered values, and later calls return nullopt.
    EXPECT_THROW(failing.next(), std::runtime_error);
    EXPECT_EQ(failing.next(), std::nullopt);
}

TEST(ChannelTest, CancellingDropsTheBufferAndTellsTheProducer) {
    Channel<int> channel;
    std::optional<bool> ended;
    channel.setOnTermination([&](bool cancelled) { ended = cancelled; });
    channel.yield(1);
    // Cancel drops the buffered 1 and calls the handler with true; a later `finish` with an error
    // does not change that end.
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

// A reader on a fresh main loop on the manual clock.
class MainLoopReaderTest : public ::testing::Test {
protected:
    // Each test gets its own loop, so blocks from one test cannot run in another.
    MainLoopReaderTest() { MainLoop::install(std::make_unique<MainLoop>(std::make_shared<ManualClock>())); }

    std::shared_ptr<MainLoopReader<int>> read(const std::shared_ptr<Channel<int>>& channel,
                                             std::function<void(int)> extra = nullptr) {
        // The value handler checks it runs on the main thread; the end handler counts ends and
        // keeps the last error, nullptr for a plain finish.
        return MainLoopReader<int>::start(
            channel,
            [this, extra](int v) {
                EXPECT_TRUE(mainLoop().isMainThread());
                got.push_back(v);
                if (extra) extra(v);
            },
            [this](std::exception_ptr error) {
                ++ends;
                lastError = error;
            });
    }

    std::vector<int> got;
    int ends = 0;
    std::exception_ptr lastError;
};

TEST_F(MainLoopReaderTest, ValuesFromAnotherThreadArriveOnTheMainLoopInOrderThenTheEndOnce) {
    auto channel = std::make_shared<Channel<int>>();
    channel->yield(-1);  // buffered before the reader started
    auto reader = read(channel);
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i) channel->yield(i);
        channel->finish();
    });
    EXPECT_TRUE(got.empty()) << "nothing is handed over outside the main loop";
    producer.join();
    mainLoop().runUntilIdle();
    ASSERT_EQ(got.size(), 1001u);
    // The index is shifted by one because -1 was buffered before the reader started.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i) + 1], i);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(lastError, nullptr);
    EXPECT_TRUE(reader->isStopped());

    auto failing = std::make_shared<Channel<int>>();
    got.clear();
    auto second = read(failing);
    failing->yield(5);
    failing->finish(std::make_exception_ptr(std::runtime_error("boom")));
    mainLoop().runUntilIdle();
    EXPECT_EQ(got, (std::vector<int>{5}));
    EXPECT_EQ(ends, 2);
    EXPECT_THROW(std::rethrow_exception(lastError), std::runtime_error);
}

TEST_F(MainLoopReaderTest, CancellingInsideAValueStopsTheBatchAndTellsTheProducer) {
    auto channel = std::make_shared<Channel<int>>();
    std::optional<bool> producerHeard;
    channel->setOnTermination([&](bool cancelled) { producerHeard = cancelled; });
    std::shared_ptr<MainLoopReader<int>> reader;
    reader = read(channel, [&](int v) {
        // Cancelling while 2 is handled drops 3 and 4 and tells the producer, and no end is
        // reported.
        if (v == 2) reader->cancel();
    });
    for (int i = 1; i <= 4; ++i) channel->yield(i);
    mainLoop().runUntilIdle();
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
    EXPECT_EQ(producerHeard, true);
    EXPECT_FALSE(channel->yield(5));
    mainLoop().runUntilIdle();
    EXPECT_EQ(ends, 0) << "a cancelled reading has no end to report";

    // A reader let go reads nothing more.
    auto other = std::make_shared<Channel<int>>();
    got.clear();
    // The returned pointer is discarded at once, so the 9 yielded next is never delivered.
    read(other);
    other->yield(9);
    mainLoop().runUntilIdle();
    EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace quor::platform::foundation
