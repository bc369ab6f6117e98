/*
 * Replaces the tail of a focused field with accepted text. ambientSurgicalReplace first checks
 * that the live field still ends with the source, hands Catalyst chat applications to their own
 * path, and for scope "full" tries one accessibility write of the whole value. Otherwise it builds
 * every Delete key before posting any, records the text they will remove, posts them, and
 * schedules surgicalInsert on the main loop after preGapMs. surgicalInsert inserts by the
 * mechanism and tap chosen for the application, and types the deleted text back when the insert
 * fails. The AppleScript runner is shared state behind a mutex, and appleScriptPaste keeps the
 * manager's isPerformingAppleScriptPaste set until its pasteboard restore ends.
 */
#include "accessibility/surgical_replace.hpp"

#include "accessibility/catalyst_replace.hpp"
#include "accessibility/pasteboard_primitives.hpp"
#include "accessibility/replace_text.hpp"
#include "accessibility/value_write.hpp"
#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "engines/replace_path.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/text.hpp"

#include <mutex>

namespace quor::accessibility {

namespace ax = platform::ax;
namespace fnd = platform::foundation;
namespace text = platform::foundation::text;
using core::appLog;
using core::boolWord;
using core::traceOrDash;

// Run through the runner installed by setAppleScriptRunner; the script carries no text itself, and
// the pasted string is whatever appleScriptPaste has just put on the pasteboard.
const char* const kAppleScriptPasteSource =
    "    tell application \"System Events\"\n        keystroke \"v\" using command down\n    end tell";

namespace {

// Guards gRunner only; appleScriptPaste copies the runner out under the lock, so the script runs
// without holding it.
std::mutex gRunnerMutex;
AppleScriptRunner gRunner;

// Lengths in log lines are counted by text::characterCount, not in bytes.
std::string lenOf(const std::string& s) { return std::to_string(text::characterCount(s)); }

// Types the text that the Delete keys removed back at the caret, after an
// insert that did not happen: the field ends as it began.
void retypeDeleted(const events::EventSourceRef& source, const std::string& app, const std::string& deleted) {
    // With nothing deleted there is nothing to give back.
    if (deleted.empty()) return;
    std::size_t failed = 0;
    // The text is cut into pieces of at most 256 UTF-16 units; if any piece cannot be built, none
    // is posted, and `failed` names that piece in the log.
    auto pairs = makeTypedChunks(source, chunkByUTF16Length(deleted, 256), &failed);
    if (!pairs) {
        appLog("ERROR", "ambient_replace: surgical_restore_event_failed for " + app + " chunk=" + std::to_string(failed));
        return;
    }
    // Posted with no delay between pieces, at postKeyPairs' default tap rather than the
    // per-application tap.
    postKeyPairs(*pairs, 0);
    appLog("INFO", "ambient_replace: surgical_insert_failed for " + app + "; retyped_deleted_len=" + lenOf(deleted));
}

// Carries everything the delayed insert needs by value, so the main-loop callback does not depend
// on ambientSurgicalReplace's locals; manager is read only by the AppleScript path.
struct InsertStep {
    SurgicalReplaceRequest request;
    InsertMechanism mechanism = InsertMechanism::keystrokeUnicode;
    events::EventTapLocation tap = events::EventTapLocation::hid;
    events::EventSourceRef source;
    std::string deleted;  // the text the Delete keys removed
    AccessibilityManager* manager = nullptr;
    ReplaceCompletion completion;
};

// Each branch sets ok; on false the deleted tail is retyped before the completion is called once
// with ok. The AppleScript and accessibility branches ignore source and tap.
void surgicalInsert(const InsertStep& step) {
    const auto& r = step.request;
    const std::string n = std::to_string(r.tracked);
    const std::string tapName = insertTapName(step.tap);
    if (r.trace)
        appLog("INFO", "accept_diag: phase=insert_site trace=" + *r.trace + " scope=" + r.scope +
                           " insert_path=" + insertMechanismName(step.mechanism) + " insert_tap=" + tapName +
                           " app=" + r.app + " backspaces=" + n + " replacement_len=" + lenOf(r.replacement) +
                           " chunk_count=" +
                           std::to_string(r.chunks.size()) + " replacement_head='" + text::prefix(r.replacement, 40) +
                           "' replacement_tail='" + text::suffix(r.replacement, 20) + "'");
    bool ok = true;
    switch (step.mechanism) {
    case InsertMechanism::applescriptPaste:
        ok = appleScriptPaste(r.replacement, r.app, r.scope, r.trace, *step.manager);
        appLog("INFO", "ambient_replace: surgical_dispatched_backspace+applescript_paste to " + r.app + " backspaces=" +
                           n + " insert_path=applescript_paste applescript_ok=" + boolWord(ok));
        break;
    case InsertMechanism::axValueSet:
        ok = axValueSetInsert(r.replacement, r.app, r.scope, r.trace);
        appLog("INFO", "ambient_replace: surgical_dispatched_backspace+ax_value_set to " + r.app + " backspaces=" + n +
                           " insert_path=ax_value_set ax_write_ok=" + boolWord(ok));
        break;
    case InsertMechanism::keystrokeKeycoded: {
        const auto counts = typeKeystrokes(r.replacement, step.source, r.app, r.chunkDelayMicros, step.tap);
        // Success here means the keys were posted; keycoded and Unicode-fallback counts are only
        // logged.
        ok = counts.posted;
        appLog("INFO", "ambient_replace: surgical_dispatched_backspace+keystroke to " + r.app + " backspaces=" + n +
                           " insert_path=keystroke_keycoded insert_tap=" + tapName + " keycoded_chars=" +
                           std::to_string(counts.keycoded) + " fallback_unicode_chars=" + std::to_string(counts.fallback));
        break;
    }
    case InsertMechanism::keystrokeUnicode: {
        std::size_t failed = 0;
        // All chunks are built before any is posted.
        auto pairs = makeTypedChunks(step.source, r.chunks, &failed);
        if (!pairs) {
            // Nothing of the replacement is posted: half a replacement in the
            // user's text is worse than none.
            appLog("ERROR", "ambient_replace: surgical_insert_event_failed for " + r.app + " chunk=" + std::to_string(failed));
            ok = false;
        } else {
            postKeyPairs(*pairs, r.chunkDelayMicros, step.tap);
            appLog("INFO", "ambient_replace: surgical_dispatched_backspace+keystroke to " + r.app + " backspaces=" + n +
                               " chunks=" + std::to_string(r.chunks.size()) + " insert_tap=" + tapName);
        }
        break;
    }
    }
    // The Delete keys have already removed the tail, so retyping it at the caret brings the field
    // back to its text before the replace.
    if (!ok) retypeDeleted(step.source, r.app, step.deleted);
    if (r.trace) scheduleFieldAfterLogs(*r.trace);
    if (step.completion) step.completion(ok);
}

}  // namespace

// An empty runner makes every later AppleScript paste fail with script_not_created.
void setAppleScriptRunner(AppleScriptRunner runner) {
    std::lock_guard lock(gRunnerMutex);
    gRunner = std::move(runner);
}

const char* insertMechanismName(InsertMechanism mechanism) {
    switch (mechanism) {
    case InsertMechanism::applescriptPaste: return "applescript_paste";
    case InsertMechanism::axValueSet: return "ax_value_set";
    case InsertMechanism::keystrokeKeycoded: return "keystroke_keycoded";
    case InsertMechanism::keystrokeUnicode: return "keystroke_unicode";
    }
    // Reached only for a value outside the four named mechanisms.
    return "keystroke_unicode";
}

// The first matching set wins: a bundle in both the paste and the value-set lists pastes. An
// unlisted bundle types Unicode keystrokes.
InsertMechanism insertMechanismFor(const std::string& app) {
    if (engines::applescriptPasteBundles().contains(app)) return InsertMechanism::applescriptPaste;
    if (engines::axValueSetBundles().contains(app)) return InsertMechanism::axValueSet;
    if (engines::keycodedKeystrokeBundles().contains(app)) return InsertMechanism::keystrokeKeycoded;
    return InsertMechanism::keystrokeUnicode;
}

events::EventTapLocation insertTapFor(const std::string& app) {
    // Only listed bundles get the annotated session tap; all others post at the HID tap.
    return engines::annotatedSessionTapBundles().contains(app) ? events::EventTapLocation::annotatedSession
                                                               : events::EventTapLocation::hid;
}

const char* insertTapName(events::EventTapLocation tap) {
    return tap == events::EventTapLocation::annotatedSession ? "annotatedSession" : "hid";
}

// Example: value "Hello wrld", count 4, replacement "world" gives "Hello " + "world". The whole
// value is selected, then the selected text is replaced with the new value, so the field changes
// in one write.
AtomicTailResult axAtomicTailReplace(const std::string& replacement, std::int64_t count) {
    AtomicTailResult result;
    const auto focus = axElementAttribute(ax::createSystemWide(), ax::kAXFocusedUIElementAttribute);
    // With no focused element the result stays notApplicable with no element, and the caller goes
    // on to Delete keys.
    if (!focus) return result;
    const UIElement element = *focus;
    result.element = element;
    if (isSecureTextField(element)) return result;
    const auto value = axTextAttribute(element, ax::kAXValueAttribute);
    // A negative count is clamped to 0, which appends the replacement to the whole value.
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(count, 0));
    // A missing value, or one with fewer characters than count, is notApplicable with rangeWritten
    // false.
    if (!value || text::characterCount(*value) < n) return result;
    const std::string newValue = text::dropLast(*value, n) + replacement;
    // Accessibility ranges count UTF-16 units, so the selection covers the value's UTF-16 length,
    // not its character count.
    result.valueUTF16 = text::utf16Length(*value);
    if (ax::setAttributeValue(element, ax::kAXSelectedTextRangeAttribute,
                              ax::Value(ax::TextRange(0, static_cast<std::int64_t>(result.valueUTF16)))) !=
        ax::Error::success)
        return result;
    result.rangeWritten = true;
    // Collapses the selection to a caret at the end of the new value, again in UTF-16 units.
    const auto caretAtEnd = [&] {
        ax::setAttributeValue(element, ax::kAXSelectedTextRangeAttribute,
                              ax::Value(ax::TextRange(static_cast<std::int64_t>(text::utf16Length(newValue)), 0)));
    };
    const ax::Error writeErr = ax::setAttributeValue(element, ax::kAXSelectedTextAttribute, ax::Value(newValue));
    if (writeErr == ax::Error::success && verifyFieldValue(element, newValue)) {
        caretAtEnd();
        result.outcome = AtomicTailOutcome::applied;
        return result;
    }
    // Refused or not shown: what the field holds now decides. A host may
    // apply a write and still answer with an error. A field that still holds
    // its old value took nothing, even when it took the selection of the
    // whole value: a host that honours ranges and ignores text writes gets
    // the tail replaced another way (the caller puts the caret back first).
    const auto after = axTextAttribute(element, ax::kAXValueAttribute);
    // Unchanged value: notApplicable with rangeWritten true, so the caller must collapse the
    // selection before deleting.
    if (after && *after == *value) return result;
    // Only an error answer gets this second look; a reported success whose value failed
    // verification and differs from the old one ends uncertain.
    if (writeErr != ax::Error::success && after && text::canonicallyEqual(*after, newValue)) {
        caretAtEnd();
        result.outcome = AtomicTailOutcome::applied;
        return result;
    }
    // The field holds neither its old value nor the expected one, so its state is unknown to the
    // caller.
    result.outcome = AtomicTailOutcome::uncertain;
    return result;
}

