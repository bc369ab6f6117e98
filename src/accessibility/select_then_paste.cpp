#include "accessibility/select_then_paste.hpp"

#include "accessibility/pasteboard_primitives.hpp"
#include "accessibility/replace_text.hpp"
#include "accessibility/target_application.hpp"
#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <memory>

namespace quor::accessibility {

namespace ax = platform::ax;
namespace fnd = platform::foundation;
namespace text = platform::foundation::text;
using core::appLog;
using core::boolWord;

namespace {

const std::string kPrefix = "ambient_replace: replace_path=selectThenPaste";

// The steps of select-then-paste wait for the host to act on each key.
// Settling after activation, in milliseconds (a setting can change the
// second): an application brought to the front, one already there.
constexpr std::int64_t kActivateSettleMs = 150;
constexpr std::int64_t kFrontmostSettleDefaultMs = 30;
// Command-A to Command-C: the selection is in place.
constexpr auto kCopyAfterSelectAll = std::chrono::milliseconds(40);
// A second Command-A (after a failed check) to Command-C: slower, since the
// host was already slow once.
constexpr auto kCopyAfterReselect = std::chrono::milliseconds(120);
// Command-C to the check of the copy: the pasteboard holds it.
constexpr auto kVerifyAfterCopy = std::chrono::milliseconds(100);
// A failed check to the next Command-A: the Right Arrow has collapsed the selection.
constexpr auto kReselectAfterFailedVerify = std::chrono::milliseconds(90);
// The clipboard path: activation to Command-A, Command-A to Command-V, and
// Command-V to giving the user's items back.
constexpr auto kClipboardSelectAllAfterActivation = std::chrono::milliseconds(150);
constexpr auto kClipboardPasteAfterSelectAll = std::chrono::milliseconds(20);
constexpr auto kClipboardRestoreAfterPaste = std::chrono::milliseconds(120);

// What the steps of one select-then-paste carry from one to the next.
struct SelectPaste {
    AccessibilityManager* manager = nullptr;
    std::string bundle;
    std::string scope;
    std::optional<std::string> trace;
    std::int64_t tracked = 0;
    std::string replacement;
    std::string fieldValue;
    std::string expectedTail;
    std::size_t fieldUTF16 = 0;
    std::size_t tailUTF16 = 0;
    std::size_t loc = 0;
    int maxAttempts = 2;
    events::EventSourceRef source;
    PasteboardSnapshot snapshot;
    // The pasteboard's change count when the last failed attempt looked at it.
    std::int64_t lastSeenCount = 0;
    ReplaceCompletion completion;

