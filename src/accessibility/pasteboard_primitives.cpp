/*
 * Holds the low-level helpers the replace paths share: saving and restoring the general
 * pasteboard, building and posting synthetic key events, bounded sleeps, and the checks and log
 * lines that follow a write. A snapshot is a deep copy of every item's data, put back with
 * `restorePasteboard`, or with `restorePasteboardIfUnchanged` only while the change count still
 * equals the program's own write. `restoreClipboardAfterPaste` schedules one check per watch tick;
 * the ticks share a flag, so the first that confirms the text in the field, finds the pasteboard
 * changed by someone else, or is the last one, ends the watch and the rest do nothing. The
 * field-after logs read the system-wide focus and log only lengths and short head and tail pieces
 * of the value, never a secure field's.
 */
#include "accessibility/pasteboard_primitives.hpp"

#include "accessibility/accessibility_manager.hpp"
#include "accessibility/replace_text.hpp"
#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "platform/ax/accessibility.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/text.hpp"

#include <algorithm>

namespace quor::accessibility {

namespace ax = platform::ax;
namespace fnd = platform::foundation;
namespace text = platform::foundation::text;
using core::appLog;
using core::traceOrDash;

namespace {

// The system-wide focused element, with the code of the read.
ax::Error readSystemWideFocus(std::optional<ax::UIElement>& element) {
    std::optional<ax::Value> value;
    const ax::Error err = ax::copyAttributeValue(ax::createSystemWide(), ax::kAXFocusedUIElementAttribute, value);
    // The element is set only on a successful read that returned a value; `asElement` may still
    // leave it empty, which callers check alongside the code.
    if (err == ax::Error::success && value) element = value->asElement();
    return err;
}

}  // namespace

// ---- The pasteboard.

PasteboardSnapshot snapshotPasteboard() {
    PasteboardSnapshot snapshot;
    for (const auto& item : pasteboard::Pasteboard::general().pasteboardItems()) {
        pasteboard::PasteboardItem copy;
        for (const auto& type : item.types()) {
            // A type whose data cannot be read is left out of the copy, while an item with no
            // readable data still goes in as an empty item, so the item count is kept.
            if (auto data = item.dataForType(type)) copy.setDataForType(std::move(*data), type);
        }
        // The items are rebuilt rather than kept, so the snapshot does not depend on the
        // pasteboard's own items after it is cleared.
        snapshot.push_back(std::move(copy));
    }
    return snapshot;
}

void restorePasteboard(const PasteboardSnapshot& snapshot) {
    auto& pb = pasteboard::Pasteboard::general();
    // Cleared even for an empty snapshot, which leaves the pasteboard empty rather than holding
    // the program's last write.
    pb.clearContents();
    if (!snapshot.empty()) pb.writeObjects(snapshot);
}

bool restorePasteboardIfUnchanged(const PasteboardSnapshot& snapshot, std::int64_t ownChangeCount) {
    // Any change after the program's own write, a user's copy included, leaves the pasteboard as
    // it is and returns false.
    if (pasteboard::Pasteboard::general().changeCount() != ownChangeCount) return false;
    restorePasteboard(snapshot);
    return true;
}

std::optional<std::map<std::string, pasteboard::Data>> pasteboardItemDictionary(const pasteboard::PasteboardItem& item) {
    std::map<std::string, pasteboard::Data> dictionary;
    for (const auto& type : item.types()) {
        if (auto data = item.dataForType(type)) dictionary[type] = std::move(*data);
    }
    // An item with no readable data gives none rather than an empty map.
    if (dictionary.empty()) return std::nullopt;
    return dictionary;
}

// ---- Synthetic keys.

events::EventSourceRef makeEventSource(bool tagged) {
    auto source = events::eventSourceCreate(events::EventSourceStateID::combinedSessionState);
    // Only a tagged source carries `syntheticEventTag` as its user data; untagged sources are left
    // as created.
    if (source && tagged) events::eventSourceSetUserData(source, syntheticEventTag);
    return source;
}

std::optional<KeyPair> makeKeyPair(const events::EventSourceRef& source, std::uint16_t key, events::EventFlags flags,
                                   std::u16string_view unicode) {
    KeyPair pair{events::eventCreateKeyboardEvent(source, key, true), events::eventCreateKeyboardEvent(source, key, false)};
    // Both the key-down and the key-up must be created, otherwise no pair is returned and nothing
    // is posted.
    if (!pair.down || !pair.up) return std::nullopt;
    for (const auto& e : {pair.down, pair.up}) {
        events::eventSetFlags(e, flags);
        // The same flags and text go on both events; an empty string leaves the events as plain
        // key presses of `key`.
        if (!unicode.empty()) events::eventKeyboardSetUnicodeString(e, unicode);
    }
    return pair;
}

void postKeyPair(const KeyPair& pair, events::EventTapLocation tap) {
    events::eventPost(tap, pair.down);
    events::eventPost(tap, pair.up);
}

bool postKeyChord(const events::EventSourceRef& source, std::uint16_t key, events::EventFlags flags,
                  events::EventTapLocation tap) {
    auto pair = makeKeyPair(source, key, flags);
    // A failed event creation posts nothing, so no key-down is left without its key-up.
    if (!pair) return false;
    postKeyPair(*pair, tap);
    return true;
}

std::optional<std::vector<KeyPair>> makeTypedChunks(const events::EventSourceRef& source,
                                                    const std::vector<std::string>& chunks,
                                                    std::size_t* failedIndex) {
    std::vector<KeyPair> pairs;
    pairs.reserve(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // Key code 0 with no flags: the chunk's text travels only as the events' Unicode string.
        auto pair = makeKeyPair(source, 0, 0, text::toUTF16(chunks[i]));
        if (!pair) {
            if (failedIndex) *failedIndex = i;
            // Stops at the first chunk whose events cannot be made and reports its index; since
            // every pair is built before any is posted, nothing has been typed.
            return std::nullopt;
        }
        pairs.push_back(std::move(*pair));
    }
    return pairs;
}

// For example, -5 becomes 0 and anything above `kMaxSleepMicros` becomes that bound.
std::int64_t clampSleepMicros(std::int64_t micros) { return std::clamp<std::int64_t>(micros, 0, kMaxSleepMicros); }

void sleepMicros(std::int64_t micros) {
    const auto us = clampSleepMicros(micros);
    // Blocks the main loop for the whole span, so no scheduled step runs meanwhile; a clamped 0
    // skips the call.
    if (us > 0) fnd::mainLoop().blockingSleep(std::chrono::microseconds(us));
}

Duration clampedMilliseconds(std::int64_t ms) {
    // The same bound as a sleep, in milliseconds: far beyond any sensible
    // setting and far from overflowing the clock's nanoseconds.
    return std::chrono::milliseconds(std::clamp<std::int64_t>(ms, 0, kMaxSleepMicros));
}

void postKeyPairs(const std::vector<KeyPair>& pairs, std::int64_t delayMicros, events::EventTapLocation tap) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // The pause comes only between pairs, so n pairs get n - 1 pauses and a single pair is
        // posted at once.
        if (i > 0 && delayMicros > 0) sleepMicros(delayMicros);
        postKeyPair(pairs[i], tap);
    }
}