void ambientSurgicalReplace(AccessibilityManager& manager, const SurgicalReplaceRequest& r,
                            ReplaceCompletion completion) {
    // Captures completion by reference; only the Catalyst branch moves it out, and that branch
    // returns without calling finish.
    auto finish = [&completion](bool wentIn) {
        if (completion) completion(wentIn);
    };
    const std::string trace = traceOrDash(r.trace);
    // Skipped when identity checking is off or the source is empty; any failure here returns
    // before a single key is posted.
    if (r.verifyIdentity && !r.source.empty()) {
        const auto live = manager.focusedValueRetrying(4, 35);
        if (!live) {
            appLog("INFO", "accept_abort: reason=field_unreadable scope=" + r.scope + " app=" + r.app + " trace=" + trace);
            return finish(false);
        }
        // Both sides are compared in identityForm. Example: live "Dear Sam, thx" with source "thx"
        // passes, but a source the user has since edited does not.
        if (!text::hasSuffix(identityForm(*live), identityForm(r.source))) {
            appLog("INFO", "accept_abort: reason=identity_mismatch scope=" + r.scope + " app=" + r.app +
                               " live_len=" + lenOf(*live) + " source_len=" + lenOf(r.source) + " trace=" + trace);
            return finish(false);
        }
    }
    // Checked before the atomic attempt, so Catalyst chat applications never take the whole-value
    // write.
    if (engines::catalystChatBundles().contains(r.app)) {
        ambientCatalystReplace(manager, r.tracked, r.replacement, r.source, r.verifyIdentity, r.app, r.targetApp,
                               r.scope, r.trace, std::move(completion));
        return;
    }
    // Scope "clause" goes straight to the Delete keys.
    if (r.scope == "full") {
        const auto atomic = axAtomicTailReplace(r.replacement, r.tracked);
        if (atomic.outcome == AtomicTailOutcome::applied) {
            appLog("INFO", "ambient_replace: surgical mechanism=ax_atomic_tail app=" + r.app + " tracked=" +
                               std::to_string(r.tracked) + " replacement_len=" + lenOf(r.replacement) +
                               " — no backspaces");
            if (r.trace) {
                appLog("INFO", "accept_diag: phase=insert_site trace=" + *r.trace + " scope=" + r.scope +
                                   " insert_path=ax_atomic_tail app=" + r.app + " backspaces=0 replacement_len=" +
                                   lenOf(r.replacement));
                scheduleFieldAfterLogs(*r.trace);
            }
            return finish(true);
        }
        // No Delete keys and no retype: the field is left as the failed write left it.
        if (atomic.outcome == AtomicTailOutcome::uncertain) {
            appLog("INFO", "ambient_replace: surgical ax_atomic_tail=uncertain app=" + r.app +
                               " — leaving field, NOT backspacing");
            return finish(false);
        }
        if (atomic.rangeWritten && atomic.element) {
            // The attempt selected the whole value: a Delete key now would
            // take everything before the tail with it. Caret to the end first.
            const auto end = static_cast<std::int64_t>(atomic.valueUTF16);
            ax::setAttributeValue(*atomic.element, ax::kAXSelectedTextRangeAttribute, ax::Value(ax::TextRange(end, 0)));
            // A range that cannot be read counts as not collapsed and stops the replace.
            const auto range = axSelectedTextRange(*atomic.element);
            const bool collapsed = range && range->length == 0;
            if (!collapsed) {
                appLog("INFO", "ambient_replace: surgical caret_reset_failed app=" + r.app +
                                   " — whole value may be selected, NOT backspacing");
                return finish(false);
            }
        }
    }
    // Made with true, where the selection read's copy uses false.
    auto source = makeEventSource(true);
    if (!source) {
        appLog("ERROR", "ambient_replace: surgical_no_event_source for " + r.app);
        return finish(false);
    }
    std::vector<KeyPair> deletes;
    // Every Delete pair is built before any is posted, so a failure leaves the field untouched. A
    // tracked count of 0 or less builds none.
    for (std::int64_t i = 0; i < r.tracked; ++i) {
        auto pair = makeKeyPair(source, vkey::deleteKey, 0);
        if (!pair) {
            appLog("ERROR", "ambient_replace: surgical_backspace_event_failed for " + r.app + " idx=" +
                                std::to_string(i) + "; nothing posted");
            return finish(false);
        }
        deletes.push_back(std::move(*pair));
    }
    InsertStep step;
    step.request = r;
    // What the Delete keys take, to give it back should the insert fail.
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(r.tracked, 0));
    const auto live = manager.focusedValue();
    // Taken before the Delete keys are posted. Example: tracked 3 with a live value "abc def"
    // records "def"; without a readable value, the last 3 characters of the source are used.
    step.deleted = live ? text::suffix(*live, n) : text::suffix(r.source, n);
    postKeyPairs(deletes, 0);
    // Mechanism and tap are chosen after the Delete keys are posted; they apply only to the
    // insert.
    step.mechanism = insertMechanismFor(r.app);
    step.tap = insertTapFor(r.app);
    step.source = source;
    step.manager = &manager;
    step.completion = std::move(completion);
    // Returns before the insert happens; the completion is called later from surgicalInsert, after
    // the clamped gap.
    fnd::mainLoop().asyncAfter(clampedMilliseconds(r.preGapMs), [step = std::move(step)] { surgicalInsert(step); });
}

