// The test programs' watch for blocks that throw inside queued work: such a
// throw fails the test it happened in, unless the test said it expects it.

#include "platform/foundation/background_work.hpp"
#include "platform/foundation/serial_queue.hpp"
#include "support/test_environment.hpp"
#include "support/thrown_blocks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quor::testing {
namespace {
namespace fnd = platform::foundation;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// What the watch's check at a test's end reports, caught instead of failing
// this test.
std::vector<std::string> failuresOfTheCheck() {
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // The check runs inside the reporter's scope, so whatever it reports lands in `failures`
        // instead of failing the test that calls this. The reporter only intercepts the current
        // thread, so the check has to run on this thread.
        checkThrownBlocks();
    }
    std::vector<std::string> messages;
    // Only each failure's message is kept, because the callers match substrings of the messages.
    for (int i = 0; i < failures.size(); ++i) messages.emplace_back(failures.GetTestPartResult(i).message());
    return messages;
}

// One place a queued block can throw in, with the label the watch's report gives that place.
struct QueuedWork {
    const char* name;
    // Queues a block that throws `what` and returns once it has run.
    std::function<void(TestEnvironment&, const char* what)> throwInside;
    // The label expected right after "A queued block threw: " in the report: the loop's name, or
    // the label the queue or work item was made with.
    const char* where;
};

const QueuedWork kQueuedWork[] = {
    {"the main loop",
     [](TestEnvironment& env, const char* what) {
         env.loop().async([what] { throw std::runtime_error(what); });
         // Advancing by zero lets the loop run what is already due, so the throwing block has run
         // before this returns.
         env.advance(fnd::Duration::zero());
     },
     "main_loop"},
    {"a serial queue",
     [](TestEnvironment&, const char* what) {
         fnd::SerialQueue queue("com.quor.watch");
         queue.async([what] { throw std::runtime_error(what); });
         // Draining waits for the queued block, so the throw has happened before the queue goes
         // out of scope.
         queue.drain();
     },
     "com.quor.watch"},
    {"background work",
     [](TestEnvironment&, const char* what) {
         auto& work = fnd::BackgroundWork::shared();
         work.async("quor.watch", [what] { throw std::runtime_error(what); });
         // Waits in steps of 100 ms, at most 600 of them (sixty seconds in all), and stops as soon
         // as the shared work reports idle.
         for (int i = 0; i < 600 && !work.isIdle(); ++i) work.waitForChange(std::chrono::milliseconds(100));
     },
     "quor.watch"},
};

class ThrownBlockWatchTest : public QuorTest {};

TEST_F(ThrownBlockWatchTest, AThrowInsideQueuedWorkFailsTheTestUnlessTheTestExpectsIt) {
    for (const auto& work : kQueuedWork) {
        SCOPED_TRACE(work.name);
        // Held as a std::string so it can be joined to the literal parts of the expected messages.
        const std::string where = work.where;
        work.throwInside(env, "the reply is not UTF-8");
        // Nothing expected the throw, so the check reports exactly one failure, naming where the
        // block threw and what it threw.
        EXPECT_THAT(failuresOfTheCheck(),
                    ElementsAre(HasSubstr("A queued block threw: " + where + ": the reply is not UTF-8")));

        // The expectation matches by substring, and one expectation covers both throws below, so
        // the check finds nothing to report.
        expectQueuedBlockThrows("not UTF-8");
        work.throwInside(env, "the reply is not UTF-8");
        work.throwInside(env, "the reply is not UTF-8");
        EXPECT_THAT(failuresOfTheCheck(), IsEmpty());

        // This time the throw does not contain "not UTF-8", so it is reported, and the unmet
        // expectation adds a second failure.
        expectQueuedBlockThrows("not UTF-8");
        work.throwInside(env, "the reply is empty");
        EXPECT_THAT(failuresOfTheCheck(),
                    ElementsAre(HasSubstr("A queued block threw: " + where + ": the reply is empty"),
                                HasSubstr("No queued block threw the expected \"not UTF-8\"")));
    }
}

TEST_F(ThrownBlockWatchTest, AnExpectationIsForItsOwnTestOnly) {
    // The first check reports the expectation as unmet and ends it. The throw after it finds no
    // expectation left, so it is reported as unexpected.
    expectQueuedBlockThrows("the reply is not UTF-8");
    EXPECT_THAT(failuresOfTheCheck(),
                ElementsAre(HasSubstr("No queued block threw the expected \"the reply is not UTF-8\"")));
    kQueuedWork[0].throwInside(env, "the reply is not UTF-8");
    EXPECT_THAT(failuresOfTheCheck(),
                ElementsAre(HasSubstr("A queued block threw: main_loop: the reply is not UTF-8")));
}

}  // namespace
}  // namespace quor::testing
