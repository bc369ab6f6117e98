/*
 * Drives one tone panel at a time. show closes any earlier panel and captures the source
 * application, element and text. It then builds the view and a non-activating floating panel near
 * the pointer, installs a key monitor and a click monitor, arms an auto-dismiss timer and reads
 * the tone stream on the main loop. Stream events fill per-tone state: tokens collect in
 * streamedTexts_ and reach rows through a coalesced flush, while tonesDone_ and erroredTones_
 * decide which rows become ready and which tones can be picked. pick is the one exit; it closes
 * the panel, logs a rewrite event, reactivates the earlier application and, after a short delay,
 * writes the chosen text back. Every callback holds the controller weakly, so late events after
 * destruction do nothing.
 */
#include "tonepanel/floating_panel_controller.hpp"

#include "accessibility/hotkey_replace.hpp"
#include "context/event_log_store.hpp"
#include "context/rewrite_event.hpp"
#include "core/logger.hpp"
#include "platform/foundation/date.hpp"
#include "platform/foundation/log_sinks.hpp"
#include "platform/foundation/text.hpp"
#include "tonepanel/character_diff.hpp"

#include <algorithm>

namespace quor::tonepanel {
namespace ui = platform::ui;
namespace ev = platform::events;
namespace fnd = platform::foundation;
namespace ws = platform::workspace;
namespace text = platform::foundation::text;
using engines::ToneChoice;

namespace {

// The window's collection behaviour: on every space, stationary, out of the
// window cycle, and beside full-screen applications.
constexpr unsigned kPanelCollectionBehavior = ui::kCollectionCanJoinAllSpaces | ui::kCollectionStationary |
                                              ui::kCollectionIgnoresCycle | ui::kCollectionFullScreenAuxiliary;
// The [flush] console line shows this much of a tone's text.
constexpr std::size_t kFlushPreviewCharacters = 60;
// The tones the panel has rows for, in row order.
constexpr ToneChoice kPanelTones[] = {ToneChoice::professional, ToneChoice::friendly};

namespace keys {
constexpr const char* escape = "\x1B";
constexpr const char* carriageReturn = "\r";
constexpr const char* lineFeed = "\n";
constexpr const char* keypadEnter = "\x03";
}  // namespace keys

// The text a key typed, ignoring the modifiers held with it; none for an
// event that is not a key.
std::optional<std::string> keyCharacters(const ev::AppEvent& event) {
    // Only key events carry typed text; anything else yields none, so handleKeyDown returns false
    // and lets the event through.
    if (event.type() != ev::EventType::keyDown && event.type() != ev::EventType::keyUp) return std::nullopt;
    return event.characters();
}

// The message of an error that is neither the worker's nor a cancellation.
std::string describe(std::exception_ptr error) {
    try {
        // Rethrowing recovers the exception's type: a std::exception gives its own message, and
        // anything else gets a fixed text.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

std::shared_ptr<FloatingPanelController> FloatingPanelController::make() {
    // The constructor is private, so every controller lives in a shared_ptr; weakSelf() depends on
    // that, since weak_from_this is empty otherwise.
    return std::shared_ptr<FloatingPanelController>(new FloatingPanelController());
}

FloatingPanelController::~FloatingPanelController() {
    // Only what would outlive the controller: its monitors, timers and window.
    for (auto* monitor : {&localKeyMonitor_, &globalClickMonitor_, &revertMonitor_}) {
        if (*monitor) ev::removeMonitor(*monitor);
    }
    if (autoDismissTimer_) autoDismissTimer_->invalidate();
    if (revertTimer_) revertTimer_->invalidate();
    if (streamTask_) streamTask_->cancel();
    if (panel_) panel_->orderOut();
}

// ---- Opening

void FloatingPanelController::show(std::string selectedText, std::optional<accessibility::UIElement> element,
                                   std::shared_ptr<ToneStream> stream,
                                   std::optional<context::RecipientProbe::Result> recipient, Point mouse) {
    // A panel still open is superseded: it records nothing.
    closePanel();

    // The application in front when the panel opens is the one pick reactivates and writes into.
    previousApp_ = ws::Workspace::shared().frontmostApplication();
    capturedElement_ = std::move(element);
    capturedOriginal_ = selectedText;
    cursorAtShow_ = mouse;
    state_ = LifecycleState::streaming;
    streamedTexts_.clear();
    tonesDone_.clear();
    erroredTones_.clear();
    pendingDirty_.clear();
    flushScheduled_ = false;
    capturedRecipient_ = std::move(recipient);
    // closePanel clears neither the register nor the selection, so both are reset here for the new
    // panel.
    detectedRegister_.reset();
    selectedChoice_ = ToneChoice::professional;

    auto view = FloatingPanelView::make(PanelState::streaming(std::move(selectedText)),
                                        [weak = weakSelf()](ToneChoice tone) {
                                            if (auto self = weak.lock()) self->pick(tone);
                                        });
    // The height is measured from the view's content before any frame exists, and the panel is
    // placed near the pointer from that size.
    const double height = fittingPanelHeight(*view);
    const Rect frame = panelFrameNearCursor(kPanelWidth, height, mouse);

    auto panel = std::make_shared<FloatingPanel>(frame, ui::kWindowStyleNonactivatingPanel);
    panel->identifier = "tone-panel";
    panel->isFloatingPanel = true;
    panel->becomesKeyOnlyIfNeeded = false;
    panel->level = ui::kFloatingWindowLevel;
    panel->isOpaque = false;
    panel->backgroundColor = ui::Color::clear();
    panel->hasShadow = true;
    panel->isMovableByWindowBackground = false;
    panel->hidesOnDeactivate = false;
    panel->collectionBehavior = kPanelCollectionBehavior;

    // The view fills the content area and resizes with it, which matters when showPanelError later
    // changes the panel's height.
    view->autoresizingMask = ui::kViewWidthSizable | ui::kViewHeightSizable;
    view->setFrame({0, 0, kPanelWidth, height});
    panel->setContentView(view);
    panel->setFrame(frame, false);

    panel_ = panel;
    streamingView_ = view;
    view->setSelected(selectedChoice_);

    if (onPanelActiveChanged) onPanelActiveChanged(true);
    panel->makeKeyAndOrderFront();

    // Returning no event swallows the key. If the controller is gone, the key passes through
    // unchanged.
    localKeyMonitor_ = ev::addLocalMonitorForEventsMatchingMask(
        ev::eventMaskBit(ev::EventType::keyDown),
        [weak = weakSelf()](const ev::AppEvent& event) -> std::optional<ev::AppEvent> {
            auto self = weak.lock();
            if (self && self->handleKeyDown(event)) return std::nullopt;
            return event;
        });
    // Clicks inside the panel go to its rows; a global monitor sees only the others.
    globalClickMonitor_ = ev::addGlobalMonitorForEventsMatchingMask(
        ev::eventMaskBit(ev::EventType::leftMouseDown) | ev::eventMaskBit(ev::EventType::rightMouseDown) |
            ev::eventMaskBit(ev::EventType::otherMouseDown),
        [weak = weakSelf()](const ev::AppEvent&) {
            // Any click outside the panel is a dismissal: pick with no tone still logs a row.
            if (auto self = weak.lock()) self->pick(std::nullopt);
        });
    // This 20-second limit covers streaming; scheduleAutoDismiss later replaces it with the done
    // or error timer.
    scheduleAutoDismiss(kStreamingAutoDismissSeconds);

    // Events and the stream's end are delivered on the main loop; the end handler receives a null
    // error when the stream finishes normally.
    streamTask_ = fnd::MainLoopReader<StreamEvent>::start(
        std::move(stream),
        [weak = weakSelf()](StreamEvent event) {
            if (auto self = weak.lock()) self->handleEvent(event);
        },
        [weak = weakSelf()](std::exception_ptr error) {
            if (auto self = weak.lock()) self->handleStreamEnd(error);
        });
}

// ---- The stream

ToneRowView* FloatingPanelController::rowFor(ToneChoice tone) const {
    // Returns null once the streaming view is gone (after an error or a close) and when the view
    // has no row for the tone, so every caller checks it.
    auto view = streamingView_.lock();
    return view ? view->row(tone) : nullptr;
}

void FloatingPanelController::handleEvent(const StreamEvent& event) {
    // An event that arrives after the panel closed stops the reading instead of touching rows.
    if (!panel_) {
        if (streamTask_) streamTask_->cancel();
        return;
    }
    using Kind = StreamEvent::Kind;
    const auto tone = event.tone();
    switch (event.kind()) {
        case Kind::token:
            if (tone) handleToken(*tone, event.text());
            break;
        case Kind::replace:
            if (!tone) break;
            // A replace sets the row at once with the full text, so any pending flush for the tone
            // is dropped as redundant.
            pendingDirty_.erase(*tone);
            streamedTexts_[*tone] = event.text();
            if (auto* row = rowFor(*tone)) row->setStreamingText(event.text());
            break;
        case Kind::toneDone:
            if (!tone) break;
            // Pending text is flushed first, so the row shows its final text before it is marked
            // ready.
            flushPending();
            tonesDone_.insert(*tone);
            // The tone is recorded as done either way, but an errored row is never switched to
            // ready.
            if (!erroredTones_.contains(*tone)) markToneReady(*tone);
            break;
        case Kind::error:
            if (!tone) {
                showPanelError(event.message());  // stops the reading
                break;
            }
            erroredTones_.insert(*tone);
            // Dropping the tone's pending flush keeps later streamed text from overwriting the
            // row's error.
            pendingDirty_.erase(*tone);
            if (auto* row = rowFor(*tone)) row->showRowError(event.message());
            break;
        case Kind::metadata:
            if (event.metadata()) detectedRegister_ = event.metadata()->value();
            break;
        case Kind::allDone: handleAllDone(); break;
    }
}

void FloatingPanelController::handleStreamEnd(std::exception_ptr error) {
    // A normal end leaves the panel open until a pick, a dismissal or the timer.
    if (!error) return;  // the panel stays until a pick, a dismissal or its timer
    try {
        std::rethrow_exception(error);
    } catch (const engines::RewriteClient::RewriteError& failure) {
        showPanelError(rewriteErrorText(failure));
    } catch (...) {
        core::appLog("ERROR", "Rewrite stream failed (unexpected): " + describe(error));
        showPanelError(kUnexpectedErrorText);
    }
}

void FloatingPanelController::handleToken(ToneChoice tone, const std::string& piece) {
    // On the first token, operator[] creates the empty entry the text accumulates into.
    std::string& soFar = streamedTexts_[tone];
    soFar += piece;
    fnd::consoleTraceLine("[ctrl-token] tone=" + std::string(engines::toneString(tone)) + " text=" + piece +
                     " accumulated_len=" + std::to_string(text::characterCount(soFar)));
    // The accent bar marks the row that streams now.
    for (ToneChoice other : kPanelTones) {
        // Rows that are still pending lose the accent bar. Finished or errored rows are left as
        // they are.
        if (other == tone || tonesDone_.contains(other) || erroredTones_.contains(other)) continue;
        if (auto* row = rowFor(other)) row->fadeAccentBar(false);
    }
    if (auto* row = rowFor(tone)) row->fadeAccentBar(true);
    scheduleFlush(tone);
}

void FloatingPanelController::scheduleFlush(ToneChoice tone) {
    // Dirty tones are a set, and only one flush is scheduled at a time. For example, five tokens
    // within 1/60 s lead to a single setStreamingText with the accumulated text.
    pendingDirty_.insert(tone);
    if (flushScheduled_) return;
    flushScheduled_ = true;
    fnd::mainLoop().asyncAfter(fnd::seconds(kFlushInterval), [weak = weakSelf()] {
        if (auto self = weak.lock()) self->flushPending();
    });
}

void FloatingPanelController::flushPending() {
    // The flag is cleared first so the next token can schedule again. A direct call from toneDone
    // or allDone clears it too, and the still-queued async call then finds the set empty and
    // returns.
    flushScheduled_ = false;
    if (pendingDirty_.empty()) return;
    const auto dirty = std::exchange(pendingDirty_, {});
    for (ToneChoice tone : dirty) {
        const auto it = streamedTexts_.find(tone);
        // A tone marked dirty that has no text yet is skipped.
        if (it == streamedTexts_.end()) continue;
        fnd::consoleTraceLine("[flush] tone=" + std::string(engines::toneString(tone)) +
                         " preview=" + text::prefix(it->second, kFlushPreviewCharacters));
        if (auto* row = rowFor(tone)) row->setStreamingText(it->second);
    }
}

void FloatingPanelController::markToneReady(ToneChoice tone) {
    if (auto* row = rowFor(tone)) row->markReady();
    applyLightToneResult(tone);
}

void FloatingPanelController::handleAllDone() {
    // If the friendly tone never got toneDone, it becomes done here with no text; picking it then
    // yields a tone without text, which pick logs as not accepted and does not write back.
    flushPending();
    // A tone that never received text becomes pickable too.
    for (ToneChoice tone : kPanelTones) {
        if (tonesDone_.contains(tone) || erroredTones_.contains(tone)) continue;
        tonesDone_.insert(tone);
        markToneReady(tone);
    }
    if (auto view = streamingView_.lock(); view && view->footerLabel()) {
        view->footerLabel()->setStringValue(kReadyFooterText);
    }
    // The 8-second done timer replaces the streaming timer.
    scheduleAutoDismiss(kDoneAutoDismissSeconds);
}

void FloatingPanelController::applyLightToneResult(ToneChoice tone) {
    // Only a light row shows how little changed; the panel builds none today.
    if (tone != ToneChoice::light || !capturedOriginal_) return;
    const auto it = streamedTexts_.find(ToneChoice::light);
    auto* row = rowFor(ToneChoice::light);
    if (it == streamedTexts_.end() || !row) return;
    // isTrivialChange chooses between the "already clean" display and a character diff against the
    // original.
    if (isTrivialChange(*capturedOriginal_, it->second)) {
        row->showAlreadyClean();
    } else {
        row->showDiff(*capturedOriginal_, it->second);
    }
}

void FloatingPanelController::showPanelError(const std::string& message) {
    if (!panel_) return;
    if (streamTask_) {
        // Stopping the reading keeps further events from reaching a view that is about to be
        // replaced.
        streamTask_->cancel();
        streamTask_.reset();
    }
    // The error state makes pick treat any tone as a dismissal.
    state_ = LifecycleState::error;
    auto view = FloatingPanelView::make(PanelState::error(message));
    const double height = fittingPanelHeight(*view);
    view->autoresizingMask = ui::kViewWidthSizable | ui::kViewHeightSizable;
    view->setFrame({0, 0, kPanelWidth, height});
    panel_->setContentView(view);
    // The origin is kept and only the size changes, animated, to fit the error view.
    panel_->setFrame({panel_->frame().origin, {kPanelWidth, height}}, true);
    // With the streaming view reset, rowFor returns null from here on.
    streamingView_.reset();
    scheduleAutoDismiss(kErrorAutoDismissSeconds);
}

void FloatingPanelController::scheduleAutoDismiss(double seconds) {
    // At most one auto-dismiss timer is live; a new schedule invalidates the old one.
    if (autoDismissTimer_) autoDismissTimer_->invalidate();
    // The timer is one-shot and runs in the common modes, so other run loop modes do not hold it
    // back.
    autoDismissTimer_ = fnd::mainLoop().scheduleTimer(
        fnd::seconds(seconds), false,
        [weak = weakSelf()](fnd::Timer&) {
            if (auto self = weak.lock()) self->pick(std::nullopt);
        },
        fnd::kCommonModes);
}

// ---- Keys

bool FloatingPanelController::handleKeyDown(const ev::AppEvent& event) {
    // The arrows type no text of their own worth reading: known by key code first.
    if (event.keyCode() == ev::keycode::downArrow) {
        // Arrow keys are matched by key code because their typed characters are not reliable.
        moveSelection(+1);
        return true;
    }
    if (event.keyCode() == ev::keycode::upArrow) {
        moveSelection(-1);
        return true;
    }
    const auto characters = keyCharacters(event);
    // Only a key without characters is let through; from here on every key is swallowed.
    if (!characters) return false;
    const auto pickIfDone = [this](ToneChoice tone) {
        if (tonesDone_.contains(tone)) pick(tone);
    };
    // Escape always dismisses. 1 and 2 pick only a finished tone, and Return, line feed or keypad
    // Enter pick the selected tone if it is done. Any other key dismisses once some tone is done
    // and is otherwise ignored.
    if (*characters == keys::escape) {
        pick(std::nullopt);
    } else if (*characters == "1") {
        pickIfDone(ToneChoice::professional);
    } else if (*characters == "2") {
        pickIfDone(ToneChoice::friendly);
    } else if (*characters == keys::carriageReturn || *characters == keys::lineFeed ||
               *characters == keys::keypadEnter) {
        pickIfDone(selectedChoice_);
    } else if (!tonesDone_.empty()) {
        pick(std::nullopt);
    }
    return true;
}

void FloatingPanelController::moveSelection(int delta) {
    // Selection moves within toneOrder_ and is clamped at both ends. From professional (index 0),
    // +1 goes to friendly (1); a second +1 clamps to 1, so nothing changes.
    const auto it = std::find(toneOrder_.begin(), toneOrder_.end(), selectedChoice_);
    if (it == toneOrder_.end()) return;
    const int old = static_cast<int>(it - toneOrder_.begin());
    const int next = std::clamp(old + delta, 0, static_cast<int>(toneOrder_.size()) - 1);
    if (next == old) return;
    selectedChoice_ = toneOrder_[static_cast<std::size_t>(next)];
    if (auto view = streamingView_.lock()) view->setSelected(selectedChoice_);
}

// ---- The pick

void FloatingPanelController::pick(std::optional<ToneChoice> tone) {
    if (!panel_) return;
    std::optional<ToneChoice> chosen;
    std::optional<std::string> text;
    // A tone counts as chosen only while streaming and once it is done; its text may still be
    // absent.
    if (state_ == LifecycleState::streaming && tone && tonesDone_.contains(*tone)) {
        chosen = tone;
        if (const auto it = streamedTexts_.find(*tone); it != streamedTexts_.end()) text = it->second;
    }
    // These are copied before closePanel clears the captured state.
    const RunningApplicationRef app = previousApp_;
    const auto element = capturedElement_;
    const auto original = capturedOriginal_;
    closePanel();

    // Only a text that has a field to go into is accepted: without the
    // element the selection came from, nothing can be written back.
    const bool writesBack = text && element;
    std::optional<std::int64_t> rowID;
    if (original) {
        context::RewriteEvent event;
        event.timestamp = fnd::now();
        event.inputText = *original;
        event.chosenTone = chosen;
        event.accepted = writesBack;
        if (app) {
            event.sourceApp = app->localizedName();
            event.sourceAppBundleID = app->bundleIdentifier();
        }
        // The output length is logged whenever text exists, even when nothing is written back.
        if (text) event.outputLen = static_cast<int>(text::characterCount(*text));
        event.detectedRegister = detectedRegister_;
        if (capturedRecipient_) {
            event.recipient = capturedRecipient_->recipient;
            event.recipientSource = context::recipientSourceWord(capturedRecipient_->source);
            event.recipientConfidence = context::confidenceWord(capturedRecipient_->confidence);
        }
        rowID = context::EventLogStore::shared().insertRewriteEvent(event);
        // The revert watch starts only for a write-back whose log row was actually inserted.
        if (writesBack && rowID) startRevertWatch(*rowID);
    }
    // The earlier application is brought back before the write so it can receive the replacement.
    if (app) app->activateWithOptions(ws::kActivateIgnoringOtherApps);
    if (!writesBack) return;
    fnd::mainLoop().asyncAfter(fnd::seconds(kWriteBackDelay),
                               [weak = weakSelf(), element = *element, text = *text, app, rowID] {
                                   if (auto self = weak.lock()) self->writeBack(element, text, app, rowID);
                               });
}

void FloatingPanelController::writeBack(const accessibility::UIElement& element, const std::string& replacement,
                                        const RunningApplicationRef& target, std::optional<std::int64_t> rowID) {
    // The callback learns whether the replacement went in. A failed write marks the logged row as
    // not accepted and ends its revert watch.
    accessibility::replaceSelection(
        accessibility::AccessibilityManager::shared(), element, replacement, target,
        [weak = weakSelf(), rowID](bool wentIn) {
            // The row said accepted before the write; a write that never went
            // in is not an accepted rewrite, and there is nothing to undo.
            if (wentIn || !rowID) return;
            context::EventLogStore::shared().markRewriteNotAccepted(*rowID);
            auto self = weak.lock();
            if (self && self->revertWatchRowID_ == rowID) self->stopRevertWatch();
        });
}

void FloatingPanelController::closePanel() {
    // Each handle is nulled as it is released, so a second close finds nothing left to release.
    if (localKeyMonitor_) ev::removeMonitor(std::exchange(localKeyMonitor_, nullptr));
    if (globalClickMonitor_) ev::removeMonitor(std::exchange(globalClickMonitor_, nullptr));
    if (autoDismissTimer_) std::exchange(autoDismissTimer_, nullptr)->invalidate();
    if (streamTask_) std::exchange(streamTask_, nullptr)->cancel();

    // Only closing an open panel fires the callbacks; the closePanel at the start of show with
    // nothing open stays silent.
    const bool wasOpen = panel_ != nullptr;
    if (panel_) std::exchange(panel_, nullptr)->orderOut();
    streamingView_.reset();
    capturedElement_.reset();
    capturedOriginal_.reset();
    previousApp_.reset();

    state_ = LifecycleState::streaming;
    streamedTexts_.clear();
    tonesDone_.clear();
    erroredTones_.clear();
    pendingDirty_.clear();
    flushScheduled_ = false;

    if (!wasOpen) return;
    if (onPanelActiveChanged) onPanelActiveChanged(false);
    // The application in front after the close is passed along, which may differ from the one
    // captured at show.
    if (auto front = ws::Workspace::shared().frontmostApplication(); front && onPanelClosed) onPanelClosed(front);
}

}  // namespace quor::tonepanel
