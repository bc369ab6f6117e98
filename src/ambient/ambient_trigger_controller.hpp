#pragma once
// The ambient typing monitor: watches what the user types in any application
// through a listen-only key-down tap, keeps the last 500 characters of the
// current burst, notices the pause, and decides whether (and on what scope)
// to propose a rewrite. Before the pause it hands the segment being typed to
// early generation at checkpoints (an idle moment, a drop in typing speed, a
// sentence end, the first substantial segment of a burst).
//
// A burst ends when the field the typing goes to changes (an application
// switch, a focus change, Return or Escape, a select-all that was then
// replaced) and when the owner says so (`clearBuffer`). Clicks are remembered
// so that the proposal can sit where the user clicked into the field.
//
// Everything runs on the main thread: the tap's source is on the main run
// loop in the common modes, the focus observer's in the default mode only,
// and every timer is a main-queue work item that holds the controller
// weakly. The controller reaches the rest of the program only through the
// callbacks and queries its owner installs; an absent callback is skipped,
// an absent query answers false.

#include "engines/latency_trace.hpp"
#include "engines/rewrite_stream.hpp"
#include "platform/ax/accessibility.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/geometry.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/workspace/workspace.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quor::ambient {

using platform::foundation::Duration;
using platform::foundation::Point;

// The buffer keeps this many characters of the burst; older ones drop off.
inline constexpr std::size_t kBufferLimit = 500;
// Characters typed since the last fire before a pause may fire.
inline constexpr std::int64_t minFireChars = 10;
// The pause before a fire when `ambientPauseThresholdMs` is not stored.
inline constexpr std::int64_t kDefaultPauseThresholdMs = 350;
// The longest delay handed to the main loop for the pause: a stored threshold
// beyond it (10^15 ms) would overflow the loop's clock arithmetic.
inline constexpr Duration kLongestPauseDelay = std::chrono::hours(24);

// Early-generation checkpoints.
inline constexpr Duration kIdleCheckpointDelay = std::chrono::milliseconds(120);
// A checkpoint segment shorter than this is not worth generating.
inline constexpr std::size_t kCheckpointFloorChars = 25;
// A velocity checkpoint this soon after the last fired checkpoint is dropped.
inline constexpr Duration kVelocityDebounce = std::chrono::milliseconds(100);
// Velocity drop: at least this many earlier gaps, their mean at least
// kVelocityMinMeanGap, and the current gap at least twice the mean.
inline constexpr std::size_t kVelocityMinGaps = 3;
inline constexpr Duration kVelocityMinMeanGap = std::chrono::milliseconds(20);
inline constexpr std::int64_t kVelocityDropRatio = 2;
// A gap longer than this starts the rhythm afresh.
inline constexpr Duration kGapHistoryReset = std::chrono::seconds(1);
inline constexpr std::size_t kGapHistoryLength = 5;
// The probe segment captured early in each burst has at least this many characters.
inline constexpr std::size_t kProbeMinChars = 10;

// The fire decision.
// A sentence end lets the pause that follows within this time fire after
// fewer than minFireChars new characters.
inline constexpr Duration kClauseSummonBridge = platform::foundation::seconds(1.5);
// A bypassed minimum still needs a text of this many characters.
inline constexpr std::size_t kSubstanceFloorChars = 25;
// The field holding the rewrite just accepted is not proposed again for this long.
inline constexpr Duration kPostAcceptWindow = std::chrono::seconds(8);
// Characters of the text in the rewrite_input line.
inline constexpr std::size_t kInputHeadChars = 40;
inline constexpr std::size_t kInputTailChars = 20;

// Trusted click: never older than this, and the typing starts from
// kTrustedClickEarliestGap (a click just after typing began) to
// kTrustedClickWindow after it.
inline constexpr Duration kTrustedClickMaxAge = std::chrono::seconds(300);
inline constexpr Duration kTrustedClickEarliestGap = platform::foundation::seconds(-0.2);
inline constexpr Duration kTrustedClickWindow = std::chrono::seconds(4);

// Why a pause did not fire.
enum class SkipReason {
    quorPaused,
    commandMode,
    panelVisible,
    belowMinchars,
    nonSubstantialBuffer,
    excludedApp,
    outlookDisabled,
    outlookNoTyped,
    axFieldMistrust,
    caretNotAtEnd,
    secureField,
    emptyPayload,
    postAcceptNoop,
    incompleteClause,
};
// "quor_paused", "command_mode", ..., "incomplete_clause".
std::string_view skipReasonWord(SkipReason reason);

