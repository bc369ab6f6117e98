// The dormant reply watchers: stop on a watcher that never started touches
// nothing, and stop on one put into the started state (as a start would leave
// it) removes every token, the observer and the pending work, with each
// watcher's own clearing and the attach-retry fields kept.

#include "context/reply_watchers.hpp"
#include "platform/ax/run_loop_source.hpp"
#include "support/sim_desktop.hpp"

#include <gtest/gtest.h>

namespace quor::context {
namespace {

namespace fnd = platform::foundation;
namespace ax = platform::ax;
using fnd::Duration;
using platform::workspace::Workspace;

class ReplyWatchersTest : public testing::DesktopTest {
protected:
    ReplyWatchersTest() { resetAll(); }
    ~ReplyWatchersTest() override { resetAll(); }
    static void resetAll() {
        ReplyTriggerProbe::resetSharedForTesting();
        OutlookComposeWatcher::resetSharedForTesting();
        GmailComposeWatcher::resetSharedForTesting();
        LinkedInComposeWatcher::resetSharedForTesting();
    }

    platform::sim::ApplicationRef mail = addApp({{"name", "Mail"},
                                                 {"bundleId", "com.apple.mail"},
                                                 {"pid", 640},
                                                 {"windows", {{{"title", "Inbox"}, {"frame", {0, 0, 800, 600}}}}}});
    platform::sim::ApplicationRef other = addApp({{"name", "Notes"},
                                                  {"bundleId", "com.apple.Notes"},
                                                  {"pid", 641},
                                                  {"windows", {{{"title", "Notes"}, {"frame", {0, 0, 800, 600}}}}}});
    // What still reaches the watcher after a stop: workspace posts and scheduled work.
    int workspaceCalls = 0;
    int workRan = 0;

    // Puts the attachment into the state a start with one attach retry pending
    // and a debounced check queued would leave.
    void attachAsStarted(WatcherAttachment& a) {
        auto& center = Workspace::shared().notificationCenter();
        auto count = [this](const fnd::Notification&) { ++workspaceCalls; };
        a.workspaceActivateObserver =
            center.addObserver(std::string(platform::workspace::kDidActivateApplicationNotification), count);
        a.workspaceTerminateObserver =
            center.addObserver(std::string(platform::workspace::kDidTerminateApplicationNotification), count);
        ax::ObserverRef observer;
        ASSERT_EQ(ax::observerCreate(
                      mail->pid(), [](auto&, auto&, auto, void*) {}, observer),
                  ax::Error::success);
        ax::runLoopAddSource(ax::observerGetRunLoopSource(observer), fnd::kDefaultMode);
        a.axObserver = observer;
        a.observedPID = mail->pid();
        a.attachRetryItem = queued();
        a.attachRetryCount = 2;
        a.attachRetryPID = mail->pid();
        a.debounceItem = queued();
        a.isStarted = true;
    }
    std::shared_ptr<fnd::WorkItem> queued() {
        return env.loop().asyncAfter(fnd::seconds(0.5), [this] { ++workRan; });
    }

