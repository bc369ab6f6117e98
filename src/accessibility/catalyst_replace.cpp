/*
 * Replaces the tracked tail of the focused field in a Catalyst application without sending
 * backspaces. It first tries an atomic accessibility write of the tail. A verified write is logged
 * and completes with true. An uncertain result completes with false and leaves the field as it is.
 * Only when the write shows no effect does it read the live value, build the whole expected text
 * and hand it to the clipboard select-all-and-paste path, then schedule a check of the field
 * against that text. On that last path the completion is moved into the clipboard replacement
 * instead of being called here.
 */
#include "accessibility/catalyst_replace.hpp"

#include "accessibility/pasteboard_primitives.hpp"
#include "accessibility/replace_text.hpp"
#include "accessibility/select_then_paste.hpp"
#include "accessibility/surgical_replace.hpp"
#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/text.hpp"

namespace quor::accessibility {

namespace fnd = platform::foundation;
namespace text = platform::foundation::text;
using core::appLog;
using core::traceOrDash;

namespace {
// When the field is compared with the expected text after the clipboard
// path's select-all and paste (which lands 170 ms after it starts).
constexpr auto kVerifyClipboardAtomicAfter = std::chrono::milliseconds(300);
}  // namespace

void ambientCatalystReplace(AccessibilityManager& manager, std::int64_t tracked, const std::string& replacement,
                            const std::string& source, bool checkIdentity, const std::string& bundle,
                            const RunningApplicationRef& targetApplication, const std::string& scope,
                            const std::optional<std::string>& trace, ReplaceCompletion completion) {
    // Every early exit goes through this, so an empty completion (the default) is simply skipped.
    auto finish = [&completion](bool wentIn) {
        if (completion) completion(wentIn);
    };
    const std::string replacementLen = std::to_string(text::characterCount(replacement));
    // Any outcome other than applied or uncertain is treated as the write leaving the field
    // untouched, and falls through to the clipboard path.
    const auto atomic = axAtomicTailReplace(replacement, tracked);
    if (atomic.outcome == AtomicTailOutcome::applied) {
        appLog("INFO", "ambient_replace: catalyst mechanism=ax_atomic_verified app=" + bundle + " tracked=" +
                           std::to_string(tracked) + " replacement_len=" + replacementLen + " — no backspaces");
        if (trace) {
            appLog("INFO", "accept_diag: phase=insert_site trace=" + *trace + " scope=" + scope +
                               " insert_path=ax_atomic_tail app=" + bundle + " backspaces=0 replacement_len=" +
                               replacementLen);
            scheduleFieldAfterLogs(*trace);
        }
        return finish(true);
    }
    // A select-all paste would overwrite whatever the field now holds, so an unexplained change
    // ends the attempt instead.
    if (atomic.outcome == AtomicTailOutcome::uncertain) {
        appLog("INFO", "ambient_replace: catalyst mechanism=ax_atomic_uncertain app=" + bundle +
                           " — field changed unexpectedly, leaving it, NOT select-pasting trace=" + traceOrDash(trace));
        return finish(false);
    }
    const auto live = manager.focusedValue();
    // A negative tracked count is clamped to 0 before the unsigned cast so it cannot wrap; with 0
    // nothing is dropped and the replacement is appended to the whole live value.
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(tracked, 0));
    // The whole field is about to be replaced, so it must be readable and at least as long as the
    // tail that will be cut.
    if (!live || text::characterCount(*live) < n) {
        appLog("INFO", "ambient_replace: catalyst ax_untouched + field_unreadable app=" + bundle +
                           " — leaving pristine trace=" + traceOrDash(trace));
        return finish(false);
    }
    // When asked, and only for a non-empty source, the live value must still end with the source
    // text, compared in identity form, before the field is rebuilt from it.
    if (checkIdentity && !source.empty() && !text::hasSuffix(identityForm(*live), identityForm(source))) {
        appLog("INFO", "accept_abort: reason=untouched_reassembly_identity_mismatch scope=" + scope + " app=" + bundle +
                           " live_len=" + std::to_string(text::characterCount(*live)) +
                           " source_len=" + std::to_string(text::characterCount(source)) +
                           " trace=" + traceOrDash(trace));
        return finish(false);
    }
    // Example: live "hello wrld", tracked 4, replacement "world" gives "hello " + "world" = "hello
    // world".
    const std::string expected = text::dropLast(*live, n) + replacement;
    const std::string expectedLen = std::to_string(text::characterCount(expected));
    appLog("INFO", "ambient_replace: catalyst mechanism=clipboard_atomic app=" + bundle +
                       " — ax_write_unverified, non-destructive ⌘A+⌘V, expected_len=" + expectedLen +
                       " — no backspaces");
    // The logged length is that of the full expected text, since the paste covers the whole field.
    if (trace)
        appLog("INFO", "accept_diag: phase=insert_site trace=" + *trace + " scope=" + scope +
                           " insert_path=clipboard_atomic app=" + bundle + " backspaces=0 replacement_len=" +
                           expectedLen);
    // The completion is moved here; finish still holds a reference to it but is not called after
    // this point.
    ambientClipboardReplace(expected, targetApplication, bundle, trace, std::move(completion));
    // The lambda captures copies of bundle, trace and expected because the parameters are
    // references that need not live until the delayed check runs.
    fnd::mainLoop().asyncAfter(kVerifyClipboardAtomicAfter,
                               [bundle, trace, identity = identityForm(expected), expected] {
                                   verifyClipboardAtomic(bundle, trace, identity, expected);
                               });
}

}  // namespace quor::accessibility
