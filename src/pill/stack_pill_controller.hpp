#pragma once
// The stack pill's controller: at most one pill at a time (a session) beside
// the caret of another application's field, showing one rewrite proposal.
// It opens a session in one of three ways (a thinking pill that waits for its
// text, a pill with finished texts, a reply preview), places the panel on
// screen, watches Tab and Esc through its own filtering key tap and everything
// else through passive monitors, dismisses the pill on a click elsewhere, an
// application switch, typing on or an idle timer, and accepts the proposal
// into the host field through the write-back path that suits the application.
//
// Its members live in several files: sessions, showing and teardown
// (stack_pill_controller.cpp), placement (pill_placement.cpp), keys and
// dismissal (pill_keys.cpp), accepting (pill_accept.cpp) and the two entries
// that write into the host field (ambient_replace.cpp).
//
// Main thread only. Every closure that outlives a call (timer, monitors, the
// view's click, the deferred key actions, resolveThinkingIfCurrent) holds the
// controller weakly; the key tap's user data is the controller itself, not
// retained, and the controller removes its tap, monitors, observer and timer
// before it goes away.

#include "accessibility/accessibility_manager.hpp"
#include "accessibility/replace_completion.hpp"
#include "context/recipient_probe.hpp"
#include "engines/latency_trace.hpp"
#include "engines/rewrite_proposal.hpp"
#include "engines/rewrite_stream.hpp"
#include "pill/stack_pill_panel.hpp"
#include "pill/stack_pill_view.hpp"
#include "platform/ax/run_loop_source.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/workspace/workspace.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace quor::pill {

using accessibility::AccessibilityManager;
using engines::ToneChoice;
using platform::foundation::Point;
using platform::workspace::RunningApplicationRef;
using PillAnchor = AccessibilityManager::PillAnchor;
// The proposal text per tone.
using ToneTexts = std::map<ToneChoice, std::string>;

// ---- Sessions.
// A thinking pill goes away by itself after this long without its text,
inline constexpr double kThinkingAutoDismissSeconds = 20;
// a pill with finished text (or a reply pill that is neither a preview nor pinned) after this long,
inline constexpr double kAutoDismissSeconds = 8;
// and a pill that faded out while its stream goes on lets the stream run this long.
inline constexpr double kDetachedStreamSeconds = 20;
// The panel fades in over this long (ease-out) and out over this long (ease-in).
inline constexpr double kFadeInSeconds = 0.15;
inline constexpr double kFadeOutSeconds = 0.12;
// The fade-out as the dismissal line reports it.
inline constexpr int kFadeOutMs = 120;
// The window level of the pill: the status-window level, above every normal window.
inline constexpr int kPillWindowLevel = 25;
// The changed-word highlight needs a text of at least this many characters
// (trimmed), since the language of a shorter one cannot be told.
inline constexpr std::size_t kHighlightMinimumCharacters = 8;
// The user-defaults switch of the changed-word highlight (absent: on).
inline constexpr const char* kDiffHighlightKey = "ambientPillDiffHighlightEnabled";

// ---- Placement.
// A pill placed for the first time in a new shape (capsule to card) glides there over this long.
inline constexpr double kLayoutChangeAnimationSeconds = 0.12;
// What `visibleFrameForPoint` answers on a desktop without screens.
inline constexpr platform::foundation::Rect kNoScreenVisibleFrame{0, 0, 1440, 900};

// ---- Accepting.
// The accepted pill stays this long before it fades out,
inline constexpr double kAcceptFadeDelaySeconds = 0.32;
// and its dismissal line reports the whole flourish as this long.
inline constexpr int kAcceptFadeMs = 440;
// A regeneration gives up after this many engine calls while the user keeps typing.
inline constexpr int kMaxRegenerateAttempts = 3;
// Log lines show a text's first and last characters.
inline constexpr std::size_t kLogHeadCharacters = 40;
inline constexpr std::size_t kLogTailCharacters = 20;
// The Chrome caret-anchored replace selects the source this long after activating the browser.
inline constexpr double kChromeReplaceDelaySeconds = 0.06;