// Where the text of a fire came from.
enum class FireSource { outlookAX, chromeReplyAX, ax, buffer };
// "outlook_ax", "chrome_reply_ax", "ax", "buffer".
std::string_view fireSourceWord(FireSource source);

// What a velocity drop looked like.
struct VelocityReport {
    double ratio = 0;           // current gap ÷ mean of the earlier gaps
    std::int64_t meanGapMs = 0;     // truncated
    std::int64_t currentGapMs = 0;  // truncated
};

class AmbientTriggerController final {
public:
    using TimingRef = std::shared_ptr<engines::AmbientTiming>;

    // Reads `ambientPauseThresholdMs` (once: a change takes effect at the next launch).
    AmbientTriggerController();
    ~AmbientTriggerController();
    AmbientTriggerController(const AmbientTriggerController&) = delete;
    AmbientTriggerController& operator=(const AmbientTriggerController&) = delete;

    // ---- Installed by the owner.
    // A pause fired: the scope to rewrite and a new trace. At most once per pause.
    std::function<void(const engines::RewriteScope& scope, const TimingRef& timing)> onTrigger;
    // An early checkpoint: the segment, the trigger word ("velocity_drop",
    // "clause_boundary", "fired", "probe_early") and a new trace.
    std::function<void(const std::string& segment, const std::string& trigger, const TimingRef& timing)> onEarlyFire;
    // The burst ended: at the end of every clearBuffer and of every stop.
    std::function<void()> onBurstReset;
    // The tone panel or the stack pill is showing.
    std::function<bool()> isPanelVisible;
    // Early generation while typing is on.
    std::function<bool()> isGwtEnabled;
    // The typing-speed checkpoint is on.
    std::function<bool()> isVelocityTriggerEnabled;
    // Terminals and code editors, where no pause fires (the owner answers
    // from the application shell's set; VS Code's chat input is let through
    // separately).
    std::function<bool(const std::string& bundleID)> isTerminalEditorBundle;
    // Set while the program is paused: the buffer is kept, nothing fires.
    bool isPaused = false;
    // Set while the command palette owns the keyboard: keys are ignored.
    bool commandModeActive = false;

    // ---- Operations.
    // Installs the tap, the activation observer, the focus observer and the
    // click monitor. True when running (also when it already was); false
    // when the tap cannot be created (no accessibility access).
    bool start();
    // Removes what start installed and resets the burst; keeps the select-all
    // arming and the last accepted output. Always calls onBurstReset.
    void stop();
    bool isRunning() const { return eventTap_ != nullptr; }
    // Ends the burst; logs only when there was something to clear.
    void clearBuffer(const std::string& reason);
    // The text of an accepted proposal (ignored when blank).
    void recordAcceptedOutput(const std::string& text);
    // Characters of the buffer after its last line feed.
    std::int64_t currentLineLength() const;
    // The last click, in window-system coordinates, when it plausibly started
    // the typing of this burst; every refusal is logged at DEBUG.
    std::optional<Point> trustedClickPoint() const;

    // ---- State, for the owner's log lines and for tests.
    const std::string& buffer() const { return buffer_; }
    std::int64_t charsSinceLastFire() const { return charsSinceLastFire_; }
    bool hasFiredThisBurst() const { return hasFiredThisBurst_; }
    bool sawSelectAll() const { return sawSelectAll_; }
    std::int64_t selfEventsDropped() const { return selfEventsDropped_; }
    const std::optional<std::string>& lastAcceptedOutput() const { return lastAcceptedOutput_; }
    std::int64_t pauseThresholdMs() const { return pauseThresholdMs_; }
    const std::string& pauseThresholdSource() const { return pauseThresholdSource_; }
    std::uint64_t gwtCheckpointCounter() const { return gwtCheckpointCounter_; }
    std::uint64_t clauseSummonCounter() const { return clauseSummonCounter_; }
    bool hasFocusObserver() const { return focusObserver_ != nullptr; }
    platform::ax::ProcessID focusObservedPid() const { return focusObservedPid_; }
    const platform::ax::ObserverRef& focusObserver() const { return focusObserver_; }
    const std::optional<Point>& lastMouseDownLocation() const { return lastMouseDownLocation_; }
    // Whether the focused element is a password field, read now: an
    // application may move its focus without a notification, so no
    // remembered answer is trusted for a password.
    bool secureFieldFocused() const;
    const platform::events::MachPortRef& eventTapPort() const { return eventTap_; }