// The chunks are typed as they are given; any splitting is done by the caller.
bool typeUnicodeChunks(const std::string& bundle, const std::vector<std::string>& chunks, std::int64_t delayMicros) {
    auto source = makeEventSource(true);
    if (!source) {
        appLog("ERROR", "caret_insert: keystroke_no_event_source for " + bundle);
        return false;
    }
    std::size_t failed = 0;
    auto pairs = makeTypedChunks(source, chunks, &failed);
    if (!pairs) {
        appLog("ERROR", "caret_insert: keystroke_event_failed for " + bundle + " chunk=" + std::to_string(failed));
        return false;
    }
    postKeyPairs(*pairs, delayMicros);
    appLog("INFO", "caret_insert: keystroke_dispatched to " + bundle + " chunks=" + std::to_string(chunks.size()));
    return true;
}

// ---- After a write.

void restoreClipboardAfterPaste(const PasteboardSnapshot& snapshot, const std::string& expected,
                                std::int64_t changeCount, const std::string& bundle, const std::string& prefix,
                                std::function<void()> completion) {
    // The expected text is normalized once here, and each tick compares against this form.
    const std::string compare = normalizeForCompare(expected);
    // Shared by every scheduled tick; the first tick that ends the watch sets it and the others
    // return at once.
    auto finished = std::make_shared<bool>(false);
    for (std::size_t i = 0; i < kRestoreWatchTicks.size(); ++i) {
        const Duration tick = kRestoreWatchTicks[i];
        const bool isLast = i + 1 == kRestoreWatchTicks.size();
        // Each tick is scheduled from now, so the values in `kRestoreWatchTicks` are delays from
        // the paste, not gaps between checks.
        fnd::mainLoop().asyncAfter(tick, [=] {
            restoreClipboardAndVerify(finished, tick, snapshot, prefix, bundle, completion, compare, isLast,
                                      changeCount);
        });
    }
}

