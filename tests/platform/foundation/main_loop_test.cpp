/*
 * Tests MainLoop on a ManualClock, where advance moves time forward and runs work as it falls due,
 * along with timers, modal runs, blocking sleeps, posting from other threads and the logging of
 * blocks that throw. seconds() and milliseconds() build integer-nanosecond Durations that saturate
 * instead of overflowing, and the clock saturates likewise. The last tests cover SerialQueue,
 * which runs blocks in order on its own thread. In the ran list, each entry reads name@offset, the
 * offset in nanoseconds since the fixture's start.
 */
#include "platform/foundation/log_sinks.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/serial_queue.hpp"
#include "support/thrown_blocks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <stdexcept>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quor::platform::foundation {
namespace {

// Each test gets a fresh clock and loop; ran collects what ran and when.
class MainLoopTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    MainLoop loop{clock};
    std::vector<std::string> ran;

    // record returns a block that appends name@offset when it runs, so 0.1 s shows as 100000000.
    auto record(std::string name) {
        return [this, name] { ran.push_back(name + "@" + std::to_string((clock->uptime() - start).count())); };
    }
    // Declared after clock, so it is initialised from the clock already made.
    const Duration start = clock->uptime();
};

TEST_F(MainLoopTest, ManualClockStartsAwayFromZeroAndDelaysCompareExactly) {
    EXPECT_GT(clock->uptime(), Duration::zero());
    // seconds(double) lands on whole nanoseconds, so 0.3 s equals 300 ms exactly even though 0.3
    // has no exact binary form.
    EXPECT_EQ(seconds(0.3), milliseconds(300));
    EXPECT_EQ(seconds(0.05), milliseconds(50));
    EXPECT_EQ(seconds(1.1), milliseconds(1100));
}