// ---- Writing into the host field.
// The typed replacement goes in pieces of at most this many UTF-16 units,
inline constexpr long long kReplaceChunkUTF16Limit = 256;
// with this pause between two pieces (microseconds; setting surgicalInsertChunkDelayMicros),
inline constexpr std::int64_t kDefaultChunkDelayMicros = 5000;
// and this pause after the last Delete key (milliseconds; setting surgicalInsertPreGapMs).
inline constexpr std::int64_t kDefaultPreGapMs = 20;
inline constexpr const char* kChunkDelayKey = "surgicalInsertChunkDelayMicros";
inline constexpr const char* kPreGapKey = "surgicalInsertPreGapMs";
// The bridge takes over this long after the host was brought to the front, so it has the keyboard again.
inline constexpr double kReplaceHandOverSeconds = 0.15;

class StackPillController : public std::enable_shared_from_this<StackPillController> {
public:
    enum class PillMode { rewrite };

    static std::shared_ptr<StackPillController> make();
    ~StackPillController();
    StackPillController(const StackPillController&) = delete;
    StackPillController& operator=(const StackPillController&) = delete;

    // ---- Entry points (the ambient flow, the hot-key route, pause and quit).
    void beginReply(PillAnchor anchor, RunningApplicationRef app, const std::string& replyText,
                    const std::string& threadLabel, bool previewAcceptDisabled, bool pinnedUntilAcceptOrEsc);
    void beginThinking(PillAnchor anchor, RunningApplicationRef app, engines::RewriteScope scope,
                       std::shared_ptr<engines::AmbientTiming> timing,
                       std::optional<context::RecipientProbe::Result> recipient);
    // Gives a thinking pill on screen its texts; false (nothing changed) otherwise.
    bool resolveThinking(const ToneTexts& texts, std::shared_ptr<engines::AmbientTiming> timing = nullptr);
    void beginCached(PillAnchor anchor, RunningApplicationRef app, engines::RewriteScope scope, const ToneTexts& texts,
                     std::shared_ptr<engines::AmbientTiming> timing,
                     std::optional<context::RecipientProbe::Result> recipient);
    // The closure the ambient flow schedules right after beginThinking: it
    // resolves the pill with `texts` only while this controller exists and
    // still shows the session it captured now (two absent traces are equal).
    std::function<void()> resolveThinkingIfCurrent(ToneTexts texts);
    // Ends the session at once.
    void teardown(const std::string& reason);
    // Ends the session with the panel's fade.
    void fadeOutPill(const std::string& reason);

    // ---- Accepting (pill_accept.cpp).
    void acceptPill(ToneChoice tone);
    // The closure Tab in the key tap schedules: accepts the tone displayed when it runs.
    std::function<void()> acceptDisplayedTone();
    void swapTone();

    // ---- Writing into the host field (ambient_replace.cpp). The completion
    // is called once with whether the text went in: false when the path
    // wrote nothing (coverage, bail) or the bridge reported failure.
    void ambientReplaceTransaction(std::int64_t deleteCount, const std::string& text, const std::string& source,
                                   bool fromField, const std::string& scopeLabel, const RunningApplicationRef& app,
                                   const std::string& trace, accessibility::ReplaceCompletion completion = {});
    void ambientReplaceSurgical(const std::string& source, std::int64_t deleteCount, const std::string& text,
                                bool liveCount, bool verify, const std::string& scopeLabel,
                                const RunningApplicationRef& app, const std::string& trace,
                                accessibility::ReplaceCompletion completion = {});

    // ---- Placement (pill_placement.cpp).
    void positionPill();
    // The pill origin and the name of the rule that gave it; logs its geometry lines.
    std::pair<Point, std::string> resolvePillOrigin(const PillAnchor& anchor, double width, double height) const;
    static platform::foundation::Rect visibleFrameForPoint(Point point);

