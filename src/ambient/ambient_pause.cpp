// One pause of the user: pick where the pill goes, serve the early result or
// the cached one when they still fit, else ask the engine and judge its answer
// against what the user did meanwhile.

#include "accessibility/accessibility_manager.hpp"
#include "ambient/ambient_flow.hpp"
#include "context/voice_examples.hpp"
#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "engines/model_download_manager.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/workspace/workspace.hpp"

namespace quor::ambient {

namespace fnd = platform::foundation;
namespace text = platform::foundation::text;

namespace {

// Only a stored false turns the thinking-state reveal off.
bool revealFlourishEnabled() {
    const auto stored = fnd::UserDefaults::standard().objectForKey("ambientRevealFlourishEnabled");
    return !(stored && stored->is_boolean() && !stored->get<bool>());
}

// A full scope works on its whole text; any other kind only on its active part, which is what the
// pause measures, logs and caches by.
const std::string& subjectOf(const engines::RewriteScope& scope) {
    return scope.kind() == engines::RewriteScope::Kind::full ? scope.text() : scope.active();
}

}  // namespace

// Matched by trace only, so a pill opened by any other pause never counts as this request's.
bool AmbientFlow::pillBelongsTo(const std::string& trace) const { return pill_->sessionTrace == trace; }

void AmbientFlow::handleAmbientPause(const engines::RewriteScope& scope,
                                     const std::shared_ptr<engines::AmbientTiming>& timing) {
    const auto app = platform::workspace::Workspace::shared().frontmostApplication();
    const std::optional<std::string> bundleID = platform::workspace::bundleIdentifierOf(app);
    const std::string& subject = subjectOf(scope);
    const std::size_t subjectLen = text::characterCount(subject);
    const std::string trace = traceOf(*timing);
    // Recorded before any early return, so a late result of an older pause sees it is no longer
    // the newest even when this pause is suppressed.
    newestPauseTrace_ = trace;

    auto recipient = context::RecipientProbe::detectRecipient();
    auto& ax = accessibility::AccessibilityManager::shared();
    const auto anchor = ax.resolvePillAnchor(monitor_.trustedClickPoint(), monitor_.currentLineLength());
    // The anchor time is stamped before the text-field check, so suppressed pauses still carry it.
    timing->anchorDoneAt = fnd::systemUptime();
    // No text field at the anchor: the pause shows nothing and asks nothing.
    if (!ax.hasTextFieldAtAnchor(anchor, bundleID)) {
        core::appLog("INFO", "Ambient: suppress reason=no_text_field app=" + bundleWord(bundleID) + " trace=" + trace);
        return;
    }

    // The send times and the buffer snapshot stay empty here; only the engine path below fills
    // them.
    PauseRequest request{recipient, app, bundleID, trace, subject, timing, {}, 0, anchor, scope, {}};
    // Early generation is consulted only when the GwtEnabled default is set; a served early result
    // ends the pause, a refusal falls through to the cache.
    if (fnd::UserDefaults::standard().boolForKey("GwtEnabled") && serveFromEarly(request)) return;

    const auto lookup = generationCache.lookupGenerationCache(subject, bundleID);
    core::appLog("INFO", std::string("cache_decision: state=") + (lookup.hit ? "hit" : "miss") + " reason=" +
                             std::string(cacheLookupReasonWord(lookup.reason)) +
                             " cached_len=" + std::to_string(lookup.cachedLength) +
                             " current_len=" + std::to_string(subjectLen) +
                             " surfaced_from=" + (lookup.hit ? "cache" : "gemini") + " trace=" + trace);
    // A hit without texts falls through to the engine, and since it counts as a hit the cache is
    // not invalidated below.
    if (lookup.hit && lookup.texts) {
        core::appLog("INFO", "Ambient: opening stack pill from cache subject_len=" + std::to_string(subjectLen) +
                                 " app=" + bundleWord(bundleID) +
                                 " reason=" + std::string(cacheLookupReasonWord(lookup.reason)));
        timing->triggerSource = "cache";
        revealTexts(request, *lookup.texts);
        return;
    }
    // A miss for any reason but an empty cache throws the stale entry away, logging the reason.
    if (!lookup.hit && lookup.reason != CacheLookupReason::noCache)
        generationCache.invalidateGenerationCache(cacheLookupReasonWord(lookup.reason));

    core::appLog("INFO", "Ambient: opening stack pill subject_len=" + std::to_string(subjectLen) +
                             " app=" + bundleWord(bundleID));
    timing->triggerSource = "pause_fire";

    if (!engine_().isReady()) {
        // The reason word follows the model-ready flag: set means the model is present but the
        // engine is not ready, unset means the model is still downloading.
        const char* reason = engines::modelReadyFlag().get() ? "engine_not_ready" : "model_downloading";
        core::appLog("INFO", "rewrite_route: mode=ambient route=suppressed input_len=" + std::to_string(subjectLen) +
                                 " reason=" + reason + " trace=" + trace);
        return;
    }
    core::appLog("INFO", "rewrite_route: mode=ambient route=local input_len=" + std::to_string(subjectLen) +
                             " trace=" + trace);
    request.requestUptime = fnd::clock().uptime();
    // The send time is kept as a Duration for the latency log and as seconds to compare with
    // lastAmbientAcceptAt and to stamp on the timing.
    request.requestTime = fnd::toSeconds(request.requestUptime);
    timing->requestSentAt = request.requestTime;
    engines::markLastRequestNow();
    // This snapshot lets the result tell afterwards whether the user typed on during generation.
    request.bufferAtRequest = monitor_.buffer();
    // The thinking pill opens before the engine is asked; the result fills it only if the pill
    // still belongs to this request.
    pill_->beginThinking(anchor, app, scope, timing, recipient);
    runAmbientGeneration(std::move(request));
}

bool AmbientFlow::serveFromEarly(const PauseRequest& request) {
    // The verdict weighs the current buffer against the in-flight early record and the last
    // finished one, for this app.
    const auto verdict =
        computeGwtVerdict(monitor_.buffer(), earlyRecord.get(), lastReadyRecord.get(), request.bundleID);
    const std::string source(verdictSourceWord(verdict.source));
    const std::string reason(verdictReasonWord(verdict.reason));
    core::appLog("INFO", std::string("gwt_use: decision=") + (verdict.reuse ? "reuse" : "discard") + " reason=" +
                             reason + " source=" + source + " early_seg=" + std::to_string(verdict.earlySegLen) +
                             " pause_seg=" + std::to_string(verdict.pauseSegLen) +
                             " extend_chars=" + std::to_string(verdict.extendChars) +
                             " early_trace=" + verdict.earlyTrace);
    // Only when an in-flight early record took part is there one to park.
    const bool hadNewest = verdict.newestOutcome != VerdictReason::noEarly;
    if (!verdict.reuse) {
        // A refusal parks the in-flight record under a reason built from its own outcome and drops
        // the last ready one, so the pause goes on to the cache.
        if (hadNewest) parkEarlyRecord("pause_" + std::string(verdictReasonWord(verdict.newestOutcome)));
        clearLastReadyRecord("pause_discard");
        return false;
    }
    const std::size_t subjectLen = text::characterCount(request.subject);
    // Reuse is overruled when the subject outgrows the covered pause text by more than 8
    // characters: a 40-character subject is discarded against 30 covered (40 > 38) but served
    // against 32.
    if (subjectLen > verdict.pauseSegLen + kScopeUndercoverMargin) {
        core::appLog("INFO", "gwt_use: override=discard reason=scope_undercover delete_len=" +
                                 std::to_string(subjectLen) + " covered=" + std::to_string(verdict.pauseSegLen) +
                                 " source=" + source + " early_trace=" + verdict.earlyTrace);
        if (hadNewest) parkEarlyRecord("scope_undercover");
        clearLastReadyRecord("scope_undercover");
        return false;
    }
    auto& timing = *request.timing;
    // The timing records which early generation served this pause and how, for the latency trace.
    timing.servedFromEarly = true;
    timing.parentTrace = verdict.earlyTrace;
    timing.earlySegLen = static_cast<std::int64_t>(verdict.earlySegLen);
    timing.pauseSegLen = static_cast<std::int64_t>(verdict.pauseSegLen);
    timing.servedFromEarlySource = source;
    timing.triggerSource = verdict.triggerReason;
    const ToneTexts texts = verdict.texts.value_or(ToneTexts{});
    std::string shown;
    // The logged tail comes from the professional tone when present, else the map's first entry;
    // no texts give an empty tail.
    if (auto it = texts.find(engines::ToneChoice::professional); it != texts.end())
        shown = it->second;
    else if (!texts.empty())
        shown = texts.begin()->second;
    // The typed extension plus 6 characters of context, capped at 24: an extension of 5 shows 11
    // characters, one of 30 shows 24.
    const std::size_t tailLen = std::min(verdict.extendChars + kServedTailContext, kServedTailMax);
    core::appLog("INFO", "Ambient: opening stack pill from early subject_len=" + std::to_string(subjectLen) +
                             " app=" + bundleWord(request.bundleID) + " reason=" + reason + " source=" + source +
                             " extend_chars=" + std::to_string(verdict.extendChars) +
                             " served=" + (verdict.extendChars < 1 ? "exact" : "extend") + " served_tail='" +
                             text::suffix(shown, tailLen) + "'");
    // Both records are spent once served, so no later pause reuses the same result.
    parkEarlyRecord("served");
    clearLastReadyRecord("served");
    revealTexts(request, texts);
    return true;
}

void AmbientFlow::revealTexts(const PauseRequest& request, const ToneTexts& texts) {
    // With the flourish off, the texts show at once as a ready proposal.
    if (!revealFlourishEnabled()) {
        pill_->beginCached(request.anchor, request.app, request.scope, texts, request.timing, request.recipient);
        return;
    }
    pill_->beginThinking(request.anchor, request.app, request.scope, request.timing, request.recipient);
    // The texts arrive kRevealFlourishMs (220 ms) after the thinking state, through a closure the
    // pill builds from them now.
    fnd::mainLoop().asyncAfter(fnd::milliseconds(kRevealFlourishMs), pill_->resolveThinkingIfCurrent(texts));
}

void AmbientFlow::runAmbientGeneration(PauseRequest request) {
    // Voice examples are picked for the detected recipient, its confidence and the app before the
    // call.
    auto voice =
        context::injectVoiceFewShot(request.recipient.recipient, request.recipient.confidence, request.app, request.trace);
    // The subject is copied first because the request is moved into the completion within the same
    // call, whose argument order is unspecified.
    auto subject = request.subject;
    engine_().rewrite(std::move(subject), engines::RewriteInstruction::ambient(), nullptr, std::nullopt,
                      std::move(voice), nullptr,
                      [weak = weak_from_this(), request = std::move(request)](engines::RewriteResult result) {
                          if (auto self = weak.lock()) self->finishAmbientGeneration(request, result);
                      });
}

void AmbientFlow::finishAmbientGeneration(const PauseRequest& request, const engines::RewriteResult& result) {
    const std::string inputLen = std::to_string(text::characterCount(request.subject));
    // Only the pill this request opened is this result's to fill or tear down:
    // a newer pause may have put its own thinking pill or proposal there.
    const bool ownPill = pillBelongsTo(request.trace);
    if (!result.ok()) {
        core::appLog("ERROR", "local_rewrite: failed input_len=" + inputLen +
                                  " latency_ms=" + std::to_string(fnd::millisecondsSince(request.requestUptime)) + " error='" +
                                  result.error().errorDescription() + "' trace=" + request.trace);
        core::appLog("INFO", "rewrite_route: mode=ambient route=suppressed input_len=" + inputLen +
                                 " reason=local_failed trace=" + request.trace);
        // On failure only this request's own pill, if still open, is torn down; nothing is cached.
        if (ownPill && pill_->isSessionActive()) pill_->teardown("local_failed");
        return;
    }
    const std::string& rewrite = result.text();
    // A rewrite that dropped coverage of the subject is discarded and not cached either.
    if (checkSegmentCoverage(request.subject, rewrite, "ambient", request.trace)) {
        if (ownPill && pill_->isSessionActive()) pill_->teardown("coverage_dropped");
        return;
    }
    // The whole answer arrives in one result, so first byte and first token get the same instant.
    const double now = fnd::systemUptime();
    request.timing->firstByteAt = now;
    request.timing->firstTokenAt = now;
    // An ambient rewrite is filed under the friendly tone only.
    const ToneTexts texts{{engines::ToneChoice::friendly, rewrite}};
    // resolveThinking is tried only on this request's own pill; false means no thinking state took
    // the texts.
    const bool shown = ownPill && pill_->resolveThinking(texts, request.timing);
    // Without a pill to fill, the result opens its own only if no accept came after sending, no
    // newer pause began and the buffer is unchanged; a Tab accept at uptime 12.0 suppresses a
    // request sent at 11.5.
    if (!shown) {
        const std::string& buffer = monitor_.buffer();
        if (lastAmbientAcceptAt && request.requestTime < *lastAmbientAcceptAt) {
            core::appLog("INFO", "Ambient: suppress reason=accepted_during_generation input_len=" + inputLen +
                                     " trace=" + request.trace);
        } else if (newestPauseTrace_ != request.trace) {
            // A newer pause owns the screen (its thinking pill, or a proposal
            // it served); this result answers a text the user has moved on from,
            // even when a typo fix left it just as long.
            core::appLog("INFO", "Ambient: suppress reason=newer_pause input_len=" + inputLen +
                                     " trace=" + request.trace);
        } else if (text::canonicallyEqual(buffer, request.bufferAtRequest)) {
            // Same buffer under the newest pause: the user has not moved on, so the result shows
            // as a ready proposal.
            pill_->beginCached(request.anchor, request.app, request.scope, texts, request.timing, request.recipient);
        } else {
            core::appLog("INFO", "Ambient: suppress reason=stale_buffer_during_generation buf_at_start=" +
                                     core::characterCountField(request.bufferAtRequest) +
                                     " buf_now=" + core::characterCountField(buffer) + " input_len=" + inputLen +
                                     " trace=" + request.trace);
        }
    }
    // Cached under this subject and app even when not shown, so a later pause over the same text
    // can be served from it.
    generationCache.storeGenerationCache(request.subject, texts, request.bundleID);
}

}  // namespace quor::ambient