bool appleScriptPaste(const std::string& pasteText, const std::string& app, const std::string& scope,
                      const std::optional<std::string>& trace, AccessibilityManager& manager) {
    auto& pb = pasteboard::Pasteboard::general();
    // Each item is read as a type-to-data dictionary and rebuilt as a fresh item, so the user's
    // contents can be written back after clearContents.
    std::vector<std::map<std::string, pasteboard::Data>> saved;
    for (const auto& item : pb.pasteboardItems()) {
        if (auto dictionary = pasteboardItemDictionary(item)) saved.push_back(std::move(*dictionary));
    }
    PasteboardSnapshot restoreItems;
    for (const auto& dictionary : saved) {
        pasteboard::PasteboardItem item;
        for (const auto& [type, data] : dictionary) item.setDataForType(data, type);
        restoreItems.push_back(std::move(item));
    }
    pb.clearContents();
    const bool clipboardSet = pb.setStringForType(pasteText, pasteboard::kPasteboardTypeString);
    // Read after this process's own write, so the restore watch can compare it with later change
    // counts.
    const std::int64_t changeCount = pb.changeCount();
    const std::string setWord = boolWord(clipboardSet);
    // Set before the script runs and cleared on every exit: immediately on failure, or by the
    // restore callback on success.
    manager.isPerformingAppleScriptPaste = true;
    std::optional<std::string> failure;
    if (!clipboardSet) {
        // Pasting now would paste nothing (or whatever is left).
        failure = "pasteboard_write_failed";
    } else {
        AppleScriptRunner runner;
        {
            std::lock_guard lock(gRunnerMutex);
            runner = gRunner;
        }
        // No runner gives a default AppleScriptRun whose created is false, so the paste fails as
        // script_not_created.
        const AppleScriptRun run = runner ? runner(kAppleScriptPasteSource) : AppleScriptRun{};
        if (!run.created) {
            failure = "script_not_created";
        } else if (run.error) {
            // The error message is used when the dictionary carries one; otherwise every key and
            // value is written out.
            const auto found = run.error->find("NSAppleScriptErrorMessage");
            std::string message;
            if (found != run.error->end()) {
                message = found->second;
            } else {
                message = "{";
                for (const auto& [key, value] : *run.error) message += key + " = " + value + "; ";
                message += "}";
            }
            // Spaces become underscores so the failure stays one token in the log line.
            failure = text::replacingOccurrences(message, " ", "_");
        }
    }
    if (failure) {
        appLog("INFO", "ambient_replace: insert_path=applescript_paste applescript_result=failed:" + *failure +
                           " app=" + app + " scope=" + scope + " clipboard_set=" + setWord);
        // On failure the saved items go back at once, because no paste will follow.
        restorePasteboard(restoreItems);
        manager.isPerformingAppleScriptPaste = false;
        appLog("INFO", "ambient_replace: insert_path=applescript_paste clipboard_restore=done verify=paste_failed app=" +
                           app + " restored_items=" + std::to_string(restoreItems.size()));
        return false;
    }
    appLog("INFO", "ambient_replace: insert_path=applescript_paste applescript_result=success app=" + app +
                       " scope=" + scope + " text_len=" + lenOf(pasteText) + " clipboard_set=" + setWord);
    if (trace)
        appLog("INFO", "accept_diag: phase=applescript_paste trace=" + *trace + " result=success app=" + app +
                           " text_head='" + text::prefix(pasteText, 40) + "'");
    AccessibilityManager* m = &manager;
    // The restore waits on the watch rather than running now, because the scripted Command-V may
    // not yet have read the pasteboard. The callback holds a raw manager pointer, so the manager
    // has to outlive the restore.
    restoreClipboardAfterPaste(restoreItems, pasteText, changeCount, app,
                               "ambient_replace: insert_path=applescript_paste",
                               [m] { m->isPerformingAppleScriptPaste = false; });
    return true;
}

}  // namespace quor::accessibility