    // ---- Keys and dismissal (pill_keys.cpp).
    void installInterceptTap();
    void removeInterceptTap();
    // The tap's decision: the event to pass on, or none to swallow it.
    platform::events::EventRef handleInterceptKey(platform::events::EventType type,
                                                  const platform::events::EventRef& event);
    void handleReplyEscape(bool halted);
    void handleAmbientEscape();
    void installDismissMonitors();
    void removeDismissMonitors();
    void handleMonitoredKeyDown(const platform::events::AppEvent& event);
    void dismissOnMouseClick();
    void dismissOnAppSwitch();
    void scheduleAutoDismiss(double seconds);
    void autoDismissFired();
    void logPillDismiss(const std::string& reason, bool fadeFired, int fadeDurationMs);

    // A session is running: a pill on screen or a stream in flight.
    bool isSessionActive() const { return window != nullptr || streamTask != nullptr; }

    // ---- The session record, read-only from outside: only the controller's
    // own operations (the begins, resolving, the keys, accepting, fade-out
    // and teardown) change it, so that its states hang together: a tap
    // exists while a window exists, a resolved pill holds its texts, an ended
    // session holds no trace. What callers and tests read of it:
    // the pill's panel, present exactly while a pill is on screen, and its view;
    const std::shared_ptr<StackPillPanel>& window = window_;
    const std::shared_ptr<StackPillView>& pillView = pillView_;
    // a generation owned by the session (nothing here starts one);
    const std::shared_ptr<platform::foundation::WorkItem>& streamTask = streamTask_;
    // the proposal text per tone;
    const ToneTexts& receivedTexts = receivedTexts_;
    // the tone shown and accepted: friendly after every begin, switched only by swapTone;
    const ToneChoice& displayedTone = displayedTone_;
    // the request's latency trace, held until the pill shows its text;
    const std::shared_ptr<engines::AmbientTiming>& timing = timing_;
    // the session's identity, shared with the request's latency line;
    const std::optional<std::string>& sessionTrace = sessionTrace_;
    // where the pill goes, as the begin gave it;
    const PillAnchor& pillAnchor = pillAnchor_;
    // the proposal is complete and Tab may accept it;
    const bool& acceptReady = acceptReady_;
    // the pill shows a drafted reply, not a rewrite;
    const bool& isReplySession = isReplySession_;
    // the text the proposal is compared with for the changed-word highlight;
    const std::optional<std::string>& diffOriginal = diffOriginal_;
    // the pill waits for its text (resolveThinking);
    const bool& isThinkingSession = isThinkingSession_;
    // the one-shot auto-dismiss timer;
    const std::shared_ptr<platform::foundation::Timer>& autoDismissTimer = autoDismissTimer_;
    // the window is gone but the stream was left running (a kept-typing fade-out);
    const bool& detached = detached_;
    // the key tap that consumes Tab and Esc while the pill is up, and its run-loop source.
    const platform::events::MachPortRef& interceptTap = interceptTap_;
    const std::shared_ptr<platform::ax::RunLoopSource>& interceptSource = interceptSource_;

    // ---- Installed by the application delegate (each may be absent).
    // Once per accept that goes ahead, after the buffer was read.
    std::function<void()> onAccept;
    // The accepted text of a rewrite pill.
    std::function<void(const std::string&)> onAcceptedRewrite;
    // The typing buffer's character count (-1 when unknown) and its text.
    std::function<int()> liveBufferGraphemeCount;
    std::function<std::optional<std::string>()> liveBufferText;
    // Esc dismissed a reply pill.
    std::function<void()> onReplyDismissed;
    // Installed for the generation cache; the pill itself never calls it.
    std::function<void(const std::string& input, const ToneTexts& texts, const std::optional<std::string>& bundle)>
        onGenerationComplete;

private:
    // Tests reach the states no operation of the controller can give (a
    // stream in flight, a marked trace kept after the pill shows its text, a
    // reply still being drafted, a tone the arrows never choose, a moved
    // anchor) through this one named seam, defined in the tests.
    friend struct StackPillControllerTestSeam;

