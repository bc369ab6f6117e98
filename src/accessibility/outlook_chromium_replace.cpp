/*
 * Replaces a source text in Outlook's compose body or in a Chrome field by a timed chain on the
 * main loop: select the source through the accessibility range, copy it with Command-C, check the
 * copy against the source, write the replacement to the pasteboard and paste it with Command-V.
 * One shared `Chain` carries the state; each step schedules the next with a closure that holds the
 * `shared_ptr`, so the chain lives until its last step ran. Any step may bail, which logs with the
 * chain's prefix and trace and calls the completion with false; `Chain::finish` makes sure the
 * completion runs at most once. The user's pasteboard is saved at the select step and put back on
 * failure or after the paste.
 */
#include "accessibility/outlook_chromium_replace.hpp"

#include "accessibility/pasteboard_primitives.hpp"
#include "accessibility/replace_text.hpp"
#include "accessibility/target_application.hpp"
#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "platform/foundation/main_loop.hpp"

#include <memory>
#include <utility>

namespace quor::accessibility {

namespace ax = platform::ax;
namespace fnd = platform::foundation;
namespace text = platform::foundation::text;
using core::appLog;
using core::boolWord;

namespace {

// The steps wait for the host to act on each key: activation to the
// selection of the source, the selection to Command-C, Command-C to the check
// of the copy, and the replacement's pasteboard write to Command-V.
constexpr auto kSelectAfterActivation = std::chrono::milliseconds(60);
// From the begin step to Command-V the Outlook chain waits 60 + 40 + 80 + 20 = 200 ms in all; the
// Chrome entry starts at the select step and so waits 140 ms.
constexpr auto kCopyAfterSelect = std::chrono::milliseconds(40);
constexpr auto kVerifyAfterCopy = std::chrono::milliseconds(80);
constexpr auto kPasteAfterPasteboardWrite = std::chrono::milliseconds(20);
// After a copy that did not match, the user's items go back this much later,
// once the host has surely finished writing the copy.
constexpr auto kRestoreAfterMismatch = std::chrono::milliseconds(120);

// What the steps of one replace carry.
struct Chain {
    // Not owned; it is dereferenced in the select step after the activation delay, so the manager
    // has to exist then.
    AccessibilityManager* manager = nullptr;
    // Picks the element of the select step: Outlook's compose body when true, else the focused
    // element.
    bool outlook = true;
    std::string prefix;  // "outlook_ambient_replace:" or "chrome_ambient_replace:"
    std::string trace;
    // The text that must be found in the field and must come back from Command-C before anything
    // is pasted.
    std::string source;
    std::string replacement;
    std::string scope;
    // Only checked to be at least 1 on the Outlook path; otherwise it goes into the log lines.
    std::int64_t tracked = 0;
    std::string app;
    // Created tagged in the select step and used for both Command-C and Command-V.
    events::EventSourceRef eventSource;
    PasteboardSnapshot snapshot;
    // Only logged: the chain goes on to the copy even when setting the range failed, and the copy
    // check decides.
    bool setOk = false;
    ReplaceCompletion completion;