    // Checks what every stop leaves behind, after letting the queued work fall due.
    void expectStopped(const WatcherAttachment& a, const ax::ObserverRef& formerObserver) {
        EXPECT_FALSE(a.isStarted);
        EXPECT_FALSE(a.workspaceActivateObserver);
        EXPECT_FALSE(a.workspaceTerminateObserver);
        EXPECT_EQ(a.axObserver, nullptr);
        EXPECT_EQ(ax::observerGetRunLoopSource(formerObserver)->modes(), 0);
        EXPECT_EQ(a.observedPID, 0);
        EXPECT_EQ(a.attachRetryItem, nullptr);
        EXPECT_EQ(a.debounceItem, nullptr);
        EXPECT_EQ(a.attachRetryCount, 2);
        EXPECT_EQ(a.attachRetryPID, mail->pid());
        desktop->activate(other);
        env.advance(fnd::seconds(1));
        EXPECT_EQ(workspaceCalls, 0);
        EXPECT_EQ(workRan, 0);
    }
};

TEST_F(ReplyWatchersTest, StopOnAWatcherNeverStartedChangesNothingEvenTwice) {
    auto& probe = ReplyTriggerProbe::shared();
    auto& outlook = OutlookComposeWatcher::shared();
    auto& gmail = GmailComposeWatcher::shared();
    // Left-over values a stop must not touch while not started.
    probe.lastFiredThread = "Ann";
    probe.attachment.observedPID = 77;
    outlook.lastFiredFingerprint = "fp";
    outlook.lastFiredPID = 640;
    gmail.consecutiveNilFocusScans = 3;
    gmail.lastFiredElement = mail->handle();
    for (int round = 0; round < 2; ++round) {
        probe.stop();
        outlook.stop();
        gmail.stop();
    }
    EXPECT_EQ(probe.lastFiredThread, "Ann");
    EXPECT_EQ(probe.attachment.observedPID, 77);
    EXPECT_EQ(outlook.lastFiredFingerprint, "fp");
    EXPECT_EQ(outlook.lastFiredPID, 640);
    EXPECT_EQ(gmail.consecutiveNilFocusScans, 3);
    EXPECT_EQ(gmail.lastFiredElement, mail->handle());
    EXPECT_FALSE(probe.attachment.isStarted || outlook.attachment.isStarted || gmail.attachment.isStarted);
}

TEST_F(ReplyWatchersTest, ReplyTriggerStopKeepsTheLastFiredThread) {
    auto& probe = ReplyTriggerProbe::shared();
    attachAsStarted(probe.attachment);
    const auto observer = probe.attachment.axObserver;
    probe.lastFiredThread = "Ann Lee";
    probe.stop();
    probe.stop();
    expectStopped(probe.attachment, observer);
    EXPECT_EQ(probe.lastFiredThread, "Ann Lee");
}

TEST_F(ReplyWatchersTest, OutlookStopForgetsWhatLastFired) {
    auto& outlook = OutlookComposeWatcher::shared();
    attachAsStarted(outlook.attachment);
    const auto observer = outlook.attachment.axObserver;
    outlook.lastFiredFingerprint = "reply-all:42";
    outlook.lastFiredPID = 640;
    outlook.stop();
    expectStopped(outlook.attachment, observer);
    EXPECT_FALSE(outlook.lastFiredFingerprint);
    EXPECT_EQ(outlook.lastFiredPID, 0);
}

TEST_F(ReplyWatchersTest, GmailStopEndsTheNilFocusRechecksAndKeepsTheNewComposeElement) {
    auto& gmail = GmailComposeWatcher::shared();
    attachAsStarted(gmail.attachment);
    const auto observer = gmail.attachment.axObserver;
    gmail.consecutiveNilFocusScans = 4;
    gmail.nilFocusRecheckItem = queued();
    gmail.lastFiredElement = mail->handle();
    gmail.lastNewComposeElement = other->handle();
    gmail.stop();
    EXPECT_EQ(gmail.nilFocusRecheckItem, nullptr);
    EXPECT_EQ(gmail.consecutiveNilFocusScans, 0);
    EXPECT_FALSE(gmail.lastFiredElement);
    EXPECT_EQ(gmail.lastNewComposeElement, other->handle());
    expectStopped(gmail.attachment, observer);
}

TEST_F(ReplyWatchersTest, ANewWatcherHoldsNothingAndSharedGivesTheSameOne) {
    const auto& linkedIn = LinkedInComposeWatcher::shared();
    EXPECT_EQ(&linkedIn, &LinkedInComposeWatcher::shared());
    EXPECT_FALSE(linkedIn.attachment.isStarted);
    EXPECT_FALSE(linkedIn.attachment.workspaceActivateObserver);
    EXPECT_EQ(linkedIn.attachment.axObserver, nullptr);
    EXPECT_EQ(linkedIn.attachment.attachRetryCount, 0);
    EXPECT_FALSE(linkedIn.lastFiredElement);
    EXPECT_FALSE(linkedIn.onReplyComposeReady);
    const auto& gmail = GmailComposeWatcher::shared();
    EXPECT_EQ(gmail.consecutiveNilFocusScans, 0);
    EXPECT_FALSE(gmail.lastNewComposeElement);
}

}  // namespace
}  // namespace quor::context
