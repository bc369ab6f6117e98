// Accepting the stack pill's proposal: the delegate is told, the proposal is
// checked against what the host field holds now, the rewrite is recorded in
// the event log before anything is written, the pill plays its accept
// flourish and the session ends, and then the text goes into the field by the
// path that suits the application, regenerated first when the user kept
// typing. Also the arrow keys' tone swap.
//
// The row says accepted when it is written; every way of ending without
// writing into the field marks it not accepted again, so the statistics never
// count a rewrite that never arrived.

#include "accessibility/outlook_chromium_replace.hpp"
#include "accessibility/replace_text.hpp"
#include "accessibility/value_write.hpp"
#include "context/event_log_store.hpp"
#include "context/rewrite_event.hpp"
#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "engines/local_rewrite_engine.hpp"
#include "engines/replace_path.hpp"
#include "engines/rewrite_client.hpp"
#include "pill/stack_pill_controller.hpp"
#include "platform/foundation/crypto.hpp"
#include "platform/foundation/date.hpp"
#include "platform/foundation/text.hpp"

namespace quor::pill {
namespace fnd = platform::foundation;
namespace text = platform::foundation::text;
namespace ws = platform::workspace;
using core::appLog;
using engines::RewriteScope;

namespace {

// Exact bundle identifier of one host application. When the source app matches it and the
// manager's ambient flag is on, the accept uses that application's own replace path instead of the
// verdict.
constexpr const char* kOutlookBundle = "com.microsoft.Outlook";

// Log-sized slices of text: only the first kLogHeadCharacters or the last kLogTailCharacters of a
// string go into the diagnostic lines.
std::string head(std::string_view s) { return text::prefix(s, kLogHeadCharacters); }
std::string tail(std::string_view s) { return text::suffix(s, kLogTailCharacters); }

// The completion of a write that may not happen: the accepted row is marked
// not accepted when the text did not go in.
accessibility::ReplaceCompletion unmarkUnlessWritten(std::optional<std::int64_t> rowID) {
    // The closure captures the optional row id by value, so it can run after the controller is
    // gone. With no row id, a failed write touches no store.
    return [rowID](bool wentIn) {
        if (!wentIn && rowID) context::EventLogStore::shared().markRewriteNotAccepted(*rowID);
    };
}

}  // namespace

// What a regeneration carries from the accept that started it.
struct StackPillController::RegenerateRequest {
    std::string activeText;        // T: the live active text to rewrite
    std::int64_t deleteCount = 0;  // D: its character count
    std::string anchoredPrefix;    // P
    // One per accept, taken from the accept's own trace, so every accept_regenerate line can be
    // matched to the accept_diag line of the same accept.
    std::string trace;
    std::string scopeLabel;
    RunningApplicationRef app;
    accessibility::ReplaceCompletion done;  // marks the row when nothing was written
    // Starts at 1 and grows each time the live field shows newer text. runRegenerateAttempt stops
    // retrying once it reaches kMaxRegenerateAttempts.
    int attempt = 1;
};

// Holds only a weak reference and reads displayedTone when it fires, not when it is built. A tone
// swap made in between is honoured, and a destroyed controller makes the call a no-op.
std::function<void()> StackPillController::acceptDisplayedTone() {
    return [weak = weakSelf()] {
        if (auto self = weak.lock()) self->acceptPill(self->displayedTone);
    };
}

// The order is fixed: read the buffer, notify, check the proposal against the live text, record
// the row, play the flourish (which ends the session), then write. Everything the writes need is
// therefore copied into locals before the flourish.
void StackPillController::acceptPill(ToneChoice tone) {
    const auto found = receivedTexts.find(tone);
    // An unknown tone or an empty draft returns at once: nothing is logged and the session stays
    // open.
    if (found == receivedTexts.end() || found->second.empty()) return;
    const std::string proposal = found->second;
    // In preview mode the accept is logged and refused, and the pill stays up.
    if (previewAcceptDisabled) {
        appLog("INFO", "pill_accept_blocked: reason=preview_mode thread='" + core::orQuestion(replyThreadLabel) +
                           "' trace=" + core::orQuestion(sessionTrace) + " tone=" + engines::toneString(tone) +
                           " text_len=" + core::characterCountField(proposal));
        return;
    }
    // "no_view" in this log line marks an accept that arrived after the view was gone.
    const std::string layout = pillView ? std::string(layoutModeName(pillView->currentLayoutMode())) : "no_view";
    appLog("INFO", std::string("StackPill: accept tone=") + engines::toneString(tone) + " layout=" + layout +
                       " text_len=" + core::characterCountField(proposal) + " text_head='" + head(proposal) +
                       "' app=" + core::orQuestion(ws::bundleIdentifierOf(sourceApp)));

    // The buffer is read before onAccept, which clears it.
    const int bufferCount = liveBufferGraphemeCount ? liveBufferGraphemeCount() : -1;
    std::optional<std::string> bufferText = liveBufferText ? liveBufferText() : std::nullopt;
    // An empty buffer counts as no buffer, so it can never stand in as the live text.
    if (bufferText && bufferText->empty()) bufferText.reset();
    if (onAccept) onAccept();
    // Only ambient sessions hand the accepted proposal to onAcceptedRewrite; reply sessions only
    // get onAccept.
    if (!isReplySession && onAcceptedRewrite) onAcceptedRewrite(proposal);

    // A clause scope replaces only the active part and keeps the prefix; other scopes replace the
    // whole scope text with an empty prefix. Example: prefix "Hi Sam, " plus proposal "Could you
    // send it?" reassembles to "Hi Sam, Could you send it?".
    const bool isClause = scope.kind() == RewriteScope::Kind::clause;
    const std::string source = isClause ? scope.active() : scope.text();
    const std::string prefix = isClause ? scope.prefix() : std::string();
    const std::string scopeLabel = scope.logWord();
    // A fresh UUID gives each accept its own trace, separate from the session's trace.
    const std::string acceptTrace = core::traceOfID(fnd::newUUIDString());
    const std::string bundle = core::orQuestion(ws::bundleIdentifierOf(sourceApp));

    std::string diag = "accept_diag: phase=accept_site trace=" + acceptTrace + " scope=" + scopeLabel + " app=" +
                       bundle + " rewrite_received_len=" + core::characterCountField(proposal) + " rewrite_received_head='" +
                       head(proposal) + "' rewrite_received_tail='" + tail(proposal) +
                       "' canonical_to_insert_len=" + core::characterCountField(proposal) + " canonical_to_insert_head='" +
                       head(proposal) + "' canonical_to_insert_tail='" + tail(proposal) +
                       "' canonical_is_empty=false";
    // Clause scopes add the prefix, the old and new active text, and the reassembled result to the
    // same log line.
    if (isClause) {
        const std::string reassembled = prefix + proposal;
        diag += " prefix_len=" + core::characterCountField(prefix) + " prefix_head='" + head(prefix) + "' prefix_tail='" + tail(prefix) +
                "' orig_active_len=" + core::characterCountField(source) + " orig_active_head='" + head(source) +
                "' new_active_len=" + core::characterCountField(proposal) + " new_active_head='" + head(proposal) +
                "' reassembled_len=" + core::characterCountField(reassembled) + " reassembled_head='" + head(reassembled) +
                "' reassembled_tail='" + tail(reassembled) + "'";
    }
    appLog("INFO", diag);

    // What the write paths need outlives the session, which the flourish ends.
    const bool reply = isReplySession;
    // Copies taken before playAcceptFlourish resets the session; the write paths and closures
    // below read only these.
    const RunningApplicationRef app = sourceApp;
    const auto heldTiming = timing;
    std::optional<engines::ProposalVerdict> verdict;
    std::string anchoredPrefix;
    std::int64_t fallbackDeleteCount = 0;
    std::optional<std::int64_t> rowID;
    std::string liveLabel = "none";
    // Reply sessions skip the live-text check and write no event row, so rowID stays empty and
    // verdict stays unset.
    if (reply) {
        appLog("INFO", "reply_pill: thread='" + core::orQuestion(replyThreadLabel) + "' action=accepted trace=" +
                           core::orQuestion(sessionTrace) + " draft_len=" + core::characterCountField(proposal));
    } else {
        // The live text comes from the accessibility focused value, else from the grapheme buffer.
        // liveLabel records the source ("ax", "buffer" or "none"), and later "ax" tells the apply
        // path the text came from accessibility.
        std::optional<std::string> live = AccessibilityManager::shared().focusedValue();
        liveLabel = "ax";
        if (!live) {
            live = bufferText;
            liveLabel = live ? "buffer" : "none";
        }
        // The prefix is anchored only when the live text, compared in identity form, still begins
        // with it. Otherwise anchoredPrefix stays empty and regeneration passes an empty prefix.
        if (isClause && live && text::hasPrefix(accessibility::identityForm(*live), accessibility::identityForm(prefix))) {
            anchoredPrefix = prefix;
        }
        // Used only when validation finds no ground truth. Without a buffer counter (-1) it is the
        // source's character count; otherwise the buffer count minus the prefix's characters,
        // floored at 0. Example: buffer 42 and prefix 30 give 12; buffer 20 and prefix 30 give 0.
        fallbackDeleteCount = bufferCount < 0
                                  ? static_cast<std::int64_t>(text::characterCount(source))
                                  : std::max<std::int64_t>(0, bufferCount - static_cast<std::int64_t>(
                                                                                text::characterCount(prefix)));
        // validate weighs the snapshot against the live text and returns apply, regenerate or
        // noChange. Both the log lines below and the write dispatch branch on that verdict.
        engines::RewriteProposal checked{prefix, source, proposal, acceptTrace, std::nullopt, false};
        verdict = engines::RewriteProposal::validate(checked, live);
        const std::string lengths = " snapshot_len=" + core::characterCountField(source) + " live_len=" + (live ? core::characterCountField(*live) : "0");
        if (const auto* apply = verdict->apply()) {
            appLog("INFO", "accept_reconcile: source=" + liveLabel + " outcome=apply" + lengths +
                               " delete_count=" + std::to_string(apply->deleteCount) + " trace=" + acceptTrace);
        } else if (const auto* regenerate = verdict->regenerate()) {
            appLog("INFO", "accept_reconcile: source=" + liveLabel + " outcome=regenerate" + lengths + " regen_len=" +
                               std::to_string(regenerate->length) + " delete_count=" +
                               std::to_string(regenerate->length) + " trace=" + acceptTrace);
        } else {
            appLog("INFO", "accept_reconcile: source=" + liveLabel + " outcome=no_change reason=" +
                               verdict->noChange()->reason + lengths + " trace=" + acceptTrace);
        }

        // The row is inserted with accepted=true before any write. The completion from
        // unmarkUnlessWritten flips it back whenever the text does not go in.
        context::RewriteEvent event;
        event.timestamp = fnd::now();
        event.inputText = source;
        event.chosenTone = tone;
        event.accepted = true;
        if (app) {
            event.sourceApp = app->localizedName();
            event.sourceAppBundleID = app->bundleIdentifier();
        }
        event.outputLen = static_cast<int>(text::characterCount(proposal));
        event.detectedRegister = detectedRegister;
        if (capturedRecipient) {
            event.recipient = capturedRecipient->recipient;
            event.recipientSource = context::recipientSourceWord(capturedRecipient->source);
            event.recipientConfidence = context::confidenceWord(capturedRecipient->confidence);
        }
        event.outputText = proposal;
        // When the store returns no id, no later outcome can unmark anything.
        rowID = context::EventLogStore::shared().insertRewriteEvent(event);
    }

    // The flourish tears the session down; from here on only the locals captured above are used.
    playAcceptFlourish();

    // Every path below reports here whether the text went in.
    const accessibility::ReplaceCompletion outcome = unmarkUnlessWritten(rowID);
    // The first matching path wins, in this order: reply caret insert, the ambient path for
    // kOutlookBundle, the caret-anchored browser path, then the verdict's apply, regenerate,
    // no-ground-truth fallback, and finally abort. An app-specific path therefore overrides the
    // verdict.
    const std::string sourceCount = core::characterCountField(source);
    if (reply) {
        // Only failure is reported here, and in a reply session there is no row for it to unmark.
        if (!accessibility::caretInsert(proposal, app)) outcome(false);
    } else if (app && app->bundleIdentifier() == kOutlookBundle && AccessibilityManager::outlookAmbientEnabled()) {
        // A failed coverage check aborts before the field is touched and logs its reason.
        if (const auto reason = engines::checkRewriteCoverage(source, proposal, false)) {
            appLog("INFO", "outlook_ambient_replace: abort reason=coverage_" + *reason + " source_len=" + sourceCount +
                               " rewrite_len=" + core::characterCountField(proposal) + " trace=" + acceptTrace);
            outcome(false);
        } else {
            accessibility::outlookAmbientReplace(AccessibilityManager::shared(),
                                                 static_cast<std::int64_t>(text::characterCount(source)), proposal,
                                                 source, app, scopeLabel, acceptTrace, outcome);
        }
    } else if (heldTiming && heldTiming->chromeCaretAnchoredReply && app && app->bundleIdentifier() &&
               engines::chromeBundleIDs().contains(*app->bundleIdentifier())) {
        // Never met once a pill shows its text: the session drops its latency
        // trace then. Kept for sessions that would still hold one.
        const auto tracked = static_cast<std::int64_t>(text::characterCount(source));
        if (const auto reason = engines::checkRewriteCoverage(source, proposal, false)) {
            appLog("INFO", "chrome_ambient_replace: abort reason=coverage_" + *reason + " source_len=" + sourceCount +
                               " rewrite_len=" + core::characterCountField(proposal) + " trace=" + acceptTrace);
            outcome(false);
        } else if (tracked < 1) {
            appLog("INFO", "chrome_ambient_replace: skip reason=zero_extent trace=" + acceptTrace);
            outcome(false);
        } else {
            // Trailing newlines are dropped and the app is activated first. The replace then runs
            // on the main loop after kChromeReplaceDelaySeconds, with every input captured by
            // value.
            const std::string trimmedText = accessibility::trimTrailingNewlines(proposal);
            const bool activated = app->activateWithOptions(ws::kActivateIgnoringOtherApps);
            appLog("INFO", "chrome_ambient_replace: begin app=" + ws::bundleIdentifierOf(app).value_or("unknown") + " activate=" +
                               core::boolWord(activated) + " tracked=" + std::to_string(tracked) + " scope=" +
                               scopeLabel + " repl_len=" + core::characterCountField(trimmedText) + " trace=" + acceptTrace);
            fnd::mainLoop().asyncAfter(fnd::seconds(kChromeReplaceDelaySeconds),
                                       [acceptTrace, source, trimmedText, scopeLabel, tracked,
                                        bundleID = *app->bundleIdentifier(), outcome] {
                                           accessibility::chromeAmbientReplace(AccessibilityManager::shared(),
                                                                               acceptTrace, source, trimmedText,
                                                                               scopeLabel, tracked, bundleID, outcome);
                                       });
        }
    } else if (const auto* apply = verdict->apply()) {
        // Uses the validator's delete count and replacement. The fourth argument is true only when
        // the live text came from accessibility.
        ambientReplaceTransaction(static_cast<std::int64_t>(apply->deleteCount), apply->replacement, source,
                                  liveLabel == "ax", scopeLabel,
                                  app, acceptTrace, outcome);
    } else if (const auto* regenerate = verdict->regenerate()) {
        // Regeneration is queued on the main loop rather than run inline. The closure holds only a
        // weak controller reference, and the shared request carries the completion through every
        // attempt.
        auto request = std::make_shared<RegenerateRequest>();
        request->activeText = regenerate->currentText;
        request->deleteCount = static_cast<std::int64_t>(regenerate->length);
        request->anchoredPrefix = anchoredPrefix;
        request->trace = acceptTrace;
        request->scopeLabel = scopeLabel;
        request->app = app;
        request->done = outcome;
        fnd::mainLoop().async([weak = weakSelf(), request] { acceptRegenerate(weak, request); });
    } else if (verdict->noChange()->reason == "no_ground_truth") {
        // With no ground truth, the surgical replace deletes fallbackDeleteCount characters and
        // inserts the proposal as it is; both flags are false.
        ambientReplaceSurgical(source, fallbackDeleteCount, proposal, false, false, scopeLabel, app, acceptTrace,
                               outcome);
    } else {
        // Any other noChange reason aborts the write and unmarks the row.
        appLog("INFO", "accept_abort: reason=" + verdict->noChange()->reason + " scope=" + scopeLabel +
                           " app=" + ws::bundleIdentifierOf(app).value_or("unknown") + " trace=" + acceptTrace);
        outcome(false);
    }

    // Runs after every dispatch branch, whether or not the text went in, but only when the client
    // is configured.
    auto& client = engines::RewriteClient::shared();
    if (client.isConfigured()) client.startPrewarmTask();
}

// ---- Regeneration

void StackPillController::acceptRegenerate(std::weak_ptr<StackPillController> weak,
                                           std::shared_ptr<RegenerateRequest> request) {
    // A vanished controller still reports "not written", so the row is unmarked.
    auto self = weak.lock();
    if (!self) {
        request->done(false);
        return;
    }
    runRegenerateAttempt(std::move(self), std::move(request));
}

void StackPillController::runRegenerateAttempt(std::shared_ptr<StackPillController> self,
                                               std::shared_ptr<RegenerateRequest> request) {
    // Every result ends in exactly one call to done or exactly one further attempt on the same
    // request.
    auto completion = [self, request](engines::RewriteResult result) {
        const std::string attempt = std::to_string(request->attempt);
        const std::string& trace = request->trace;
        // Engine errors and empty results both count as not written.
        if (!result.ok()) {
            appLog("INFO", "accept_regenerate: result=engine_error attempt=" + attempt +
                               " error=" + result.error().errorDescription() + " trace=" + trace);
            return request->done(false);
        }
        const std::string fresh = result.text();
        if (fresh.empty()) {
            appLog("INFO", "accept_regenerate: result=empty attempt=" + attempt + " trace=" + trace);
            return request->done(false);
        }
        const std::string lengths = " regen_len=" + core::characterCountField(request->activeText) + " fresh_len=" + core::characterCountField(fresh);
        const auto value = AccessibilityManager::shared().focusedValue();
        // Without a focused value the location falls to the no-ground-truth case, which is written
        // unverified below.
        const auto located = value ? engines::locateReplaceExtent(request->anchoredPrefix, request->activeText, value)
                                   : engines::ExtentLocation{engines::ExtentLocation::NoGroundTruth{}};
        // The live field still holds the regenerated text, so its located length is deleted and
        // the fresh rewrite inserted, with both flags true.
        if (const auto* found = located.found()) {
            appLog("INFO", "accept_regenerate: result=applied attempt=" + attempt + lengths +
                               " delete_count=" + std::to_string(found->length) + " trace=" + trace);
            self->ambientReplaceSurgical(request->activeText, static_cast<std::int64_t>(found->length), fresh, true,
                                         true, request->scopeLabel, request->app, trace, request->done);
            return;
        }
        // A mismatch means the user kept typing: the newer text becomes the active text and a new
        // rewrite starts. Example: with a limit of 3, the first two mismatches retry and the third
        // gives up.
        if (const auto* newer = located.mismatch()) {
            appLog("INFO", "accept_regenerate: result=superseded attempt=" + attempt +
                               " new_len=" + std::to_string(newer->length) + " trace=" + trace);
            if (request->attempt >= kMaxRegenerateAttempts) {
                appLog("INFO", "accept_regenerate: result=gave_up_still_typing trace=" + trace);
                return request->done(false);
            }
            request->activeText = newer->text;
            request->deleteCount = static_cast<std::int64_t>(newer->length);
            ++request->attempt;
            runRegenerateAttempt(self, request);
            return;
        }
        // No ground truth: the stored deleteCount is used, and the last flag is false because
        // nothing was verified.
        appLog("INFO", "accept_regenerate: result=applied_unverified attempt=" + attempt + lengths + " trace=" + trace);
        self->ambientReplaceSurgical(request->activeText, request->deleteCount, fresh, true, false,
                                     request->scopeLabel, request->app, trace, request->done);
    };
    // Every attempt rewrites through the local engine with the ambient instruction; completion
    // runs the checks above.
    engines::LocalRewriteEngine::shared().rewrite(request->activeText, engines::RewriteInstruction::ambient(), nullptr,
                                                  std::nullopt, std::nullopt, {}, std::move(completion));
}

// ---- The flourish and the tone swap

void StackPillController::playAcceptFlourish() {
    // Without a window or a view there is nothing to animate, so the session is torn down
    // directly.
    if (!window || !pillView) {
        teardown("accepted_no_window");
        return;
    }
    if (pillView->pillState() != StackPillView::PillState::accepted) {
        pillView->setPillState(StackPillView::PillState::accepted);
    }
    appLog("INFO", "pill_lifecycle: event=dismiss reason=user_accepted trace=" + core::orQuestion(sessionTrace));
    logPillDismiss("user_accepted", true, kAcceptFadeMs);
    removeDismissMonitors();
    removeInterceptTap();
    // std::exchange clears the members as the timer is invalidated and the stream cancelled, both
    // before resetSession runs.
    if (autoDismissTimer) std::exchange(autoDismissTimer_, nullptr)->invalidate();
    if (streamTask) std::exchange(streamTask_, nullptr)->cancel();
    // The panel leaves the controller and lives on in the delayed closure, which fades it after
    // kAcceptFadeDelaySeconds.
    auto panel = std::exchange(window_, nullptr);
    pillView_.reset();
    resetSession(false);
    appLog("INFO", "StackPill: accept flourish playing");
    fnd::mainLoop().asyncAfter(fnd::seconds(kAcceptFadeDelaySeconds), [panel] { fadeOutPanel(panel); });
}

// Only two tones take part: professional swaps to friendly, and any other tone swaps to
// professional.
void StackPillController::swapTone() {
    const ToneChoice alternate =
        displayedTone == ToneChoice::professional ? ToneChoice::friendly : ToneChoice::professional;
    const auto it = receivedTexts.find(alternate);
    // A missing or empty alternate, as in a single-tone ambient session, leaves the pill
    // unchanged.
    if (it == receivedTexts.end() || it->second.empty()) {
        appLog("DEBUG", std::string("StackPill: swap ignored — alternate=") + engines::toneString(alternate) +
                            " empty (ambient single-tone)");
        return;
    }
    displayedTone_ = alternate;
    appLog("INFO", std::string("StackPill: swap to tone=") + engines::toneString(alternate));
    if (!pillView) return;
    pillView->setBodyText(it->second);
    // The alternate shows complete once its stream has finished, otherwise streaming; the state is
    // set only when it differs.
    const auto wanted =
        tonesDone.contains(alternate) ? StackPillView::PillState::complete : StackPillView::PillState::streaming;
    if (pillView->pillState() != wanted) pillView->setPillState(wanted);
    // The body text has changed, so the pill is positioned again.
    positionPill();
}

}  // namespace quor::pill