TEST_F(MainLoopTest, SecondsBeyondADurationSaturateAndSuchWorkNeverComes) {
    // Values outside the Duration range clamp to max or min, and NaN becomes zero; 9e9 s is 9e18
    // ns, which still fits below about 9.22e18.
    const std::pair<double, Duration> cases[] = {
        {1e12, Duration::max()},       {-1e12, Duration::min()},
        {1e300, Duration::max()},      {-std::numeric_limits<double>::infinity(), Duration::min()},
        {std::numeric_limits<double>::quiet_NaN(), Duration::zero()}, {9e9, std::chrono::seconds(9'000'000'000)},
    };
    for (const auto& [s, expected] : cases) EXPECT_EQ(seconds(s), expected) << s;

    // Work due at the saturated maximum is never reached: even a hundred years of advance runs
    // only the one-second item.
    loop.asyncAfter(seconds(1e12), record("far"));
    loop.scheduleTimer(seconds(1e12), false, [this](Timer&) { ran.push_back("far timer"); });
    loop.scheduleExternal(Duration::max(), record("far away"));
    loop.asyncAfter(seconds(1), record("soon"));
    loop.advance(std::chrono::hours(24 * 365 * 100));
    EXPECT_EQ(ran, (std::vector<std::string>{"soon@1000000000"}));
}

TEST_F(MainLoopTest, DurationsAndMovesPastTheLongestDurationSaturate) {
    // 9,223,372,036,854 ms is the largest whole millisecond count within the int64 nanosecond
    // range, so it converts exactly.
    const std::pair<std::int64_t, Duration> millis[] = {
        {std::numeric_limits<std::int64_t>::max(), Duration::max()},
        {std::numeric_limits<std::int64_t>::min(), Duration::min()},
        {9'223'372'036'854, std::chrono::milliseconds(9'223'372'036'854)},
    };
    for (const auto& [ms, expected] : millis) EXPECT_EQ(milliseconds(ms), expected) << ms;

    // The clock moved by the longest duration, then further, stays at the end of time.
    clock->advanceBy(Duration::max());
    EXPECT_EQ(clock->uptime(), Duration::max());
    EXPECT_EQ(clock->wallTime(), Duration::max());
    clock->advanceBy(seconds(1e12));
    loop.advance(seconds(1e12));
    EXPECT_EQ(clock->uptime(), Duration::max());
    EXPECT_EQ(clock->wallTime(), Duration::max());
}

TEST_F(MainLoopTest, NoMoveOfTheClockWrapsAroundItsEnds) {
    // A moment far in the past leaves the clock where it is, instead of
    // wrapping around to a move far into the future.
    clock->advanceTo(Duration::min());
    loop.advance(Duration::min());
    EXPECT_EQ(clock->uptime(), start);

    // At the end of time a repeating timer's next fire would fall on the same
    // moment: it fires there once and stops, and the loop goes on.
    clock->advanceBy(Duration::max());
    int fires = 0;
    loop.scheduleTimer(seconds(1), true, [&](Timer& timer) {
        if (++fires == 10) timer.invalidate();  // ends the test where the loop would spin
    });
    bool after = false;
    // This block shows that advance returns normally after the timer's single fire instead of
    // spinning.
    loop.async([&] { after = true; });
    loop.advance(seconds(1));
    EXPECT_EQ(fires, 1);
    EXPECT_TRUE(after);
    EXPECT_EQ(clock->uptime(), Duration::max());
}

TEST_F(MainLoopTest, DueWorkRunsInOrderOfDueTimeThenSubmission) {
    // b and c share the 0.2 s due time, and c was submitted later, so it runs after b; the async
    // item runs first at offset 0.
    loop.asyncAfter(seconds(0.2), record("b"));
    loop.asyncAfter(seconds(0.1), record("a"));
    loop.asyncAfter(seconds(0.2), record("c"));
    loop.async(record("now"));
    // At 0.15 s only now and a are due.
    loop.advance(seconds(0.15));
    EXPECT_EQ(ran, (std::vector<std::string>{"now@0", "a@100000000"}));
    loop.advance(seconds(0.05));
    EXPECT_EQ(ran, (std::vector<std::string>{"now@0", "a@100000000", "b@200000000", "c@200000000"}));
    EXPECT_EQ(clock->uptime() - start, seconds(0.2));
}

TEST_F(MainLoopTest, ThreeTenthsOfASecondFiresAtExactlyThatTime) {
    loop.asyncAfter(seconds(0.3), record("x"));
    // One nanosecond short of 0.3 s nothing runs; the last nanosecond makes it due.
    loop.advance(seconds(0.3) - Duration(1));
    EXPECT_TRUE(ran.empty());
    loop.advance(Duration(1));
    EXPECT_EQ(ran, (std::vector<std::string>{"x@300000000"}));
}

TEST_F(MainLoopTest, WorkScheduledWhileAdvancingRunsWhenItFallsDue) {
    // Work added inside a block is timed from that moment: inner runs at 0.1 + 0.1 = 0.2 s, and
    // immediate runs at 0.1 s before time moves on.
    loop.asyncAfter(seconds(0.1), [&] {
        record("outer")();
        loop.asyncAfter(seconds(0.1), record("inner"));
        loop.async(record("immediate"));
    });
    loop.advance(seconds(1));
    EXPECT_EQ(ran, (std::vector<std::string>{"outer@100000000", "immediate@100000000", "inner@200000000"}));
}

TEST_F(MainLoopTest, CancelledWorkNeverRuns) {
    auto item = loop.asyncAfter(seconds(0.5), record("cancelled"));
    loop.asyncAfter(seconds(0.6), record("kept"));
    loop.advance(seconds(0.2));
    // Cancelling before the due time drops the item; the later one still runs.
    item->cancel();
    loop.advance(seconds(1));
    EXPECT_EQ(ran, (std::vector<std::string>{"kept@600000000"}));
}

TEST_F(MainLoopTest, RepeatingTimerKeepsItsPhaseUntilInvalidated) {
    int fires = 0;
    // The timer fires at 1, 2 and 3 s. 2.5 s of advance gives two fires, and the third fire
    // invalidates it, so ten more seconds add nothing.
    auto timer = loop.scheduleTimer(seconds(1), true, [&](Timer& t) {
        record("tick")();
        if (++fires == 3) t.invalidate();
    });
    loop.advance(seconds(2.5));
    EXPECT_EQ(fires, 2);
    loop.advance(seconds(10));
    EXPECT_EQ(fires, 3);
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(ran.back(), "tick@3000000000");
}

TEST_F(MainLoopTest, OneShotTimerFiresOnceAndInvalidatesItself) {
    // After its single fire a non-repeating timer is no longer valid.
    auto timer = loop.scheduleTimer(seconds(0.5), false, [&](Timer&) { record("once")(); });
    loop.advance(seconds(5));
    EXPECT_EQ(ran.size(), 1u);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(MainLoopTest, DefaultModeTimerWaitsOutAModalRunWhileTheMainQueueDoesNot) {
    loop.scheduleTimer(seconds(0.1), false, [&](Timer&) { record("timer")(); });
    loop.asyncAfter(seconds(0.2), record("queue"));
    bool done = false;
    loop.asyncAfter(seconds(0.3), [&] { done = true; });
    // The modal EventTracking run lasts until done is set at 0.3 s. Inside it the main queue's 0.2
    // s item runs, but the default-mode timer due at 0.1 s is held.
    loop.async([&] { loop.runModal(RunLoopMode::EventTracking, [&] { return done; }); });
    loop.advance(Duration::zero());
    // Inside the tracking run only the main queue ran; the timer fires after it.
    EXPECT_EQ(ran, (std::vector<std::string>{"queue@200000000"}));
    // The held timer runs on the next pass, at 0.3 s, the time the modal run ended.
    loop.advance(Duration::zero());
    EXPECT_EQ(ran, (std::vector<std::string>{"queue@200000000", "timer@300000000"}));
}

TEST_F(MainLoopTest, BlockingSleepLetsOtherProcessesActButNotTheMainLoop) {
    loop.asyncAfter(seconds(0.01), record("main"));
    loop.scheduleExternal(seconds(0.02), record("app"));
    loop.scheduleExternal(seconds(0.2), record("late-app"));
    // The sleep moves the clock 0.05 s. External work due by then (app at 0.02 s) runs, but
    // main-loop work due at 0.01 s waits for the next advance and runs at 0.05 s.
    loop.blockingSleep(seconds(0.05));
    EXPECT_EQ(ran, (std::vector<std::string>{"app@20000000"}));
    EXPECT_EQ(clock->uptime() - start, seconds(0.05));
    loop.advance(seconds(0.2));
    EXPECT_EQ(ran, (std::vector<std::string>{"app@20000000", "main@50000000", "late-app@200000000"}));
}

TEST_F(MainLoopTest, WorkPostedFromAnotherThreadRunsOnTheMainThread) {
    SerialQueue queue("test.poster");
    std::thread::id ranOn;
    // drain makes sure the post from the other thread is done before runUntilIdle, which returns
    // how many blocks it ran.
    queue.async([&] { loop.async([&] { ranOn = std::this_thread::get_id(); }); });
    queue.drain();
    EXPECT_EQ(loop.runUntilIdle(), 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(loop.isMainThread());
}

TEST_F(MainLoopTest, ABlockThatThrowsIsLoggedAndTheLoopGoesOn) {
    for (const auto* message : {"the answer is not UTF-8", "an exception of unknown type", "timer fire"}) {
        quor::testing::expectQueuedBlockThrows(message);
    }
    LogCapture capture;
    int fires = 0;
    loop.async([] { throw std::runtime_error("the answer is not UTF-8"); });
    loop.async(record("after"));
    // Throwing a value that is not an exception is logged as an exception of unknown type.
    loop.async([] { throw 42; });
    loop.scheduleTimer(seconds(1), true, [&](Timer&) {
        ++fires;
        throw std::runtime_error("timer fire");
    });
    // Two seconds fire the repeating timer twice, and the block queued after the first throw still
    // runs.
    loop.advance(seconds(2));
    EXPECT_EQ(ran, std::vector<std::string>{"after@0"});
    EXPECT_EQ(fires, 2) << "a repeating timer that throws keeps its schedule";
    const auto records = capture.unifiedRecords();
    // Four records: two thrown blocks and two timer fires, of which the first three messages are
    // checked.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].type, LogType::Error);
    EXPECT_EQ(records[0].message, "main_loop: a block threw: the answer is not UTF-8");
    EXPECT_EQ(records[1].message, "main_loop: a block threw: an exception of unknown type");
    EXPECT_EQ(records[2].message, "main_loop: a block threw: timer fire");
}

TEST(MainLoopRealClock, RunReturnsAfterStopFromAnotherThread) {
    // A real-clock run lasts until stop comes from another thread; the stopper waits for three
    // ticks so it knows the loop is running.
    MainLoop loop(std::make_shared<RealClock>());
    std::atomic<int> ticks{0};
    loop.scheduleTimer(milliseconds(1), true, [&](Timer&) { ++ticks; });
    std::thread stopper([&] {
        while (ticks.load() < 3) std::this_thread::yield();
        loop.stop();
    });
    loop.run();
    stopper.join();
    EXPECT_GE(ticks.load(), 3);
}

TEST(SerialQueueTest, RunsBlocksInOrderOnItsOwnThreadAndDrains) {
    // Blocks queued with async run in order; inside a block currentLabel is the queue's label, and
    // on the test thread it is empty.
    SerialQueue queue("com.quor.test");
    std::vector<int> order;
    std::string label;
    for (int i = 0; i < 100; ++i) queue.async([&, i] { order.push_back(i); });
    queue.sync([&] { label = SerialQueue::currentLabel(); });
    queue.drain();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(label, "com.quor.test");
    EXPECT_EQ(SerialQueue::currentLabel(), "");
}

TEST(SerialQueueTest, WaitsUntilABlockFromAnotherThreadIsQueued) {
    SerialQueue queue("com.quor.test");
    std::promise<void> gate;
    // This first block holds the queue until the gate is set. waitUntilPending(2) makes sure the
    // other thread's sync is queued before the async below, fixing the order 1 then 2.
    queue.async([open = gate.get_future().share()] { open.wait(); });
    std::vector<int> order;
    std::thread other([&] { queue.sync([&] { order.push_back(1); }); });
    queue.waitUntilPending(2);  // the running gate and the other thread's block
    queue.async([&] { order.push_back(2); });
    gate.set_value();
    other.join();
    queue.drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SerialQueueTest, SyncFromInsideTheQueueRunsInline) {
    SerialQueue queue("com.quor.test");
    int value = 0;
    // A sync issued on the queue's own thread runs at once instead of waiting on itself.
    queue.sync([&] { queue.sync([&] { value = 7; }); });
    EXPECT_EQ(value, 7);
}

TEST(SerialQueueTest, ABlockThatThrowsIsLoggedAndSyncHandsTheExceptionToItsCaller) {
    quor::testing::expectQueuedBlockThrows("bad bytes");
    LogCapture capture;
    SerialQueue queue("com.quor.test");
    std::vector<int> ran;
    queue.async([] { throw std::runtime_error("bad bytes"); });
    queue.async([&] { ran.push_back(1); });
    // A sync's exception goes back to its caller and is not logged; an async throw is logged under
    // the queue's label, and the queue carries on.
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("for the caller"); }), std::runtime_error);
    queue.sync([&] { ran.push_back(2); });
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(capture.unifiedMessages(), std::vector<std::string>{"com.quor.test: a block threw: bad bytes"});
}

TEST(SerialQueueTest, DestructionRunsWhatWasQueued) {
    std::atomic<int> count{0};
    {
        SerialQueue queue("com.quor.test");
        // Destroying the queue runs all 50 queued blocks before the scope ends.
        for (int i = 0; i < 50; ++i) queue.async([&] { ++count; });
    }
    EXPECT_EQ(count.load(), 50);
}

}  // namespace
}  // namespace quor::platform::foundation
