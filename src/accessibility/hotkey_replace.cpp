/*
 * Replaces a selection with new text, first through an accessibility write of the selected text
 * and, when that cannot be confirmed, through the pasteboard and a synthetic Command-V.
 * `replaceSelection` picks the path; `replaceSelectedText` saves the pasteboard, activates the
 * target and schedules `pasteReplacement`, which posts the paste and schedules the restore of the
 * saved items. A `PendingAXWrite` carries the field's earlier value along the chain, so that a
 * write that lands late is not pasted a second time. Every path ends by calling the completion
 * once with whether the text went in.
 */
#include "accessibility/hotkey_replace.hpp"

#include "accessibility/target_application.hpp"
#include "accessibility/value_write.hpp"
#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/text.hpp"

namespace quor::accessibility {

namespace ax = platform::ax;
namespace fnd = platform::foundation;
namespace text = platform::foundation::text;
using core::appLog;
using core::boolWord;

namespace {

// The target's time to come to the front before Command-V is posted to it.
constexpr auto kPasteAfterActivation = std::chrono::milliseconds(150);
// The host's time to read the pasteboard after Command-V before the user's
// items go back.
constexpr auto kRestoreAfterPaste = std::chrono::milliseconds(100);

// An empty completion is skipped, so callers may pass the default `{}`.
void finish(const ReplaceCompletion& completion, bool wentIn) {
    if (completion) completion(wentIn);
}

// Whether a write that answered late (or with an error) has landed: the field
// changed since and shows the text.
bool landed(const PendingAXWrite& pending, const std::string& written) {
    // Needs both a readable value that differs from the one before the write and the written text
    // somewhere in it; an unchanged field counts as not landed even if it already held the text.
    const auto now = axStringAttribute(pending.element, ax::kAXValueAttribute);
    return now && *now != pending.valueBefore && text::contains(*now, written);
}

}  // namespace

bool replaceSelection(AccessibilityManager& manager, const UIElement& element, const std::string& replacement,
                      const RunningApplicationRef& targetApplication, ReplaceCompletion completion) {
    // Apps on the fast-path list never get an accessibility write, so no pending write is passed
    // and nothing checks for a late landing.
    const auto application = targetOrFrontmost(targetApplication);
    const std::string bundle = bundleLabelOf(application);
    if (AccessibilityManager::clipboardFastPathBundles().contains(bundle)) {
        appLog("INFO", "replace: clipboard_fastpath app=" + bundle);
        return replaceSelectedText(replacement, application, bundle, std::nullopt, std::move(completion));
    }
    // Read before the write so a later read can tell whether the field changed; when this read
    // fails there is no `PendingAXWrite` and the late-landing checks are skipped.
    const auto before = axStringAttribute(element, ax::kAXValueAttribute);
    const ax::Error err = ax::setAttributeValue(element, ax::kAXSelectedTextAttribute, ax::Value(replacement));
    std::optional<PendingAXWrite> pending;
    if (before) pending = PendingAXWrite{element, *before};
    if (err != ax::Error::success) {
        manager.log.write(fnd::LogType::Error, "AXUIElementSetAttributeValue failed: " + std::to_string(ax::code(err)));
        // Some hosts apply the write and answer with an error all the same;
        // pasting then would put the text in twice.
        if (pending && landed(*pending, replacement)) {
            appLog("INFO", "replace: ax_applied_despite_error app=" + bundle + " code=" + std::to_string(ax::code(err)));
            finish(completion, true);
            return true;
        }
        appLog("INFO", "replace: ax_failed app=" + bundle + " code=" + std::to_string(ax::code(err)) +
                           "; falling back to clipboard");
    } else {
        // A success code alone is not trusted; the field is read back, and a write that does not
        // show falls back to the paste.
        if (verifyAXWrite(element, replacement)) {
            appLog("INFO", "replace: ax_verified app=" + bundle);
            finish(completion, true);
            return true;
        }
        appLog("INFO", "replace: ax_silent_failure app=" + bundle + "; falling back to clipboard");
    }
    // Both failure branches reach this, carrying the earlier value so the paste step can still see
    // a late landing.
    return replaceSelectedText(replacement, application, bundle, std::move(pending), std::move(completion));
}

bool replaceSelectedText(const std::string& replacement, const RunningApplicationRef& application,
                         const std::string& bundle, std::optional<PendingAXWrite> pending,
                         ReplaceCompletion completion) {
    // Saved before anything touches the pasteboard, so the user's items can go back after the
    // paste or on a failure.
    auto snapshot = snapshotPasteboard();
    const bool activated = activateIgnoringOtherApps(application);
    appLog("INFO", "replaceSelectedText: targeting " + bundle + "; activate=" + boolWord(activated));
    // Everything but the snapshot is copied into the closure, since the caller's references are
    // gone 150 ms later; the snapshot is moved in.
    fnd::mainLoop().asyncAfter(kPasteAfterActivation, [=, snapshot = std::move(snapshot)] {
        pasteReplacement(replacement, application, bundle, snapshot, pending, completion);
    });
    return true;
}

void pasteReplacement(const std::string& replacement, const RunningApplicationRef& application,
                      const std::string& bundle, const PasteboardSnapshot& snapshot,
                      const std::optional<PendingAXWrite>& pending, const ReplaceCompletion& completion) {
    // Checked again here, after the activation delay, because a write that answered with an error
    // or silently may have shown by now.
    if (pending && landed(*pending, replacement)) {
        appLog("INFO", "replaceSelectedText: ax write landed late in " + bundle + "; not pasting");
        finish(completion, true);
        return;
    }
    // Command-V goes to whichever application is in front: when the target
    // did not come (or stay) there, the text would land somewhere else.
    if (!isFrontmost(application)) {
        appLog("ERROR", "replaceSelectedText: " + bundle + " is not frontmost; not pasting");
        finish(completion, false);
        return;
    }
    auto& pb = pasteboard::Pasteboard::general();
    pb.clearContents();
    // On a failed write the snapshot goes back at once, since the pasteboard was already cleared.
    if (!pb.setStringForType(replacement, pasteboard::kPasteboardTypeString)) {
        appLog("ERROR", "replaceSelectedText: failed to write replacement to NSPasteboard for " + bundle);
        restorePasteboard(snapshot);
        finish(completion, false);
        return;
    }
    // The count right after the program's own write; the delayed restore compares against it so a
    // copy the user makes in the meantime is not overwritten.
    const std::int64_t ownCount = pb.changeCount();
    // An untagged source, unlike the tagged ones the other replace chains use.
    const auto source = makeEventSource(false);
    if (!source || !postKeyChord(source, vkey::v, events::kEventFlagMaskCommand)) {
        appLog("ERROR", "replaceSelectedText: failed to synthesize ⌘V for " + bundle + "; restoring clipboard");
        restorePasteboard(snapshot);
        finish(completion, false);
        return;
    }
    appLog("INFO", "replaceSelectedText: dispatched ⌘V to " + bundle);
    fnd::mainLoop().asyncAfter(kRestoreAfterPaste, [snapshot, ownCount, bundle] {
        if (!restorePasteboardIfUnchanged(snapshot, ownCount))
            appLog("INFO", "replaceSelectedText: clipboard_restore=skipped reason=pasteboard_changed_externally app=" +
                               bundle);
    });
    // Reported as in once Command-V is posted; the field is not read back and the restore runs
    // afterwards on its own.
    finish(completion, true);
}

}  // namespace quor::accessibility
