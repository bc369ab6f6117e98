/*
 * Tests the Workspace: its list of running applications, activation and the frontmost application,
 * the activation notifications it posts, and its record of opened URLs, opened applications and
 * launched processes. Workspace is a shared singleton, so the fixture resets it before and after
 * each test. add registers an application from a bundle identifier and process id. activations()
 * subscribes to the did-activate notification and collects each activated application.
 * Notifications and completions arrive only when the test advances the main loop, even by zero,
 * which lets a test check the state both before and after delivery.
 */
#include "platform/workspace/workspace.hpp"

#include "support/test_environment.hpp"

#include <gtest/gtest.h>

namespace quor::platform::workspace {
namespace {
using foundation::Duration;

class WorkspaceTest : public testing::QuorTest {
protected:
    WorkspaceTest() { ws.resetForTesting(); }
    ~WorkspaceTest() override { ws.resetForTesting(); }

    RunningApplicationRef add(const char* bundle, ProcessID pid) {
        RunningApplication::Info info;
        // A null bundle leaves the identifier unset, and the name falls back to "nameless".
        if (bundle) info.bundleIdentifier = bundle;
        info.processIdentifier = pid;
        info.localizedName = bundle ? bundle : "nameless";
        return ws.addApplication(info);
    }
    void activations() {
        token = ws.notificationCenter().addObserver(std::string(kDidActivateApplicationNotification),
                                                    [&, this](const foundation::Notification& n) {
                                                        // at() throws if userInfo lacks the application key,
                                                        // and any_cast throws if the value is not a
                                                        // RunningApplicationRef, so a malformed notification
                                                        // fails the test.
                                                        activated.push_back(std::any_cast<RunningApplicationRef>(
                                                            n.userInfo.at(std::string(kApplicationKey))));
                                                    });
    }

    // A reference to the one shared instance, which is why the constructor and destructor must
    // reset it.
    Workspace& ws = Workspace::shared();
    std::vector<RunningApplicationRef> activated;
    foundation::ObserverToken token;
};

TEST_F(WorkspaceTest, OnlyTheProgramItselfRunsAtFirstAndNothingIsInFront) {
    // After a reset the program's own application is still listed, so the count starts at 1.
    ASSERT_EQ(ws.runningApplications().size(), 1u);
    const auto self = ws.currentApplication();
    EXPECT_EQ(self->bundleIdentifier(), "com.quor.app");
    EXPECT_EQ(self->activationPolicy(), ActivationPolicy::accessory);
    EXPECT_EQ(ws.frontmostApplication(), nullptr);
    // A process id below 1 is still registered and can be looked up.
    auto nameless = add(nullptr, -1);  // no bundle identifier, a process id below 1
    EXPECT_FALSE(nameless->bundleIdentifier().has_value());
    EXPECT_EQ(ws.applicationWithProcessIdentifier(-1), nameless);
}

TEST_F(WorkspaceTest, ActivationOutcomesDecideTheAnswerAndTheFront) {
    activations();
    struct Case {
        RunningApplication::ActivationOutcome outcome;
        bool answer;
        bool comesToFront;
    } cases[] = {{{true, true}, true, true}, {{true, false}, true, false}, {{false, false}, false, false}};
    // Each case takes two fresh process ids, one for the other application and one for the tested
    // one.
    ProcessID pid = 600;
    for (const auto& c : cases) {
        auto other = add("com.example.other", pid++);
        ws.setFrontmost(other);
        // Flushes the other application's own activation before clearing, so only the tested
        // application's notification is counted.
        env.advance(Duration::zero());
        activated.clear();
        auto app = add("com.example.app", pid++);
        app->setActivationOutcome(c.outcome);
        EXPECT_EQ(app->activateWithOptions(kActivateIgnoringOtherApps), c.answer);
        // The request counts once whatever the outcome, including a refusal.
        EXPECT_EQ(app->activationRequestCount(), 1);
        EXPECT_EQ(app->isActive(), c.comesToFront);
        EXPECT_TRUE(activated.empty());  // the notification comes on the main loop
        env.advance(Duration::zero());
        EXPECT_EQ(activated.size(), c.comesToFront ? 1u : 0u);
        if (c.comesToFront) {
            EXPECT_EQ(activated[0], app);
        }
    }
}

TEST_F(WorkspaceTest, ActivatingTheFrontmostAgainPostsNothingAndTerminationLeavesTheFront) {
    activations();
    auto app = add("com.example.app", 700);
    EXPECT_TRUE(app->activateWithOptions(0));
    // Activating the application that is already in front still answers true but posts no second
    // notification, so one arrives in all.
    EXPECT_TRUE(app->activateWithOptions(0));
    env.advance(Duration::zero());
    EXPECT_EQ(activated.size(), 1u);
    // Terminating by process id removes the application from the list and clears the front, and
    // activating it afterwards fails.
    ws.terminateApplication(700);
    EXPECT_TRUE(app->isTerminated());
    EXPECT_EQ(ws.frontmostApplication(), nullptr);
    EXPECT_FALSE(app->activateWithOptions(0));
    EXPECT_EQ(ws.runningApplications().size(), 1u);
}

TEST_F(WorkspaceTest, OpeningAndLaunchingAreRecordedWithTheirOutcomes) {
    std::vector<std::string> seen;
    // Called once per request of any kind, whether it succeeds or fails: two URL opens, one
    // application open and two launches make five.
    ws.onRequest = [&](const Workspace::Request& r) { seen.push_back(r.kind + " " + r.target); };
    EXPECT_TRUE(ws.openURL("x-apple.systempreferences:privacy"));
    // The URL open that fails is still recorded in openedURLs, as the check further down expects.
    ws.setOpenURLResult(false);
    EXPECT_FALSE(ws.openURL("https://example.com"));

    // The outer optional shows whether the completion ran, and the inner one holds its error, if
    // any.
    std::optional<std::optional<std::string>> completion;
    ws.setOpenApplicationError("The application could not be opened.");
    ws.openApplicationAtURL("/Applications/Quor.app", {.createsNewApplicationInstance = true},
                            [&](std::optional<std::string> error) { completion = error; });
    // The completion is not called during openApplicationAtURL; it waits for the main loop.
    EXPECT_FALSE(completion.has_value());
    env.advance(Duration::zero());
    ASSERT_TRUE(completion.has_value());
    EXPECT_EQ(*completion, "The application could not be opened.");

    EXPECT_TRUE(ws.launchProcess("/usr/bin/hdiutil", {"detach", "/Volumes/Quor"}));
    ws.setLaunchFails(true);
    // A failed launch is still recorded as a request.
    EXPECT_FALSE(ws.launchProcess("/usr/bin/hdiutil", {"detach", "/Volumes/Quor"}));

    EXPECT_EQ(ws.openedURLs(), (std::vector<std::string>{"x-apple.systempreferences:privacy", "https://example.com"}));
    const auto requests = ws.requests();
    ASSERT_EQ(requests.size(), 5u);
    // Request 2 is the application open, and its createsNewApplicationInstance option is recorded
    // as the argument "newInstance".
    EXPECT_EQ(requests[2].arguments, (std::vector<std::string>{"newInstance"}));
    EXPECT_EQ(requests[3].arguments, (std::vector<std::string>{"detach", "/Volumes/Quor"}));
    EXPECT_EQ(seen.size(), 5u);
}

}  // namespace
}  // namespace quor::platform::workspace
