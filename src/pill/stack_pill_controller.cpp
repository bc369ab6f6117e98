/*
 * Runs one pill session from begin to end. beginReply, beginThinking and beginCached each go
 * through beginCommon, which first fades out any previous pill so the new begin supersedes it.
 * They then set the texts and flags for their kind of session, install dismiss monitors, show the
 * panel and refresh its content. refreshPillContent chooses between a placeholder and the body
 * text from receivedTexts, tonesDone and displayedTone, and repositions the panel after each
 * change. A session ends through fadeOutPill, which animates the panel away and may keep a
 * detached stream running, or through teardown, which removes everything at once; both clear state
 * through resetSession.
 */
#include "pill/stack_pill_controller.hpp"

#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "core/stall_stage.hpp"
#include "engines/cld2_language_model.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/crypto.hpp"
#include "platform/foundation/language_recognizer.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/ui/animation.hpp"

namespace quor::pill {
namespace fnd = platform::foundation;
namespace ui = platform::ui;
namespace text = platform::foundation::text;
using core::appLog;
using core::boolWord;

namespace {

// The panel's collection behaviour: on every space, stationary, out of the
// window cycle, and beside full-screen applications (337).
constexpr unsigned kPillCollectionBehavior = ui::kCollectionCanJoinAllSpaces | ui::kCollectionStationary |
                                             ui::kCollectionIgnoresCycle | ui::kCollectionFullScreenAuxiliary;
// The reason of a fade-out or teardown caused by the next begin.
constexpr const char* kSupersedeReason = "begin_replaces_previous";

// A reason equal to kSupersedeReason logs as a supersede and any other reason as a dismiss; the
// comparison is by string content, so a copy of the reason also matches.
std::string lifecycleEvent(const std::string& reason) { return reason == kSupersedeReason ? "supersede" : "dismiss"; }

}  // namespace

// The parameter is unnamed and ignored, so every mode logs as rewrite.
const char* pillModeName(StackPillController::PillMode) { return "rewrite"; }

// The controller lives in a shared_ptr so that the click handler and resolveThinkingIfCurrent can
// capture weakSelf() and lock it before use; once the controller is gone, they do nothing.
std::shared_ptr<StackPillController> StackPillController::make() {
    return std::shared_ptr<StackPillController>(new StackPillController());
}

StackPillController::~StackPillController() {
    // Nothing may reach a controller that is gone: the tap's user data is this
    // object, and the system would call it with that pointer.
    if (interceptTap) {
        platform::events::eventTapEnable(interceptTap, false);
        if (interceptSource) platform::ax::runLoopRemoveSource(interceptSource, fnd::kCommonModes);
        platform::events::machPortInvalidate(interceptTap);
    }
    // Each of the three monitor slots is checked on its own, so a monitor that was never installed
    // is skipped.
    for (auto* monitor : {&globalKeyMonitor, &localKeyMonitor, &globalClickMonitor}) {
        if (*monitor) platform::events::removeMonitor(*monitor);
    }
    if (workspaceObserver) {
        platform::workspace::Workspace::shared().notificationCenter().removeObserver(*workspaceObserver);
    }
    // The timer is invalidated and the stream task cancelled before the panel is ordered out, so
    // neither is left running against a destroyed controller.
    if (autoDismissTimer) autoDismissTimer->invalidate();
    if (streamTask) streamTask->cancel();
    if (window) window->orderOut();
}

// ---- Begins

void StackPillController::beginCommon(PillAnchor anchor, RunningApplicationRef app,
                                      const std::optional<std::string>& timingID) {
    // Ends any previous session first. Because this reason is not kept_typing, its stream is
    // cancelled and resetSession(true) runs; with no window, teardown runs instead. The
    // assignments below then overwrite the shared state for the new session.
    fadeOutPill(kSupersedeReason);
    pillAnchor_ = anchor;
    sourceApp = std::move(app);
    sessionStartedAt = fnd::systemUptime();
    sessionEverShown = false;
    // Every session starts on the friendly tone, both as its default and as the tone on screen.
    defaultTone = ToneChoice::friendly;
    displayedTone_ = ToneChoice::friendly;
    detectedRegister.reset();
    detached_ = false;
    displayedDirty = false;
    flushScheduled = false;
    streamStartLogged = false;
    streamCompleteLogged = false;
    // When a timing id is given, the session trace takes that id; otherwise it gets a fresh UUID.
    sessionTrace_ = core::traceOfID(timingID ? *timingID : fnd::newUUIDString());
}

void StackPillController::beginReply(PillAnchor anchor, RunningApplicationRef app, const std::string& replyText,
                                     const std::string& threadLabel, bool previewDisabled, bool pinned) {
    beginCommon(anchor, std::move(app), std::nullopt);
    // A reply arrives finished. Its single friendly text is marked done and accept is ready at
    // once, so refreshPillContent shows the text rather than the drafting placeholder. No latency
    // timing is kept.
    scope = engines::RewriteScope::full(replyText);
    timing_.reset();
    triggerSource = "reply_trigger";
    receivedTexts_ = {{ToneChoice::friendly, replyText}};
    tonesDone = {ToneChoice::friendly};
    globalAllDone = true;
    acceptReady_ = true;
    isReplySession_ = true;
    isThinkingSession_ = false;
    capturedRecipient.reset();
    replyInsertViaKeystroke = false;
    ambientCaretProbePending = false;
    replyThreadLabel = threadLabel;
    previewAcceptDisabled = previewDisabled;
    pinnedUntilAcceptOrEsc = pinned;
    appLog("INFO", "StackPill: begin_reply app=" + core::orQuestion(platform::workspace::bundleIdentifierOf(sourceApp)) + " thread='" + threadLabel +
                       "' draft_len=" + std::to_string(text::characterCount(replyText)));
    installDismissMonitors();
    showPillWindow();
    refreshPillContent();
    // When the accept preview is disabled or the pill is pinned until accept or Esc, no
    // auto-dismiss is scheduled.
    if (!previewAcceptDisabled && !pinnedUntilAcceptOrEsc) scheduleAutoDismiss(kAutoDismissSeconds);
    appLog("INFO", "reply_pill: thread='" + threadLabel + "' action=shown trace=" + core::orQuestion(sessionTrace));
}

// Setup shared by the ambient begins. It shows nothing itself; beginThinking and beginCached
// complete the session and show the pill.
void StackPillController::beginAmbient(PillAnchor anchor, RunningApplicationRef app, engines::RewriteScope newScope,
                                       std::shared_ptr<engines::AmbientTiming> newTiming) {
    beginCommon(anchor, std::move(app), newTiming ? std::optional(newTiming->id) : std::nullopt);
    scope = std::move(newScope);
    // Computed from the new scope. It may be nullopt; refreshPillContent passes it to the view in
    // every non-reply session.
    diffOriginal_ = diffHighlightOriginal(scope);
    timing_ = std::move(newTiming);
    triggerSource = timing ? timing->triggerSource : std::nullopt;
    // The caret probe runs once, on the first positionPill of a non-reply session, which then
    // clears this flag.
    ambientCaretProbePending = true;
}

void StackPillController::beginThinking(PillAnchor anchor, RunningApplicationRef app, engines::RewriteScope newScope,
                                        std::shared_ptr<engines::AmbientTiming> newTiming,
                                        std::optional<context::RecipientProbe::Result> recipient) {
    // beginAmbient runs first; the lines after it overwrite its state so the session starts with
    // no texts and accept not ready.
    beginAmbient(anchor, std::move(app), std::move(newScope), std::move(newTiming));
    receivedTexts_.clear();
    tonesDone.clear();
    globalAllDone = false;
    acceptReady_ = false;
    isReplySession_ = false;
    capturedRecipient = std::move(recipient);
    isThinkingSession_ = true;
    // showPillWindow logs this as the show reason and then sets the reason back to first_token.
    pendingShowReason = "thinking";
    appLog("INFO", "StackPill: begin_thinking app=" + core::orQuestion(platform::workspace::bundleIdentifierOf(sourceApp)));
    installDismissMonitors();
    showPillWindow();
    // With no text and no tone done, this shows the thinking placeholder.
    refreshPillContent();
    // The thinking timeout applies only while waiting; once texts arrive, revealCompleteTexts
    // schedules the normal auto-dismiss.
    scheduleAutoDismiss(kThinkingAutoDismissSeconds);
}

void StackPillController::beginCached(PillAnchor anchor, RunningApplicationRef app, engines::RewriteScope newScope,
                                      const ToneTexts& texts, std::shared_ptr<engines::AmbientTiming> newTiming,
                                      std::optional<context::RecipientProbe::Result> recipient) {
    beginAmbient(anchor, std::move(app), std::move(newScope), std::move(newTiming));
    receivedTexts_ = texts;
    tonesDone.clear();
    // Every tone present in the cache counts as done, so the pill opens in the complete state with
    // no streaming.
    for (const auto& [tone, _] : texts) tonesDone.insert(tone);
    globalAllDone = true;
    acceptReady_ = true;
    isReplySession_ = false;
    capturedRecipient = std::move(recipient);
    isThinkingSession_ = false;
    // displayedTone may be missing from the cache; the log then records a display length of 0.
    const auto shown = receivedTexts.find(displayedTone);
    appLog("INFO", "StackPill: begin_cached app=" + core::orQuestion(platform::workspace::bundleIdentifierOf(sourceApp)) + " defaultTone=" +
                       engines::toneString(defaultTone) + " tones=" + std::to_string(receivedTexts.size()) +
                       " display_len=" +
                       std::to_string(shown == receivedTexts.end() ? 0 : text::characterCount(shown->second)));
    installDismissMonitors();
    // A cached result has no stream, so the first-token time is stamped here if it is still unset,
    // before the show.
    if (timing && !timing->firstTokenAt) timing->firstTokenAt = fnd::systemUptime();
    showPillWindow();
    revealCompleteTexts();
}

// Shared by beginCached and resolveThinking. The content is refreshed and the glow revealed; the
// latency breakdown is logged with the show time, and the timing is dropped so that breakdown is
// not logged a second time.
void StackPillController::revealCompleteTexts() {
    refreshPillContent();
    if (pillView) pillView->revealGlow();
    if (timing) {
        timing->pillShownAt = fnd::systemUptime();
        timing->logLatencyBreakdown();
        timing_.reset();
    }
    scheduleAutoDismiss(kAutoDismissSeconds);
}

bool StackPillController::resolveThinking(const ToneTexts& texts, std::shared_ptr<engines::AmbientTiming> newTiming) {
    // Returns false and changes nothing unless the session is still thinking and has its window;
    // after a fade-out the window is gone, so a late result is ignored.
    if (!isThinkingSession || !window) return false;
    isThinkingSession_ = false;
    receivedTexts_ = texts;
    tonesDone.clear();
    for (const auto& [tone, _] : texts) tonesDone.insert(tone);
    globalAllDone = true;
    acceptReady_ = true;
    displayedDirty = false;
    // A new timing replaces the current one only when it is given; otherwise the thinking
    // session's own timing is kept.
    if (newTiming) timing_ = std::move(newTiming);
    if (timing && !timing->firstTokenAt) timing->firstTokenAt = fnd::systemUptime();
    const auto shown = receivedTexts.find(displayedTone);
    appLog("INFO", "StackPill: resolve_thinking display_len=" +
                       std::to_string(shown == receivedTexts.end() ? 0 : text::characterCount(shown->second)) +
                       " tones=" + std::to_string(receivedTexts.size()));
    revealCompleteTexts();
    return true;
}

// The returned callback holds only a weak reference and the trace of the session current at
// creation. It does nothing if the controller is gone or the trace has changed since, for example
// after a new begin, a teardown or a fade-out that reset the session.
std::function<void()> StackPillController::resolveThinkingIfCurrent(ToneTexts texts) {
    return [weak = weakSelf(), captured = sessionTrace, texts = std::move(texts)] {
        auto self = weak.lock();
        if (!self || self->sessionTrace != captured) return;
        self->resolveThinking(texts);
    };
}

// ---- Showing

void StackPillController::showPillWindow() {
    // At most one panel exists at a time; a call made while a window exists does nothing.
    if (window) return;
    auto view = StackPillView::make();
    view->trace = sessionTrace;
    view->isReplyPill = isReplySession;
    view->updateKeycapForState(false);

    auto panel = std::make_shared<StackPillPanel>();
    panel->identifier = "stack-pill";
    panel->level = kPillWindowLevel;
    panel->isOpaque = false;
    panel->backgroundColor = ui::Color::clear();
    panel->hasShadow = false;
    panel->ignoresMouseEvents = false;
    panel->hidesOnDeactivate = false;
    panel->isFloatingPanel = true;
    panel->collectionBehavior = kPillCollectionBehavior;
    panel->appearance = "darkAqua";
    panel->setContentView(view);
    // The panel is ordered front fully transparent, and the fade-in below animates its alpha to 1.
    panel->setAlphaValue(0);
    panel->orderFrontRegardless();

    window_ = panel;
    pillView_ = view;
    // The handler holds a weak reference, so the view does not keep the controller alive; a click
    // accepts whichever tone is on screen at the moment of the click.
    view->onClicked = [weak = weakSelf()] {
        if (auto self = weak.lock()) self->acceptPill(self->displayedTone);
    };
    // Text already received is set before positionPill, so the first size measured includes it.
    if (const auto it = receivedTexts.find(displayedTone); it != receivedTexts.end()) view->setBodyText(it->second);
    positionPill();
    ui::AnimationContext::runAnimationGroup([&](ui::AnimationContext& context) {
        context.duration = kFadeInSeconds;
        context.timingFunction = ui::TimingFunction::easeOut();
        panel->animator().setAlphaValue(1);
    });
    installInterceptTap();
    sessionEverShown = true;
    appLog("INFO", std::string("StackPill: window shown tone=") + engines::toneString(displayedTone));
    appLog("INFO", "pill_lifecycle: event=show reason=" + pendingShowReason + " trace=" + core::orQuestion(sessionTrace));
    // Later shows report first_token unless a begin sets another reason first, as beginThinking
    // does.
    pendingShowReason = "first_token";
}

// Every path ends in positionPill, because a placeholder or new text can change the pill's size.
void StackPillController::refreshPillContent() {
    if (!pillView) return;
    const auto it = receivedTexts.find(displayedTone);
    const std::string shown = it == receivedTexts.end() ? std::string() : it->second;
    const bool done = tonesDone.contains(displayedTone);
    auto showPlaceholder = [&](const char* base) {
        if (pillView->pillState() != StackPillView::PillState::streaming) {
            pillView->setPillState(StackPillView::PillState::streaming);
        }
        pillView->placeholderBase = base;
        pillView->showPlaceholder();
        positionPill();
    };
    // A reply or thinking session whose displayed tone is unfinished and whose text is blank after
    // trimming shows a placeholder; returning the void call ends the method there.
    if (isReplySession && !done && text::trimmed(shown).empty()) return showPlaceholder("Quor is drafting a reply");
    if (isThinkingSession && !done && text::trimmed(shown).empty()) return showPlaceholder("Quor is thinking");

    // Reply sessions never get a diff original, even when one was computed earlier.
    pillView->diffOriginalText = isReplySession ? std::nullopt : diffOriginal;
    pillView->setBodyText(shown);
    const auto wanted = done ? StackPillView::PillState::complete : StackPillView::PillState::streaming;
    if (pillView->pillState() != wanted) pillView->setPillState(wanted);
    positionPill();
    pillView->logPillDisplay(shown);
}

std::optional<std::string> StackPillController::diffHighlightOriginal(const engines::RewriteScope& scope) {
    auto& defaults = fnd::UserDefaults::standard();
    // Highlighting is on by default: only an explicitly stored false turns it off.
    if (defaults.objectForKey(kDiffHighlightKey) && !defaults.boolForKey(kDiffHighlightKey)) return std::nullopt;
    // A clause scope is compared by its active clause, any other scope by its whole text; the
    // untrimmed candidate is what gets returned.
    const std::string candidate = scope.kind() == engines::RewriteScope::Kind::clause ? scope.active() : scope.text();
    const std::string trimmedCandidate = text::trimmed(candidate);
    // Text shorter than kHighlightMinimumCharacters after trimming, or whose dominant recognised
    // language is not English, gets no diff original.
    if (text::characterCount(trimmedCandidate) < kHighlightMinimumCharacters) return std::nullopt;
    fnd::LanguageRecognizer recognizer(engines::languageModel());
    recognizer.processString(trimmedCandidate);
    if (recognizer.dominantLanguage() != "en") return std::nullopt;
    return candidate;
}

// ---- Ending

void StackPillController::resetSession(bool keepThinkingState) {
    // With keepThinkingState true, as fade-out passes it, isThinkingSession and pendingShowReason
    // stay as they were; teardown passes false and clears them as well.
    receivedTexts_.clear();
    tonesDone.clear();
    globalAllDone = false;
    displayedDirty = false;
    flushScheduled = false;
    acceptReady_ = false;
    streamStartLogged = false;
    streamCompleteLogged = false;
    detached_ = false;
    isReplySession_ = false;
    replyInsertViaKeystroke = false;
    previewAcceptDisabled = false;
    pinnedUntilAcceptOrEsc = false;
    sessionEverShown = false;
    sourceApp.reset();
    timing_.reset();
    sessionTrace_.reset();
    triggerSource.reset();
    sessionStartedAt.reset();
    replyThreadLabel.reset();
    lastLayoutMode.reset();
    // The scope becomes an empty full scope instead of keeping the previous text.
    scope = engines::RewriteScope::full("");
    mode = PillMode::rewrite;
    if (keepThinkingState) return;
    isThinkingSession_ = false;
    pendingShowReason = "first_token";
}

// Ends the session at once, without animation: monitors, tap, timer, stream task and window are
// all removed, then every session field is reset.
void StackPillController::teardown(const std::string& reason) {
    const double start = fnd::systemUptime();
    const bool onMain = fnd::mainLoop().isMainThread();
    // The dismiss is logged only while a trace exists; resetSession clears the trace, so a second
    // teardown logs no dismiss.
    if (sessionTrace) {
        appLog("INFO", "pill_lifecycle: event=" + lifecycleEvent(reason) + " reason=" + reason + " trace=" + *sessionTrace);
        logPillDismiss(reason, false, 0);
    }
    removeDismissMonitors();
    removeInterceptTap();
    // std::exchange empties each member before the call runs on the old value, so the member is
    // already null while invalidate, cancel or orderOut executes.
    if (autoDismissTimer) std::exchange(autoDismissTimer_, nullptr)->invalidate();
    if (streamTask) std::exchange(streamTask_, nullptr)->cancel();
    if (window_) std::exchange(window_, nullptr)->orderOut();
    pillView_.reset();
    resetSession(false);
    appLog("INFO", "StackPill: teardown reason=" + reason);
    core::logStallStage("teardown", onMain, "reason=" + reason, start);
}

// The completion captures the panel by value, which keeps it alive until it is ordered out after
// the fade, although the controller has already released it.
void StackPillController::fadeOutPanel(const std::shared_ptr<StackPillPanel>& panel) {
    ui::AnimationContext::runAnimationGroup(
        [&](ui::AnimationContext& context) {
            context.duration = kFadeOutSeconds;
            context.timingFunction = ui::TimingFunction::easeIn();
            panel->animator().setAlphaValue(0);
        },
        [panel] { panel->orderOut(); });
}

void StackPillController::fadeOutPill(const std::string& reason) {
    const double start = fnd::systemUptime();
    const bool onMain = fnd::mainLoop().isMainThread();
    // With no window, because the pill was never shown or has already faded, the session is torn
    // down at once.
    if (!window) {
        teardown(reason);
        core::logStallStage("fade_out_teardown", onMain, "reason=" + reason, start);
        return;
    }
    appLog("INFO", "pill_lifecycle: event=" + lifecycleEvent(reason) + " reason=" + reason +
                       " trace=" + core::orQuestion(sessionTrace));
    logPillDismiss(reason, true, kFadeOutMs);
    // The stream survives only if the reason is kept_typing and streaming is still under way. The
    // pill is then hidden, but the session stays detached with its own auto-dismiss timer, and its
    // state is not reset.
    const bool keepStream = reason == "kept_typing" && streamTask && !globalAllDone;
    removeDismissMonitors();
    removeInterceptTap();
    if (keepStream) {
        detached_ = true;
        scheduleAutoDismiss(kDetachedStreamSeconds);
    } else {
        if (autoDismissTimer) std::exchange(autoDismissTimer_, nullptr)->invalidate();
        if (streamTask) std::exchange(streamTask_, nullptr)->cancel();
    }
    // The controller lets go of the panel and view now, so a following begin builds a fresh panel
    // while this one finishes fading.
    const auto panel = std::exchange(window_, nullptr);
    pillView_.reset();
    displayedDirty = false;
    flushScheduled = false;
    lastLayoutMode.reset();
    if (!keepStream) resetSession(true);
    appLog("INFO", "StackPill: fade out reason=" + reason + " keep_stream=" + boolWord(keepStream));
    fadeOutPanel(panel);
    core::logStallStage("fade_out_teardown", onMain, "reason=" + reason, start);
}

}  // namespace quor::pill