    void finish(bool pasted) const {
        if (completion) completion(pasted);
    }
};
using State = std::shared_ptr<SelectPaste>;

void copyForVerify(const State& s, int attempt);
void verifySelectionAndPaste(const State& s, int attempt, std::int64_t countBeforeCopy);
void reselectForPaste(const State& s, int failedAttempt);

void logSelectMethod(const State& s, int attempt) {
    appLog("INFO", kPrefix + " select_method=select_all_cmdA attempt=" + std::to_string(attempt) +
                       " field_utf16=" + std::to_string(s->fieldUTF16) + " tail_utf16=" + std::to_string(s->tailUTF16) +
                       " loc=" + std::to_string(s->loc) + " tracked_graphemes=" + std::to_string(s->tracked) +
                       " app=" + s->bundle + " scope=" + s->scope);
}

void selectAllForPaste(const State& s) {
    const auto element = s->manager->focusedElement();
    if (!element) {
        appLog("INFO", kPrefix + " select_result=failed:no_focus app=" + s->bundle);
        return s->finish(false);
    }
    if (isSecureTextField(*element)) {
        appLog("INFO", kPrefix + " select_result=failed:secure_field app=" + s->bundle);
        return s->finish(false);
    }
    const auto valueText = axTextAttribute(*element, ax::kAXValueAttribute);
    if (!valueText) {
        appLog("INFO", kPrefix + " select_result=failed:value_unreadable app=" + s->bundle);
        return s->finish(false);
    }
    s->fieldValue = *valueText;
    s->expectedTail = text::suffix(s->fieldValue, static_cast<std::size_t>(s->tracked));
    s->fieldUTF16 = text::utf16Length(s->fieldValue);
    s->tailUTF16 = text::utf16Length(s->expectedTail);
    s->loc = s->fieldUTF16 - s->tailUTF16;
    s->source = makeEventSource(true);
    if (!s->source) {
        appLog("ERROR", kPrefix + " no_event_source app=" + s->bundle);
        return s->finish(false);
    }
    s->snapshot = snapshotPasteboard();
    // Without the select-all, the copy and the paste would work on whatever
    // was selected, and the whole text would be pasted over a part of it.
    if (!postKeyChord(s->source, vkey::a, events::kEventFlagMaskCommand)) {
        appLog("ERROR", kPrefix + " cmdA_synthesize_failed attempt=1 app=" + s->bundle + "; nothing pasted");
        return s->finish(false);
    }
    logSelectMethod(s, 1);
    fnd::mainLoop().asyncAfter(kCopyAfterSelectAll, [s] { copyForVerify(s, 1); });
}

void copyForVerify(const State& s, int attempt) {
    const std::int64_t before = pasteboard::Pasteboard::general().changeCount();
    postKeyChord(s->source, vkey::c, events::kEventFlagMaskCommand);
    fnd::mainLoop().asyncAfter(kVerifyAfterCopy, [s, attempt, before] { verifySelectionAndPaste(s, attempt, before); });
}

std::string dropTrailingLineFeeds(std::string copied) {
    for (;;) {
        const auto chars = text::characters(copied);
        if (chars.empty() || (chars.back() != "\n" && chars.back() != "\r")) return copied;
        copied = text::dropLast(copied, 1);
    }
}

void verifySelectionAndPaste(const State& s, int attempt, std::int64_t countBeforeCopy) {
    auto& pb = pasteboard::Pasteboard::general();
    const std::int64_t now = pb.changeCount();
    const bool changed = now != countBeforeCopy;
    std::string copied = changed ? pb.stringForType(pasteboard::kPasteboardTypeString).value_or("") : "";
    copied = dropTrailingLineFeeds(std::move(copied));
    const auto n = static_cast<std::size_t>(s->tracked);
    const std::string copiedTail = text::suffix(copied, n);
    const bool tailMatches = text::canonicallyEqual(text::normalizingLineBreaks(copiedTail),
                                                    text::normalizingLineBreaks(s->expectedTail));
    const std::size_t copiedLen = text::characterCount(copied);
    const std::size_t fieldLen = text::characterCount(s->fieldValue);
    const bool ok = changed && !copied.empty() && copiedLen >= n && copiedLen <= fieldLen + 2;
    appLog("INFO", kPrefix + " select_verify=" + (ok ? "ok" : "failed") + " attempt=" + std::to_string(attempt) +
                       " verify_method=copy_sane copied_len=" + std::to_string(copiedLen) + " field_len=" +
                       std::to_string(fieldLen) + " tracked_graphemes=" + std::to_string(s->tracked) +
                       " expected_tail_len=" + std::to_string(text::characterCount(s->expectedTail)) +
                       " tail_matches=" + boolWord(tailMatches) + " clipboard_changed=" +
                       boolWord(changed) + " copied_tail='" + text::suffix(copiedTail, 40) +
                       "' app=" + s->bundle);
    if (!ok) {
        postKeyChord(s->source, vkey::rightArrow, 0);
        if (attempt < s->maxAttempts) {
            appLog("INFO", kPrefix + " select_retry attempt=" + std::to_string(attempt) +
                               " next=" + std::to_string(attempt + 1) + " app=" + s->bundle);
            s->lastSeenCount = now;
            fnd::mainLoop().asyncAfter(kReselectAfterFailedVerify, [s, attempt] { reselectForPaste(s, attempt); });
            return;
        }
        restorePasteboard(s->snapshot);
        appLog("INFO", kPrefix + " bail=selection_not_verified attempts=" + std::to_string(attempt) + " app=" +
                           s->bundle + "; collapsed selection, clipboard+field pristine");
        return s->finish(false);
    }
    const std::string prefix = text::dropLast(copied, n);
    const std::string newText = prefix + s->replacement;
    pb.clearContents();
    if (!pb.setStringForType(newText, pasteboard::kPasteboardTypeString)) {
        appLog("ERROR", kPrefix + " pasteboard_write_failed app=" + s->bundle + "; restoring clipboard");
        restorePasteboard(s->snapshot);
        return s->finish(false);
    }
    const std::int64_t ownCount = pb.changeCount();
    if (!postKeyChord(s->source, vkey::v, events::kEventFlagMaskCommand)) {
        appLog("ERROR", kPrefix + " cmdV_synthesize_failed app=" + s->bundle + "; restoring clipboard");
        restorePasteboard(s->snapshot);
        return s->finish(false);
    }
    appLog("INFO", kPrefix + " paste_mechanism=cgevent_cmdV dispatched=cmdV attempt=" + std::to_string(attempt) +
                       " app=" + s->bundle + " text_len=" + std::to_string(text::characterCount(newText)) +
                       " rewrite_len=" + std::to_string(text::characterCount(s->replacement)) +
                       " prefix_len=" + std::to_string(text::characterCount(prefix)) + " scope=" + s->scope);
    if (s->trace) {
        appLog("INFO", "accept_diag: phase=selectThenPaste trace=" + *s->trace + " app=" + s->bundle +
                           " select_range=" + std::to_string(s->loc) + "," + std::to_string(s->tailUTF16) +
                           " text_head='" + text::prefix(s->replacement, 40) + "'");
        scheduleFieldAfterLogs(*s->trace);
    }
    restoreClipboardAfterPaste(s->snapshot, newText, ownCount, s->bundle, kPrefix);
    s->finish(true);
}

void reselectForPaste(const State& s, int failedAttempt) {
    const int attempt = failedAttempt + 1;
    if (!postKeyChord(s->source, vkey::a, events::kEventFlagMaskCommand)) {
        appLog("ERROR", kPrefix + " cmdA_synthesize_failed attempt=" + std::to_string(attempt) + " app=" + s->bundle +
                            "; restoring clipboard, nothing pasted");
        restorePasteboardIfUnchanged(s->snapshot, s->lastSeenCount);
        return s->finish(false);
    }
    logSelectMethod(s, attempt);
    const Duration wait = attempt == 1 ? kCopyAfterSelectAll : kCopyAfterReselect;
    fnd::mainLoop().asyncAfter(wait, [s, attempt] { copyForVerify(s, attempt); });
}

// ---- The clipboard path.

struct ClipboardPaste {
    std::string expected;
    std::string bundle;
    std::optional<std::string> trace;
    PasteboardSnapshot snapshot;
    ReplaceCompletion completion;
    void finish(bool pasted) const {
        if (completion) completion(pasted);
    }
};
using ClipboardState = std::shared_ptr<ClipboardPaste>;

void clipboardPasteFull(const ClipboardState& c, const events::EventSourceRef& source) {
    auto& pb = pasteboard::Pasteboard::general();
    const std::string len = std::to_string(text::characterCount(c->expected));
    const std::string head = text::prefix(c->expected, 40);
    pb.clearContents();
    if (!pb.setStringForType(c->expected, pasteboard::kPasteboardTypeString)) {
        appLog("ERROR", "ambient_replace: pasteboard write failed for " + c->bundle + "; restoring clipboard");
        if (c->trace)
            appLog("INFO", "accept_diag: phase=paste_site trace=" + *c->trace +
                               " paste_path_taken=clipboard_fallback_full app=" + c->bundle +
                               " pasteboard_set_string_failed=true intended_replacement_len=" + len +
                               " intended_replacement_head='" + head + "'");
        restorePasteboard(c->snapshot);
        return c->finish(false);
    }
    const std::int64_t ownCount = pb.changeCount();
    if (c->trace) {
        const std::string back = pb.stringForType(pasteboard::kPasteboardTypeString).value_or("");
        appLog("INFO", "accept_diag: phase=paste_site trace=" + *c->trace +
                           " paste_path_taken=clipboard_fallback_full app=" + c->bundle +
                           " intended_replacement_len=" + len + " intended_replacement_head='" + head +
                           "' intended_replacement_tail='" + text::suffix(c->expected, 20) +
                           "' intended_is_empty=" + boolWord(c->expected.empty()) +
                           " pasteboard_string_at_paste_len=" + std::to_string(text::characterCount(back)) +
                           " pasteboard_string_at_paste_head='" + text::prefix(back, 40) +
                           "' pasteboard_string_at_paste_tail='" + text::suffix(back, 20) +
                           "' pasteboard_matches_intended=" + boolWord(back == c->expected));
    }
    if (!postKeyChord(source, vkey::v, events::kEventFlagMaskCommand)) {
        appLog("ERROR", "ambient_replace: ⌘V synthesize failed for " + c->bundle + "; restoring clipboard");
        restorePasteboard(c->snapshot);
        return c->finish(false);
    }
    appLog("INFO", "ambient_replace: dispatched ⌘A+⌘V to " + c->bundle);
    if (c->trace) scheduleFieldAfterLogs(*c->trace);
    fnd::mainLoop().asyncAfter(kClipboardRestoreAfterPaste, [c, ownCount] {
        if (!restorePasteboardIfUnchanged(c->snapshot, ownCount))
            appLog("INFO", "ambient_replace: clipboard_restore=skipped reason=pasteboard_changed_externally app=" +
                               c->bundle);
    });
    c->finish(true);
}

void clipboardSelectAll(const ClipboardState& c) {
    auto source = makeEventSource(false);
    if (!source) {
        appLog("ERROR", "ambient_replace: no event source for " + c->bundle);
        return c->finish(false);
    }
    // Pasting the whole field text without the select-all would put it in
    // next to the text it was meant to replace.
    if (!postKeyChord(source, vkey::a, events::kEventFlagMaskCommand)) {
        appLog("ERROR", "ambient_replace: ⌘A synthesize failed for " + c->bundle + "; nothing pasted");
        return c->finish(false);
    }
    fnd::mainLoop().asyncAfter(kClipboardPasteAfterSelectAll, [c, source] { clipboardPasteFull(c, source); });
}

}  // namespace

bool ambientSelectThenPaste(AccessibilityManager& manager, std::int64_t trackedGraphemes,
                            const std::string& replacement, const RunningApplicationRef& targetApplication,
                            const std::string& scope, const std::optional<std::string>& trace,
                            ReplaceCompletion completion) {
    const auto application = targetOrFrontmost(targetApplication);
    const std::string bundle = bundleLabelOf(application);
    if (trackedGraphemes < 1) {
        appLog("INFO", "ambient_replace: selectThenPaste_skip reason=zero_extent app=" + bundle);
        if (completion) completion(false);
        return false;
    }
    auto s = std::make_shared<SelectPaste>();
    s->manager = &manager;
    s->bundle = bundle;
    s->scope = scope;
    s->trace = trace;
    s->tracked = trackedGraphemes;
    s->replacement = trimTrailingNewlines(replacement);
    s->completion = std::move(completion);
    const bool wasFrontmost = application && application->isActive();
    const bool activated = activateIgnoringOtherApps(application);
    std::int64_t settleMs = kActivateSettleMs;
    if (wasFrontmost) {
        auto& defaults = fnd::UserDefaults::standard();
        settleMs = defaults.objectForKey("ambientSelectPasteActivateSettleMs")
                       ? defaults.integerForKey("ambientSelectPasteActivateSettleMs")
                       : kFrontmostSettleDefaultMs;
    }
    const Duration settle = clampedMilliseconds(settleMs);
    appLog("INFO", kPrefix + " targeting " + bundle + " activate=" + boolWord(activated) +
                       " was_frontmost=" + boolWord(wasFrontmost) + " activate_settle_ms=" +
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(settle).count()) +
                       " backspaces=0 text_len=" + std::to_string(text::characterCount(s->replacement)));
    fnd::mainLoop().asyncAfter(settle, [s] { selectAllForPaste(s); });
    return true;
}

bool ambientClipboardReplace(const std::string& expectedFieldText, const RunningApplicationRef& targetApplication,
                             const std::string& bundle, const std::optional<std::string>& trace,
                             ReplaceCompletion completion) {
    auto c = std::make_shared<ClipboardPaste>();
    c->expected = expectedFieldText;
    c->bundle = bundle;
    c->trace = trace;
    c->snapshot = snapshotPasteboard();
    c->completion = std::move(completion);
    const bool activated = activateIgnoringOtherApps(targetApplication);
    appLog("INFO", "ambient_replace: clipboard_path targeting " + bundle + " activate=" + boolWord(activated));
    fnd::mainLoop().asyncAfter(kClipboardSelectAllAfterActivation, [c] { clipboardSelectAll(c); });
    return true;
}

}  // namespace quor::accessibility
