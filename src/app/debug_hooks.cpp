/*
 * Provides debug hooks that stream a reply draft for a fixed sample thread, run a reply-pill
 * positioning test, and cancel a compose window's draft when that window goes away. The draft
 * stream logs through two static callbacks that capture nothing, so their log lines do not depend
 * on this object. The positioning test reads the test setting, resolves an anchor, shifts it to a
 * preview point beside the text area, and opens a reply pill there. The compose-left handlers
 * share one routine that runs against each window's own handle and generation counter.
 */
#include "app/debug_hooks.hpp"

#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "diagnostics/positioning_geometry.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"

namespace quor::app {
namespace fnd = platform::foundation;
using accessibility::AccessibilityManager;
using PillAnchor = AccessibilityManager::PillAnchor;

namespace {
// Every hook logs at INFO; only the failure text differs between outcomes.
void log(const std::string& message) { core::appLog("INFO", message); }
}  // namespace

// Built once on the first call and returned by reference, so the length log and the draft request
// read the same text.
const std::string& DebugHooks::debugSampleEmailThread() {
    static const std::string thread =
        "From: Dana Whitfield <dana.whitfield@northwind-labs.example>\n"
        "Subject: Re: Q3 onboarding timeline\n"
        "\n"
        "Hi,\n"
        "\n"
        "Thanks for sending the proposal over. A few questions before we sign:\n"
        "- Can the migration finish before the 15th? My team enters a code freeze that week.\n"
        "- Could you add two extra seats for our support staff?\n"
        "- Is single sign-on part of this tier, or an add-on?\n"
        "\n"
        "If you can answer these this week, I can get the paperwork moving.\n"
        "\n"
        "Best,\n"
        "Dana";
    return thread;
}

// The backend and the handle slot are held as references, so both must outlive this object; the
// handle slot belongs to the caller.
DebugHooks::DebugHooks(std::shared_ptr<pill::StackPillController> pill, engines::ReplyDraftBackend& backend,
                       std::function<bool()> isEngineReady,
                       std::shared_ptr<engines::ReplyDraftHandle>& outlookReplyHandle)
    : pill_(std::move(pill)),
      backend_(backend),
      isEngineReady_(std::move(isEngineReady)),
      outlookReplyHandle_(outlookReplyHandle) {}

void DebugHooks::startDebugReplyStream() {
    // Checked first: when the engine is not ready, the earlier stream keeps running and is not
    // cancelled.
    if (!isEngineReady_()) {
        log("debug_reply_stream: model_not_ready — skipping");
        return;
    }
    // Cancels the previous stream before its handle is overwritten, so no earlier draft is left
    // running unreferenced.
    if (debugReplyStreamHandle) debugReplyStreamHandle->cancel();
    log("debug_reply_stream: start (thread_len=" +
        std::to_string(fnd::text::characterCount(debugSampleEmailThread())) + ")");
    debugReplyStreamHandle = backend_.startReplyDraft(debugSampleEmailThread(), std::nullopt, "reply", std::nullopt,
                                                      logDebugReplyToken, logDebugReplyCompletion);
}

void DebugHooks::cancelDebugReplyStream() {
    if (!debugReplyStreamHandle) {
        log("debug_reply_stream: cancel requested but no in-flight stream");
        return;
    }
    log("debug_reply_stream: cancel requested");
    // The handle is kept after cancelling, so a later cancel request reaches it again instead of
    // reporting no stream.
    debugReplyStreamHandle->cancel();
}

void DebugHooks::logDebugReplyToken(const std::string& piece) {
    // Newlines are escaped so each token stays on one log line, e.g. the piece "Hi,\nThanks" is
    // logged as 'Hi,\\nThanks'.
    log("debug_reply_stream: onToken '" + fnd::text::replacingOccurrences(piece, "\n", "\\n") + "'");
}

void DebugHooks::logDebugReplyCompletion(const engines::ReplyDraftResult& result) {
    // The character count is taken once for every outcome; for a cancelled draft it is the partial
    // text's length.
    const auto length = std::to_string(fnd::text::characterCount(result.text()));
    switch (result.kind()) {
        case engines::ReplyDraftResult::Kind::completed:
            log("debug_reply_stream: onComplete=completed len=" + length);
            break;
        case engines::ReplyDraftResult::Kind::cancelled:
            log("debug_reply_stream: onComplete=cancelled partial_len=" + length);
            break;
        case engines::ReplyDraftResult::Kind::failed:
            log("debug_reply_stream: onComplete=failed error=" +
                (result.error() ? result.error()->errorDescription() : std::string()));
            break;
    }
}

void DebugHooks::handleOutlookReplyAllComposeReady(const platform::ax::UIElement& body,
                                                   const std::optional<fnd::Rect>& frame,
                                                   const std::optional<fnd::Rect>& second,
                                                   const platform::workspace::RunningApplicationRef& app) {
    if (!fnd::UserDefaults::standard().boolForKey(kOutlookReplyAllPositioningTestKey)) return;
    // A missing frame becomes a default rectangle, so the test still runs and logs it.
    runOutlookReplyPositioningTest(body, frame.value_or(fnd::Rect()), second, app);
}

void DebugHooks::runOutlookReplyPositioningTest(const platform::ax::UIElement&, const fnd::Rect& frame,
                                                const std::optional<fnd::Rect>& second,
                                                const platform::workspace::RunningApplicationRef& app) {
    using diagnostics::compactRectText;
    // Checked again because this method is public and can be called without going through the
    // handler above.
    if (!fnd::UserDefaults::standard().boolForKey(kOutlookReplyAllPositioningTestKey)) {
        log("outlook_reply_position: action=skip reason=flag_disabled field=" + compactRectText(frame));
        return;
    }
    const PillAnchor resolved = AccessibilityManager::shared().resolvePillAnchor(std::nullopt, 0);
    // The anchor is resolved without an element, then replaced by a preview point computed from it
    // and the text-area frame.
    const PillAnchor finalAnchor = PillAnchor::stashedReply(diagnostics::previewReplyPoint(resolved, frame));
    const std::string bundle = core::orQuestion(platform::workspace::bundleIdentifierOf(app));
    log("outlook_reply_position: action=preview app=" + bundle + " anchor_source=stashed_reply resolved=" +
        resolved.logDescription() + " final=" + finalAnchor.logDescription() + " textarea=" +
        compactRectText(frame) + " send=" + (second ? compactRectText(*second) : "nil"));
    pill_->beginReply(finalAnchor, app, "Quor Outlook reply pill — positioning test", "outlook_positioning_test", true,
                      false);
}

void DebugHooks::composeLeft(std::shared_ptr<engines::ReplyDraftHandle>& handle, std::uint64_t& generation,
                             const std::string& reason) {
    // The draft is cancelled before the handle is dropped, so the running stream is stopped rather
    // than just forgotten.
    if (handle) handle->cancel();
    handle.reset();
    // Raising the counter leaves any value read before the window closed unequal to the current
    // one.
    ++generation;
    // Only a reply-session pill that still has a window or a running stream is torn down; any
    // other pill is left open.
    if (pill_->isReplySession && (pill_->window || pill_->streamTask)) pill_->teardown(reason);
}

void DebugHooks::handleOutlookComposeLeft() {
    // This slot is a reference, so resetting it clears the caller's own handle.
    composeLeft(outlookReplyHandle_, outlookReplyGeneration, "outlook_compose_left");
}

void DebugHooks::handleGmailComposeLeft() { composeLeft(gmailReplyHandle, gmailReplyGeneration, "gmail_compose_left"); }

void DebugHooks::handleLinkedInComposeLeft() {
    // The last thread signature is forgotten along with the draft and the pill.
    lastLinkedInThreadSignature.reset();
    composeLeft(linkedinReplyHandle, linkedinReplyGeneration, "linkedin_compose_left");
}

}  // namespace quor::app
