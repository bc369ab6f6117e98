// The queue timer on a manual clock: ticks at their own times while time
// moves, also through a blocking sleep of the main thread, and none after it
// is gone.

#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/queue_timer.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace quor::platform::foundation {
namespace {

class QueueTimerTest : public ::testing::Test {
protected:
    QueueTimerTest() {
        installClock(clock);
        loop = &MainLoop::install(std::make_unique<MainLoop>(clock));
    }
    ~QueueTimerTest() override {
        installClock(nullptr);
        MainLoop::install(std::make_unique<MainLoop>(installedClock()));
    }
    std::vector<std::int64_t> tickTimes() {
        std::lock_guard lock(mutex);
        return ticks;
    }
    std::function<void()> recorder() {
        return [this] {
            EXPECT_TRUE(queue.isCurrent());
            std::lock_guard lock(mutex);
            ticks.push_back(wholeMilliseconds(clock->uptime() - ManualClock::kStartUptime));
        };
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    MainLoop* loop = nullptr;
    SerialQueue queue{"com.quor.test.timer"};
    std::mutex mutex;
    std::vector<std::int64_t> ticks;
};

TEST_F(QueueTimerTest, TicksAtEachIntervalAsTimeMoves) {
    QueueTimer timer(queue, milliseconds(100), milliseconds(10), recorder());
    loop->advance(milliseconds(350));
    EXPECT_EQ(tickTimes(), (std::vector<std::int64_t>{100, 200, 300}));
    loop->advance(milliseconds(50));
    EXPECT_EQ(tickTimes(), (std::vector<std::int64_t>{100, 200, 300, 400}));
}

// The tick at the end of time is the last: the next would fall on the same
// moment, and the clock would stop there for ever.
TEST_F(QueueTimerTest, ATickAtTheEndOfTimeIsTheLast) {
    clock->advanceTo(Duration::max() - milliseconds(50));
    QueueTimer timer(queue, milliseconds(100), milliseconds(10), recorder());
    loop->advance(seconds(1));
    loop->advance(seconds(1));
    EXPECT_EQ(tickTimes().size(), 1u);
    EXPECT_EQ(clock->uptime(), Duration::max());
}

TEST_F(QueueTimerTest, TicksWhileTheMainThreadSleepsAndMainWorkWaits) {
    QueueTimer timer(queue, milliseconds(100), milliseconds(10), recorder());
    bool mainWorkRan = false;
    loop->async([&] { mainWorkRan = true; });
    loop->blockingSleep(milliseconds(300));
    EXPECT_EQ(tickTimes(), (std::vector<std::int64_t>{100, 200, 300}));
    EXPECT_FALSE(mainWorkRan);
}

TEST_F(QueueTimerTest, NoTickAfterTheTimerIsGone) {
    {
        QueueTimer timer(queue, milliseconds(100), milliseconds(10), recorder());
        loop->advance(milliseconds(150));
    }
    loop->advance(milliseconds(500));
    EXPECT_EQ(tickTimes(), (std::vector<std::int64_t>{100}));
}

}  // namespace
}  // namespace quor::platform::foundation
