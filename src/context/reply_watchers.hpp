#pragma once
// The four watchers that stand ready for reply drafting: a conversation
// thread that should trigger a reply draft, and the compose fields of Gmail,
// Outlook and LinkedIn. Reply drafting is switched off in this program, so
// nothing starts them: each is one shared instance holding its state and the
// callbacks the delegate installs at launch, and three of them can be stopped
// (the quit does). Stopping a watcher that never started changes nothing.
//
// The state is public so that the delegate can install the callbacks and a
// test can put a watcher into the started state it could only reach through a
// start this program does not have. Main thread only.

#include "context/compose_context.hpp"
#include "engines/rewrite_stream.hpp"
#include "platform/ax/accessibility.hpp"
#include "platform/foundation/geometry.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/workspace/workspace.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor::context {

// How a watcher is attached to the application it watches; the same nine
// fields in each watcher.
struct WatcherAttachment {
    // Application activation and termination on the shared workspace's centre.
    std::optional<platform::foundation::ObserverToken> workspaceActivateObserver;
    std::optional<platform::foundation::ObserverToken> workspaceTerminateObserver;
    // The accessibility observer of the watched application (none: not attached).
    platform::ax::ObserverRef axObserver;
    platform::workspace::ProcessID observedPID = 0;
    // A scheduled retry of attaching the observer, and the attempts made for which process.
    std::shared_ptr<platform::foundation::WorkItem> attachRetryItem;
    int attachRetryCount = 0;
    platform::workspace::ProcessID attachRetryPID = 0;
    // A scheduled, debounced check after an accessibility notification.
    std::shared_ptr<platform::foundation::WorkItem> debounceItem;
    bool isStarted = false;
};

class ReplyTriggerProbe {
public:
    static ReplyTriggerProbe& shared();
    static void resetSharedForTesting();

    // When started: removes the workspace observers, detaches and cancels the
    // pending debounced check. Otherwise nothing.
    void stop();
    // Cancels the attach retry and removes the accessibility observer; keeps `lastFiredThread`.
    void detach();

    WatcherAttachment attachment;
    std::optional<std::string> lastFiredThread;  // the thread that last fired
    // Thread label, the thread's messages, the application (may be none).
    std::function<void(const std::string&, const std::vector<engines::ReplyThreadMessage>&,
                       const platform::workspace::RunningApplicationRef&)>
        onReplyDraftTrigger;
};

class OutlookComposeWatcher {
public:
    static OutlookComposeWatcher& shared();
    static void resetSharedForTesting();

    void stop();
    // Also forgets the fingerprint and process that last fired.
    void detach();

    WatcherAttachment attachment;
    std::optional<std::string> lastFiredFingerprint;
    platform::workspace::ProcessID lastFiredPID = 0;
    // The compose body element, its frame, a second rectangle, the application.
    std::function<void(const platform::ax::UIElement&, const std::optional<platform::foundation::Rect>&,
                       const std::optional<platform::foundation::Rect>&,
                       const platform::workspace::RunningApplicationRef&)>
        onReplyAllComposeReady;
    std::function<void()> onReplyComposeDismissed;
};

// Never started and never stopped: it has no stop.
class LinkedInComposeWatcher {
public:
    static LinkedInComposeWatcher& shared();
    static void resetSharedForTesting();

    WatcherAttachment attachment;
    std::optional<platform::ax::UIElement> lastFiredElement;
    std::function<void(const platform::workspace::RunningApplicationRef&)> onReplyComposeReady;
    std::function<void()> onComposeDismissed;
};

class GmailComposeWatcher {
public:
    static GmailComposeWatcher& shared();
    static void resetSharedForTesting();

    void stop();
    // Also forgets the element that last fired and the nil-focus rechecks;
    // keeps `lastNewComposeElement`.
    void detach();

    int consecutiveNilFocusScans = 0;
    std::shared_ptr<platform::foundation::WorkItem> nilFocusRecheckItem;
    WatcherAttachment attachment;
    std::optional<platform::ax::UIElement> lastFiredElement;
    std::function<void(const platform::workspace::RunningApplicationRef&)> onReplyComposeReady;
    std::function<void()> onComposeDismissed;
    std::function<void(const ComposeContext&)> onNewComposeReady;
    std::optional<platform::ax::UIElement> lastNewComposeElement;
};

}  // namespace quor::context