void restoreClipboardAndVerify(const std::shared_ptr<bool>& finished, Duration tick,
                               const PasteboardSnapshot& snapshot, const std::string& prefix,
                               const std::string& bundle, const std::function<void()>& completion,
                               const std::string& expectedCompareForm, bool isLast, std::int64_t changeCount) {
    if (*finished) return;
    const auto atMs = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(tick).count());
    if (pasteboard::Pasteboard::general().changeCount() == changeCount) {
        const auto value = AccessibilityManager::shared().readFocusedValueAfter();
        // An empty expected form can never confirm, so such a watch restores only at the last
        // tick, as unverified.
        const bool confirmed = !expectedCompareForm.empty() && value &&
                               normalizeForCompare(*value).find(expectedCompareForm) != std::string::npos;
        // Not yet confirmed: a later tick checks again, and only the last one restores without
        // confirmation.
        if (!confirmed && !isLast) return;
        *finished = true;
        restorePasteboard(snapshot);
        appLog("INFO", prefix + " clipboard_restore=done verify=" +
                           (confirmed ? "field_confirmed" : "timeout_unverified") + " at_ms=" + atMs +
                           " restored_items=" + std::to_string(snapshot.size()) + " app=" + bundle);
    } else {
        *finished = true;
        appLog("INFO", prefix + " clipboard_restore=skipped reason=pasteboard_changed_externally at_ms=" + atMs +
                           " app=" + bundle);
    }
    // Reached only on the tick that ended the watch, so the completion runs at most once.
    if (completion) completion();
}

void verifyClipboardAtomic(const std::string& bundle, const std::optional<std::string>& trace,
                           const std::string& expectedIdentity, const std::string& expected) {
    // Only logs the outcome; nothing is restored or retried whatever the comparison finds.
    const auto live = AccessibilityManager::shared().focusedValue();
    if (!live) {
        appLog("INFO", "accept_verify: result=unreadable path=clipboard_atomic app=" + bundle +
                           " trace=" + traceOrDash(trace));
        return;
    }
    // Compared in identity form on both sides, and the caller supplies the expected text already
    // in that form.
    if (identityForm(*live) == expectedIdentity) {
        appLog("INFO", "accept_verify: result=ok path=clipboard_atomic app=" + bundle +
                           " len=" + std::to_string(text::characterCount(*live)) + " trace=" + traceOrDash(trace));
        return;
    }
    appLog("ERROR", "accept_verify_failed: path=clipboard_atomic app=" + bundle +
                        " expected_len=" + std::to_string(text::characterCount(expected)) +
                        " actual_len=" + std::to_string(text::characterCount(*live)) + " expected_tail='" +
                        text::suffix(expected, 30) + "' actual_tail='" + text::suffix(*live, 30) +
                        "' trace=" + traceOrDash(trace));
}

void logFieldAfter(const std::string& trace, std::int64_t ms) {
    const std::string head =
        "accept_diag: phase=field_after trace=" + trace + " field_after_at_ms=" + std::to_string(ms);
    std::optional<ax::UIElement> element;
    const ax::Error focusErr = readSystemWideFocus(element);
    if (focusErr != ax::Error::success || !element) {
        appLog("INFO", head + " field_after_readable=false reason=no_focus status=" +
                           std::to_string(ax::code(focusErr)));
        return;
    }
    // A password field's text never goes into a log line.
    if (isSecureTextField(*element)) {
        appLog("INFO", head + " field_after_readable=false reason=secure_field status=0");
        return;
    }
    std::optional<ax::Value> value;
    const ax::Error valueErr = ax::copyAttributeValue(*element, ax::kAXValueAttribute, value);
    // A value that is not a string is logged as unreadable, just like a failed read.
    const std::string* s = value ? value->asString() : nullptr;
    if (valueErr != ax::Error::success || !s) {
        appLog("INFO", head + " field_after_readable=false reason=value_unreadable status=" +
                           std::to_string(ax::code(valueErr)));
        return;
    }
    // Only the length, the first 60 and the last 20 characters of the value reach the log.
    appLog("INFO", head + " field_after_readable=true field_after_len=" + std::to_string(text::characterCount(*s)) +
                       " field_after_head='" + text::prefix(*s, 60) + "' field_after_tail='" +
                       text::suffix(*s, 20) + "'");
}

void scheduleFieldAfterLogs(const std::string& trace, const std::vector<Duration>& delays) {
    for (const Duration d : delays) {
        // Each delay gives its own independent read, labelled with its delay in milliseconds.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
        fnd::mainLoop().asyncAfter(d, [trace, ms] { logFieldAfter(trace, ms); });
    }
}

void scheduleFieldAfterLogs(const std::string& trace) {
    // Uses the default delays in `kFieldAfterDelays`.
    scheduleFieldAfterLogs(trace, std::vector<Duration>(kFieldAfterDelays.begin(), kFieldAfterDelays.end()));
}

}  // namespace quor::accessibility