    // ---- The session record. A member that callers read ends in "_" and is
    // read through its name above.
    std::shared_ptr<StackPillPanel> window_;
    std::shared_ptr<StackPillView> pillView_;
    PillMode mode = PillMode::rewrite;
    std::optional<StackPillView::LayoutMode> lastLayoutMode;
    std::shared_ptr<platform::foundation::WorkItem> streamTask_;
    ToneTexts receivedTexts_;
    std::set<ToneChoice> tonesDone;
    bool globalAllDone = false;
    ToneChoice defaultTone = ToneChoice::friendly;
    ToneChoice displayedTone_ = ToneChoice::friendly;
    std::shared_ptr<engines::AmbientTiming> timing_;
    std::optional<std::string> sessionTrace_;
    std::optional<std::string> triggerSource;
    std::optional<double> sessionStartedAt;
    bool sessionEverShown = false;
    bool ambientCaretProbePending = false;
    std::optional<context::RecipientProbe::Result> capturedRecipient;
    std::optional<std::string> detectedRegister;
    RunningApplicationRef sourceApp;
    engines::RewriteScope scope = engines::RewriteScope::full("");
    PillAnchor pillAnchor_ = PillAnchor::mouse({0, 0});
    bool displayedDirty = false;
    bool flushScheduled = false;
    bool acceptReady_ = false;
    bool isReplySession_ = false;
    std::optional<std::string> diffOriginal_;
    bool isThinkingSession_ = false;
    std::string pendingShowReason = "first_token";
    bool replyInsertViaKeystroke = false;
    std::optional<std::string> replyThreadLabel;
    bool previewAcceptDisabled = false;
    bool pinnedUntilAcceptOrEsc = false;
    bool streamStartLogged = false;
    bool streamCompleteLogged = false;
    platform::events::MonitorToken globalKeyMonitor;
    platform::events::MonitorToken localKeyMonitor;
    platform::events::MonitorToken globalClickMonitor;
    std::optional<platform::foundation::ObserverToken> workspaceObserver;
    std::shared_ptr<platform::foundation::Timer> autoDismissTimer_;
    bool detached_ = false;
    platform::events::MachPortRef interceptTap_;
    std::shared_ptr<platform::ax::RunLoopSource> interceptSource_;

    StackPillController() = default;
    std::weak_ptr<StackPillController> weakSelf() { return weak_from_this(); }

    // The steps every begin shares before and after its own fields.
    void beginCommon(PillAnchor anchor, RunningApplicationRef app, const std::optional<std::string>& timingID);
    // beginCommon plus what a thinking and a cached ambient session both start with.
    void beginAmbient(PillAnchor anchor, RunningApplicationRef app, engines::RewriteScope newScope,
                      std::shared_ptr<engines::AmbientTiming> newTiming);
    void showPillWindow();
    void refreshPillContent();
    // Shows the finished texts with the reveal glow, stamps the request's
    // latency once and arms the auto-dismiss timer.
    void revealCompleteTexts();
    // The text the proposal is compared with for the changed-word highlight, or none.
    static std::optional<std::string> diffHighlightOriginal(const engines::RewriteScope& scope);
    // Empties the session record (what teardown, fade-out and the accept flourish share).
    void resetSession(bool keepThinkingState);
    // The panel fades to nothing and is ordered out (it needs the controller no more).
    static void fadeOutPanel(const std::shared_ptr<StackPillPanel>& panel);

    // ---- Accepting (pill_accept.cpp).
    void playAcceptFlourish();
    struct RegenerateRequest;
    static void acceptRegenerate(std::weak_ptr<StackPillController> weak, std::shared_ptr<RegenerateRequest> request);
    static void runRegenerateAttempt(std::shared_ptr<StackPillController> self,
                                     std::shared_ptr<RegenerateRequest> request);
    // The tracked replacement both write entries share.
    void trackedReplacement(bool verify, const std::string& source, std::int64_t deleteCount, const std::string& text,
                            const std::string& scopeLabel, const RunningApplicationRef& app, const std::string& trace,
                            accessibility::ReplaceCompletion completion);
};

// "rewrite".
const char* pillModeName(StackPillController::PillMode mode);

}  // namespace quor::pill