    // Tells the caller, once, whether the replacement went in.
    void finish(bool wentIn) {
        // `std::exchange` leaves the member empty, so a second call finds no completion and does
        // nothing.
        if (auto done = std::exchange(completion, nullptr)) done(wentIn);
    }
};
using ChainRef = std::shared_ptr<Chain>;

void log(const Chain& c, const std::string& body, const char* level = "INFO") {
    appLog(level, c.prefix + " " + body + " trace=" + c.trace);
}

// The replace gives up with its line: nothing went into the field.
void bail(Chain& c, const std::string& body, const char* level = "INFO") {
    log(c, body, level);
    c.finish(false);
}

// Writes the snapshot back after the delay, unless the pasteboard changed
// after `changeCount` (someone else's copy is then left alone).
void scheduleClipboardRestore(const PasteboardSnapshot& items, Duration delay, std::int64_t changeCount) {
    // With nothing saved nothing is restored, and the host's copy stays on the pasteboard.
    if (items.empty()) return;
    fnd::mainLoop().asyncAfter(delay, [items, changeCount] { restorePasteboardIfUnchanged(items, changeCount); });
}

void pasteVerifiedReplacement(const ChainRef& c, std::int64_t ownCount) {
    if (!postKeyChord(c->eventSource, vkey::v, events::kEventFlagMaskCommand)) {
        log(*c, "bail reason=cmdV_synthesize_failed", "ERROR");
        restorePasteboardIfUnchanged(c->snapshot, ownCount);
        return c->finish(false);
    }
    log(*c, "applied scope=" + c->scope + " tracked=" + std::to_string(c->tracked) +
                " repl_len=" + std::to_string(text::characterCount(c->replacement)));
    // Restoring is handed to the watch in the pasteboard code; the completion reports success
    // without waiting for it.
    restoreClipboardAfterPaste(c->snapshot, c->replacement, ownCount, c->app, c->prefix);
    c->finish(true);
}

void verifyCopiedSource(const ChainRef& c, std::int64_t countBeforeCopy) {
    auto& pb = pasteboard::Pasteboard::general();
    // An unchanged count means Command-C wrote nothing; `copied` then stays empty and is compared
    // as such.
    const std::int64_t now = pb.changeCount();
    std::string copied;
    if (now != countBeforeCopy) copied = pb.stringForType(pasteboard::kPasteboardTypeString).value_or("");
    if (!copiedTextMatches(copied, c->source)) {
        // The restore is tied to the count seen now, so if the host's copy arrives later the
        // user's items are not written over it.
        scheduleClipboardRestore(c->snapshot, kRestoreAfterMismatch, now);
        return bail(*c, "bail reason=verify_mismatch copied_len=" + std::to_string(text::characterCount(copied)) +
                            " expected_len=" + std::to_string(text::characterCount(c->source)) +
                            " set_ok=" + boolWord(c->setOk));
    }
    pasteboard::PasteboardItem item;
    item.setStringForType(c->replacement, pasteboard::kPasteboardTypeString);
    // Cleared right before the write, so the pasteboard holds only the replacement item.
    pb.clearContents();
    if (!pb.writeObjects({item})) {
        log(*c, "bail reason=pasteboard_write_failed", "ERROR");
        // Restored without the change-count check, since the program itself just cleared the
        // pasteboard.
        restorePasteboard(c->snapshot);
        return c->finish(false);
    }
    // The count after the program's own write; both the failure path of the paste step and the
    // restore watch compare against it.
    const std::int64_t ownCount = pb.changeCount();
    fnd::mainLoop().asyncAfter(kPasteAfterPasteboardWrite, [c, ownCount] { pasteVerifiedReplacement(c, ownCount); });
}

void copySelectionForVerify(const ChainRef& c) {
    const std::int64_t before = pasteboard::Pasteboard::general().changeCount();
    // The result is not checked; a key that was not posted shows up as an unchanged count in the
    // verify step.
    postKeyChord(c->eventSource, vkey::c, events::kEventFlagMaskCommand);
    fnd::mainLoop().asyncAfter(kVerifyAfterCopy, [c, before] { verifyCopiedSource(c, before); });
}

void selectSource(const ChainRef& c) {
    const auto element = c->outlook ? c->manager->resolveOutlookComposeBody() : c->manager->focusedElement();
    if (!element) return bail(*c, c->outlook ? "bail reason=no_compose_body" : "bail reason=no_focus");
    const auto value = axStringAttribute(*element, ax::kAXValueAttribute);
    if (!value) return bail(*c, "bail reason=value_unreadable");
    const auto range = axSelectedTextRange(*element);
    // Without a readable range the caret is -1, which `sourceRangeNearCaret` takes as no caret.
    const std::int64_t caret = range ? range->location : -1;
    const auto found = sourceRangeNearCaret(*value, c->source, caret);
    log(*c, "anchor caret=" + std::to_string(caret) + " value_len=" + std::to_string(text::utf16Length(*value)) +
                " src_found_at=" + (found ? std::to_string(found->location) : "-1") +
                " src_len=" + std::to_string(found ? found->length : 0));
    if (!found) return bail(*c, "bail reason=src_not_found");
    c->eventSource = makeEventSource(true);
    if (!c->eventSource) return bail(*c, "bail reason=no_event_source", "ERROR");
    // Saved before Command-C, which overwrites the pasteboard with the selection.
    c->snapshot = snapshotPasteboard();
    c->setOk = ax::setAttributeValue(*element, ax::kAXSelectedTextRangeAttribute,
                                     ax::Value(ax::TextRange(static_cast<std::int64_t>(found->location),
                                                             static_cast<std::int64_t>(found->length)))) ==
               ax::Error::success;
    log(*c, std::string("ax_select set_ok=") + boolWord(c->setOk));
    fnd::mainLoop().asyncAfter(kCopyAfterSelect, [c] { copySelectionForVerify(c); });
}

}  // namespace

// Example with value "aaa" and source "aa": occurrences {0,2} and {1,2}; caret 3 picks {1,2},
// caret 2 picks {0,2}, and caret 1, where none ends at or before it, falls back to the first,
// {0,2}.
std::optional<text::UTF16Range> sourceRangeNearCaret(const std::string& value, const std::string& source,
                                                     std::int64_t caret) {
    std::vector<text::UTF16Range> all;
    const std::size_t total = text::utf16Length(value);
    std::size_t offset = 0;
    while (offset < total) {
        const std::string rest = text::substringUTF16(value, {offset, total - offset});
        const auto r = text::rangeOf(rest, source);
        if (!r) break;
        const text::UTF16Range found{offset + r->location, r->length};
        all.push_back(found);
        // Go on after the first character of this occurrence, so that
        // overlapping occurrences are found too.
        const std::string from = text::substringUTF16(rest, {r->location, rest.size()});
        // Moves on by the UTF-16 length of the occurrence's first character (at least 1), so "aa"
        // is found at both 0 and 1 in "aaa".
        offset = found.location + std::max<std::size_t>(1, text::utf16Length(text::characterAt(from, 0)));
    }
    if (all.empty()) return std::nullopt;
    // A negative caret is treated as one at the end of the text, so every occurrence qualifies and
    // the one with the latest end wins.
    const auto at = caret < 0 ? static_cast<std::int64_t>(total) : caret;
    std::optional<text::UTF16Range> best;
    for (const auto& r : all) {
        // Among occurrences ending at or before the caret the latest end wins, and `>=` gives a
        // tie to the later-found one.
        if (static_cast<std::int64_t>(r.end()) <= at && (!best || r.end() >= best->end())) best = r;
    }
    return best ? best : all.front();
}

void outlookAmbientReplace(AccessibilityManager& manager, std::int64_t tracked, const std::string& replacement,
                           const std::string& source, const RunningApplicationRef& targetApplication,
                           const std::string& scope, const std::optional<std::string>& trace,
                           ReplaceCompletion completion) {
    const auto target = targetOrFrontmost(targetApplication);
    // Built before the checks so that even a skip logs with the Outlook prefix and trace and
    // reports false.
    auto c = std::make_shared<Chain>();
    c->manager = &manager;
    c->outlook = true;
    c->prefix = "outlook_ambient_replace:";
    // A missing trace is logged as "?".
    c->trace = trace.value_or("?");
    c->source = source;
    c->scope = scope;
    c->tracked = tracked;
    c->app = bundleLabelOf(target);
    c->completion = std::move(completion);
    if (!AccessibilityManager::outlookAmbientEnabled()) return bail(*c, "skip reason=disabled");
    if (tracked < 1) return bail(*c, "skip reason=zero_extent");
    // Trailing newlines are trimmed only here; the Chrome entry uses the replacement as given.
    c->replacement = trimTrailingNewlines(replacement);
    const bool activated = activateIgnoringOtherApps(target);
    log(*c, "begin app=" + c->app + " activate=" + boolWord(activated) + " tracked=" +
                std::to_string(tracked) + " scope=" + scope +
                " repl_len=" + std::to_string(text::characterCount(c->replacement)));
    fnd::mainLoop().asyncAfter(kSelectAfterActivation, [c] { selectSource(c); });
}

void chromeAmbientReplace(AccessibilityManager& manager, const std::string& trace, const std::string& source,
                          const std::string& replacement, const std::string& scope, std::int64_t tracked,
                          const std::string& app, ReplaceCompletion completion) {
    // No setting or extent check, no trim and no activation: the select step runs at once on the
    // focused element.
    auto c = std::make_shared<Chain>();
    c->manager = &manager;
    c->outlook = false;
    c->prefix = "chrome_ambient_replace:";
    c->trace = trace;
    c->source = source;
    c->replacement = replacement;
    c->scope = scope;
    c->tracked = tracked;
    c->app = app;
    c->completion = std::move(completion);
    selectSource(c);
}

}  // namespace quor::accessibility