    // The tap's handler: runs on the main thread for every event the tap
    // sees, and for nothing else (the benchmark calls it directly).
    void handleAmbientKeyDown(platform::events::EventType type, const platform::events::EventRef& event);

private:
    void appendToBuffer(const std::string& typed);
    void clauseSummon();

    // Pause and checkpoints.
    void schedulePauseTrigger();
    std::optional<VelocityReport> recordKeystrokeGap();
    void armIdleCheckpoint();
    void runGwtCheckpoint(std::optional<Duration> idleSince, const std::string& trigger,
                         const std::optional<VelocityReport>& velocity);
    void captureProbeSegment();
    void logGwtProbe(bool wouldFire, std::string_view reason, std::string_view phase);

    // The fire decision.
    void evaluateAmbientFire();
    bool isPostAcceptNoop(const std::string& subject) const;
    void finishPauseEvaluation(bool pillRequested, std::string_view suppressedReason, std::string_view phase,
                               std::int64_t charsAtEntry);

    // Clicks, switches and focus.
    void handleAppActivation(const platform::foundation::Notification& notification);
    void installFocusObserver(const platform::workspace::RunningApplicationRef& application);
    void removeFocusObserver();
    void handleFocusChange(std::string_view notification);
    void handleMouseDown(const platform::events::AppEvent& event);

    void resetBurst();
    TimingRef newTiming() const;
    bool askPanelVisible() const { return isPanelVisible && isPanelVisible(); }
    bool askGwtEnabled() const { return isGwtEnabled && isGwtEnabled(); }
    bool askVelocityTriggerEnabled() const { return isVelocityTriggerEnabled && isVelocityTriggerEnabled(); }

    // Held weakly by every callback that may outlive a call (work items,
    // observers, the tap), so none of them acts on a controller that has gone.
    std::shared_ptr<AmbientTriggerController*> self_;

    platform::events::MachPortRef eventTap_;
    std::shared_ptr<platform::ax::RunLoopSource> runLoopSource_;
    std::optional<platform::foundation::ObserverToken> workspaceObserver_;
    platform::events::MonitorToken mouseDownMonitor_;
    platform::ax::ObserverRef focusObserver_;
    platform::ax::ProcessID focusObservedPid_ = 0;
    std::shared_ptr<platform::foundation::WorkItem> pendingTrigger_;
    std::shared_ptr<platform::foundation::WorkItem> pendingGwtCheckpoint_;
    std::uint64_t gwtCheckpointCounter_ = 0;
    std::deque<Duration> keystrokeGaps_;
    std::optional<Duration> lastKeystrokeAt_;       // uptime
    std::optional<Duration> lastCheckpointFireAt_;  // uptime
    std::uint64_t clauseSummonCounter_ = 0;
    std::optional<std::uint64_t> pendingClauseSummonSeq_;
    std::optional<Duration> pendingClauseSummonAt_;  // uptime
    std::optional<Point> lastMouseDownLocation_;     // window-system coordinates
    std::optional<Duration> lastMouseDownAt_;        // wall time
    std::optional<Duration> typingStartedAt_;        // wall time
    std::string buffer_;
    // The buffer's character count, kept as it changes so that no key
    // recounts the whole buffer.
    std::size_t bufferCount_ = 0;
    bool sawSelectAll_ = false;
    std::int64_t selfEventsDropped_ = 0;
    std::int64_t charsSinceLastFire_ = 0;
    bool hasFiredThisBurst_ = false;
    std::optional<std::string> lastAcceptedOutput_;
    std::optional<Duration> lastAcceptedAt_;  // uptime
    std::int64_t pauseThresholdMs_ = kDefaultPauseThresholdMs;
    std::string pauseThresholdSource_ = "default";
    std::optional<std::string> probeEarlySegment_;
    std::optional<Duration> probeEarlyCapturedAt_;  // wall time
};

}  // namespace quor::ambient
