// Background work as a host on the manual clock waits for it: tasks and queue
// blocks are counted until they have run, what they post to the main loop runs
// while the clock stands still, held work waits for the host, and a wait that
// runs out names what is still running.

#include "platform/foundation/background_work.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/serial_queue.hpp"

#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace quor::platform::foundation {
namespace {

using namespace std::chrono_literals;

class BackgroundWorkTest : public quor::testing::QuorTest {
protected:
    ~BackgroundWorkTest() override {
        work.setHoldsMainThreadWork(false);
        EXPECT_TRUE(settleBackgroundWork(env.loop(), 10s).empty());
    }

    void note(const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> noted() {
        std::lock_guard lock(mutex);
        return lines;
    }

    BackgroundWork& work = BackgroundWork::shared();
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(BackgroundWorkTest, SettlingRunsWhatTheWorkPostsAndTheWorkItStartsWithoutMovingTheClock) {
    SerialQueue queue("test.queue");
    const auto before = env.clock().uptime();
    // A task posts to the main loop, whose block queues more work, which posts again.
    work.async("test.task", [&] {
        note("task");
        env.loop().async([&] {
            note("main after task");
            queue.async([&] {
                note("queue block");
                mainLoop().async([&] { note("main after queue"); });
            });
        });
    });
    env.loop().asyncAfter(1s, [&] { note("a second later"); });

    EXPECT_TRUE(settleBackgroundWork(env.loop(), 10s).empty());
    EXPECT_EQ(noted(), (std::vector<std::string>{"task", "main after task", "queue block", "main after queue"}));
    EXPECT_EQ(env.clock().uptime(), before);
    EXPECT_TRUE(work.isIdle());
}

TEST_F(BackgroundWorkTest, HeldWorkWaitsForTheHostSoTheMainThreadNeverRunsBesideIt) {
    SerialQueue queue("test.held-queue");
    work.setHoldsMainThreadWork(true);
    note("main 1");
    work.async("test.held-task", [&] { note("task"); });
    queue.async([&] { note("queue"); });
    note("main 2");
    EXPECT_FALSE(work.isIdle());
    EXPECT_EQ(work.pendingLabels(), (std::vector<std::string>{"test.held-queue", "test.held-task"}));

    EXPECT_TRUE(settleBackgroundWork(env.loop(), 10s).empty());
    const auto order = noted();
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], "main 1");
    EXPECT_EQ(order[1], "main 2");

    // Waiting for a queue from the main thread lets its held blocks run first.
    int value = 0;
    queue.async([&] { value = 1; });
    queue.sync([&] { value *= 10; });
    EXPECT_EQ(value, 10);
}

TEST_F(BackgroundWorkTest, AWaitThatRunsOutNamesWhatIsStillRunning) {
    std::promise<void> finish;
    auto finished = finish.get_future().share();
    for (int i = 0; i < 2; ++i) work.async("test.slow", [finished] { finished.wait(); });
    work.async("test.other", [finished] { finished.wait(); });

    EXPECT_EQ(settleBackgroundWork(env.loop(), 50ms), (std::vector<std::string>{"test.other", "test.slow ×2"}));
    finish.set_value();
    EXPECT_TRUE(settleBackgroundWork(env.loop(), 10s).empty());
}

}  // namespace
}  // namespace quor::platform::foundation
