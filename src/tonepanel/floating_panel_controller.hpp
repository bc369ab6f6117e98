#pragma once
// The tone panel's controller: opens the small floating panel beside the
// pointer for one selected text, fills its rows from a tone stream on the
// main loop (at most once per screen refresh while tokens pour in), takes the
// panel's keys and clicks, writes the picked text back over the selection in
// the application the text came from, records every outcome (a pick or a
// dismissal) as one row of the event log, and then watches for ten seconds
// whether the user undoes the replacement with Command-Z.
//
// One controller lives as long as the program; the application delegate owns
// it. Everything runs on the main thread; monitors, timers and the stream
// reading hold the controller weakly.

#include "accessibility/accessibility_manager.hpp"
#include "context/recipient_probe.hpp"
#include "engines/rewrite_client.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/channel.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/workspace/workspace.hpp"
#include "tonepanel/floating_panel.hpp"
#include "tonepanel/floating_panel_view.hpp"
#include "tonepanel/panel_frame.hpp"
#include "tonepanel/rewrite_error_text.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quor::tonepanel {

using platform::foundation::Point;
using platform::foundation::Rect;
using platform::workspace::RunningApplicationRef;
using StreamEvent = engines::RewriteClient::StreamEvent;
// The stream of tone events a panel shows.
using ToneStream = platform::foundation::Channel<StreamEvent>;

// A panel closes by itself this long after it opened while tones stream,
inline constexpr double kStreamingAutoDismissSeconds = 20;
// this long after both tones are done,
inline constexpr double kDoneAutoDismissSeconds = 8;
// and this long after it turned into an error.
inline constexpr double kErrorAutoDismissSeconds = 3;
// Streamed text reaches the rows at most once per screen refresh.
inline constexpr double kFlushInterval = 1.0 / 60.0;
// The picked text is written this long after the application came back to the
// front, so that it has the keyboard again.
inline constexpr double kWriteBackDelay = 0.05;
// How long a Command-Z counts as undoing the replacement.
inline constexpr double kRevertWatchSeconds = 10.0;
// The footer once every tone is done.
inline constexpr const char* kReadyFooterText = "Press 1 / 2 — Esc to dismiss";
// A stream failure that is neither the worker's nor a cancellation.
inline constexpr const char* kUnexpectedErrorText = "Unexpected error. Try again.";

class FloatingPanelController : public std::enable_shared_from_this<FloatingPanelController> {
public:
    enum class LifecycleState { streaming, error };

    static std::shared_ptr<FloatingPanelController> make();
    FloatingPanelController(const FloatingPanelController&) = delete;
    FloatingPanelController& operator=(const FloatingPanelController&) = delete;
    ~FloatingPanelController();

    // Opens the panel for `selectedText` (read from `element`) beside `mouse`
    // and starts reading `stream`. A panel still open is closed first without
    // a row.
    void show(std::string selectedText, std::optional<accessibility::UIElement> element,
              std::shared_ptr<ToneStream> stream, std::optional<context::RecipientProbe::Result> recipient,
              Point mouse);
    // Closes the panel and records the outcome: a finished tone writes its
    // text back; none (or a tone that is not done, or the error view) is a
    // dismissal. Does nothing while no panel is open.
    void pick(std::optional<engines::ToneChoice> tone);
    // The panel's keys; true when the key was the panel's (it is swallowed).
    bool handleKeyDown(const platform::events::AppEvent& event);

    // ---- Set by the application delegate: the pointer badge stays hidden
    // while a panel is open (true at show, false at close), and judges the
    // frontmost application again once a panel closed.
    std::function<void(bool active)> onPanelActiveChanged;
    std::function<void(const RunningApplicationRef& frontmost)> onPanelClosed;

    // ---- What the controller holds (tests and the simulated desktop host).
    FloatingPanel* panel() const { return panel_.get(); }
    FloatingPanelView* streamingView() const { return streamingView_.lock().get(); }
    LifecycleState state() const { return state_; }
    engines::ToneChoice selectedChoice() const { return selectedChoice_; }
    const std::map<engines::ToneChoice, std::string>& streamedTexts() const { return streamedTexts_; }
    const std::set<engines::ToneChoice>& tonesDone() const { return tonesDone_; }
    std::optional<std::int64_t> revertWatchRowID() const { return revertWatchRowID_; }
    const std::optional<std::string>& detectedRegister() const { return detectedRegister_; }

private:
    FloatingPanelController() = default;
    std::weak_ptr<FloatingPanelController> weakSelf() { return weak_from_this(); }

    // The stream.
    void handleEvent(const StreamEvent& event);
    void handleStreamEnd(std::exception_ptr error);
    void handleToken(engines::ToneChoice tone, const std::string& piece);
    void scheduleFlush(engines::ToneChoice tone);
    void flushPending();
    void handleAllDone();
    void markToneReady(engines::ToneChoice tone);
    void applyLightToneResult(engines::ToneChoice tone);
    void showPanelError(const std::string& message);
    void scheduleAutoDismiss(double seconds);
    ToneRowView* rowFor(engines::ToneChoice tone) const;

    // Keys, the pick and closing.
    void moveSelection(int delta);
    void closePanel();
    void writeBack(const accessibility::UIElement& element, const std::string& text,
                   const RunningApplicationRef& target, std::optional<std::int64_t> rowID);

    // The revert watch (revert_watch.cpp).
    void startRevertWatch(std::int64_t rowID);
    void handleRevertKey(const platform::events::AppEvent& event);
    void stopRevertWatch();

    std::shared_ptr<FloatingPanel> panel_;
    std::weak_ptr<FloatingPanelView> streamingView_;
    platform::events::MonitorToken localKeyMonitor_;
    platform::events::MonitorToken globalClickMonitor_;
    std::shared_ptr<platform::foundation::Timer> autoDismissTimer_;
    RunningApplicationRef previousApp_;
    std::optional<accessibility::UIElement> capturedElement_;
    std::optional<std::string> capturedOriginal_;
    LifecycleState state_ = LifecycleState::streaming;
    Point cursorAtShow_;
    std::optional<context::RecipientProbe::Result> capturedRecipient_;
    std::optional<std::string> detectedRegister_;
    std::shared_ptr<platform::foundation::MainLoopReader<StreamEvent>> streamTask_;
    std::map<engines::ToneChoice, std::string> streamedTexts_;
    std::set<engines::ToneChoice> tonesDone_;
    std::set<engines::ToneChoice> erroredTones_;
    std::set<engines::ToneChoice> pendingDirty_;
    bool flushScheduled_ = false;
    const std::vector<engines::ToneChoice> toneOrder_{engines::ToneChoice::professional,
                                                      engines::ToneChoice::friendly};
    engines::ToneChoice selectedChoice_ = engines::ToneChoice::professional;
    platform::events::MonitorToken revertMonitor_;
    std::shared_ptr<platform::foundation::Timer> revertTimer_;
    std::optional<std::int64_t> revertWatchRowID_;
};

}  // namespace quor::tonepanel
