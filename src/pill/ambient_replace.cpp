// The two entries through which an accepted ambient proposal replaces what
// the user typed at the end of the host field: one for a delete count already
// measured on the live field (transaction), one that checks coverage and
// aligns the leading white space itself (surgical). Both choose between a
// tracked replacement (Delete keys, then the text typed in chunks, done by the
// bridge 150 ms after the host came to the front), select-then-paste, or
// nothing. Neither keeps state: each call reads the settings afresh.

#include "accessibility/replace_text.hpp"
#include "accessibility/select_then_paste.hpp"
#include "accessibility/surgical_replace.hpp"
#include "accessibility/value_write.hpp"
#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "engines/replace_path.hpp"
#include "pill/stack_pill_controller.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <algorithm>

namespace quor::pill {
namespace fnd = platform::foundation;
namespace text = platform::foundation::text;
namespace ws = platform::workspace;
using core::appLog;
using engines::ReplacePath;

namespace {

// A tuning number of the user defaults: its default when absent, 0 when negative.
std::int64_t nonNegativeSetting(const char* key, std::int64_t fallback) {
    auto& defaults = fnd::UserDefaults::standard();
    // An absent key gives the fallback, but a present key is clamped instead. For example, a
    // stored -20 becomes 0, not the default.
    if (!defaults.objectForKey(key)) return fallback;
    return std::max<std::int64_t>(0, defaults.integerForKey(key));
}

// The choice between bail, select-then-paste and tracked replacement is made by chooseReplacePath.
// It uses the delete count, the host's bundle identifier and the long-tail select-paste threshold,
// which is read afresh on each call.
ReplacePath choosePath(std::int64_t deleteCount, const std::optional<std::string>& bundle) {
    return engines::chooseReplacePath(deleteCount, bundle, accessibility::longTailSelectPasteThreshold());
}

// A null completion is allowed. Otherwise it receives the given flag, which is false for every
// bail and abort in this file.
void finish(const accessibility::ReplaceCompletion& completion, bool wentIn) {
    if (completion) completion(wentIn);
}

}  // namespace

// Uses the delete count unchanged, because it was already measured on the live field: there is no
// coverage check and no white-space alignment. fromField becomes the verify flag of a tracked
// replacement.
void StackPillController::ambientReplaceTransaction(std::int64_t deleteCount, const std::string& text,
                                                    const std::string& source, bool fromField,
                                                    const std::string& scopeLabel, const RunningApplicationRef& app,
                                                    const std::string& trace,
                                                    accessibility::ReplaceCompletion completion) {
    const auto bundle = ws::bundleIdentifierOf(app);
    // The path is chosen before logging, so the log records the path and its bail reason even when
    // nothing is done.
    const ReplacePath path = choosePath(deleteCount, bundle);
    appLog("INFO", "ambient_replace: mechanism=transaction_apply scope=" + scopeLabel + " graphemes=" +
                       std::to_string(deleteCount) + " replacement_len=" + core::characterCountField(text) +
                       " app=" + bundle.value_or("unknown") + " replace_path=" + engines::replacePathName(path) +
                       " bail_reason=" + engines::replaceBailReason(path, bundle) + " trace=" + trace);
    // A bail completes at once with false. The other two cases hand the completion on to their
    // mechanism.
    switch (path) {
        case ReplacePath::bail: return finish(completion, false);
        case ReplacePath::selectThenPaste:
            // Select-then-paste gets the raw count and text. It does not use the chunking or the
            // delay settings of the tracked path.
            accessibility::ambientSelectThenPaste(AccessibilityManager::shared(), deleteCount, text, app, scopeLabel,
                                                  trace, std::move(completion));
            return;
        case ReplacePath::replaceTracked:
            trackedReplacement(fromField, source, deleteCount, text, scopeLabel, app, trace, std::move(completion));
            return;
    }
}

// Checks that the rewrite covers the source before the field is touched. Any reason from
// checkRewriteCoverage aborts with false and an accept_abort line naming that reason.
void StackPillController::ambientReplaceSurgical(const std::string& source, std::int64_t deleteCount,
                                                 const std::string& text, bool liveCount, bool verify,
                                                 const std::string& scopeLabel, const RunningApplicationRef& app,
                                                 const std::string& trace,
                                                 accessibility::ReplaceCompletion completion) {
    const auto bundle = ws::bundleIdentifierOf(app);
    if (const auto reason = engines::checkRewriteCoverage(source, text, false)) {
        appLog("INFO", "accept_abort: reason=coverage_" + *reason + " scope=" + scopeLabel +
                           " source_len=" + core::characterCountField(source) + " rewrite_len=" + core::characterCountField(text) +
                           " app=" + bundle.value_or("unknown") + " trace=" + trace);
        return finish(completion, false);
    }
    // The source's opening white space stays in the field.
    const auto [held, toInsert] = engines::leadingWhitespaceAlignment(source, text);
    const std::int64_t effective = std::max<std::int64_t>(0, deleteCount - static_cast<std::int64_t>(held));
    // The path is chosen on the reduced count, so the threshold sees what will really be deleted.
    const ReplacePath path = choosePath(effective, bundle);
    // liveCount only changes the count_source word. tracked_len is the source's UTF-16 length,
    // while graphemes is the effective count.
    appLog("INFO", "ambient_replace: mechanism=surgical scope=" + scopeLabel +
                       " tracked_len=" + std::to_string(text::utf16Length(source)) +
                       " graphemes=" + std::to_string(effective) + " separator_held=" + std::to_string(held) +
                       " count_source=" + (liveCount ? "live" : "snapshot") + " replacement_len=" + core::characterCountField(toInsert) +
                       " app=" + bundle.value_or("unknown") + " replace_path=" + engines::replacePathName(path) +
                       " bail_reason=" + engines::replaceBailReason(path, bundle) + " trace=" + trace);
    switch (path) {
        case ReplacePath::bail: return finish(completion, false);
        case ReplacePath::selectThenPaste:
            accessibility::ambientSelectThenPaste(AccessibilityManager::shared(), effective, toInsert, app, scopeLabel,
                                                  trace, std::move(completion));
            return;
        case ReplacePath::replaceTracked:
            // Here verify, not liveCount, sets identity verification for the tracked replacement.
            trackedReplacement(verify, source, effective, toInsert, scopeLabel, app, trace, std::move(completion));
            return;
    }
}

// Prepares the whole request on the calling thread and runs ambientSurgicalReplace on the main
// loop after kReplaceHandOverSeconds. This happens after the host has been asked to come to the
// front.
void StackPillController::trackedReplacement(bool verify, const std::string& source, std::int64_t deleteCount,
                                             const std::string& text, const std::string& scopeLabel,
                                             const RunningApplicationRef& app, const std::string& trace,
                                             accessibility::ReplaceCompletion completion) {
    // A null app falls back to whichever application is frontmost at this moment. The bundle
    // becomes "unknown" when none can be read.
    const RunningApplicationRef target = app ? app : ws::Workspace::shared().frontmostApplication();
    const std::string bundle = ws::bundleIdentifierOf(target).value_or("unknown");
    // Trailing newlines are removed before chunking. The trimmed text, not the original, is also
    // the request's replacement.
    const std::string trimmedText = accessibility::trimTrailingNewlines(text);
    auto chunks = accessibility::chunkByUTF16Length(trimmedText, kReplaceChunkUTF16Limit);
    // Both tuning values are read from user defaults on each call, so a change applies to the next
    // replacement.
    const std::int64_t chunkDelayMicros = nonNegativeSetting(kChunkDelayKey, kDefaultChunkDelayMicros);
    const std::int64_t preGapMs = nonNegativeSetting(kPreGapKey, kDefaultPreGapMs);
    // Activation is attempted only when a target exists. Its result is only logged, and the
    // replacement is scheduled even when activation fails.
    const bool activated = target && target->activateWithOptions(ws::kActivateIgnoringOtherApps);
    // The tier only changes the word in the entry log, for bundles in the catalyst chat set.
    const char* tier = engines::catalystChatBundles().contains(bundle) ? "catalyst_verified" : "surgical";
    appLog("INFO", std::string("ambient_replace: entry tier=") + tier + " targeting " + bundle +
                       " activate=" + core::boolWord(activated) + " tracked=" + std::to_string(deleteCount));

    accessibility::SurgicalReplaceRequest request;
    request.verifyIdentity = verify;
    request.source = source;
    request.scope = scopeLabel;
    request.app = bundle;
    request.trace = trace;
    request.tracked = deleteCount;
    request.replacement = trimmedText;
    request.targetApp = target;
    request.preGapMs = preGapMs;
    request.chunks = std::move(chunks);
    request.chunkDelayMicros = chunkDelayMicros;
    // The request and completion are moved into the closure, so they outlive this call. The
    // completion is passed to ambientSurgicalReplace rather than called here.
    fnd::mainLoop().asyncAfter(fnd::seconds(kReplaceHandOverSeconds),
                               [request = std::move(request), completion = std::move(completion)]() mutable {
                                   accessibility::ambientSurgicalReplace(AccessibilityManager::shared(), request,
                                                                         std::move(completion));
                               });
}

}  // namespace quor::pill
