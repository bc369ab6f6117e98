#pragma once
// What the write-back paths (and the selection read) share: saving and
// restoring the user's pasteboard, synthetic key chords and typed text, the
// marker of the program's own keys, the watch that gives the pasteboard back
// once a paste shows in the field, and the diagnostics of what an accept did
// to the field.
//
// Everything here runs on the main thread, except the snapshot and the
// restore, which the selection read may call from its task's thread. Delayed
// steps are main-loop blocks.

#include "platform/events/event.hpp"
#include "platform/events/events.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/pasteboard/pasteboard.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::accessibility {

namespace events = platform::events;
namespace pasteboard = platform::pasteboard;
using platform::foundation::Duration;

// The event-source user data of the program's own synthetic keys. The ambient
// typing monitor drops key-downs that carry it, so that the program's typing
// is not taken for the user's. Defined here only; include this header to use it.
inline constexpr std::int64_t syntheticEventTag = 0x51554F524B455953;  // "QUORKEYS"

// Virtual keys (US layout) the paths post, with events::kEventFlagMaskCommand.
namespace vkey {
inline constexpr std::uint16_t a = 0, c = 8, v = 9, deleteKey = 51, rightArrow = 124;
}

// ---- The pasteboard.

// One new item per item of the general pasteboard, each holding the data of
// every type that had data; empty when the pasteboard has no items.
using PasteboardSnapshot = std::vector<pasteboard::PasteboardItem>;

PasteboardSnapshot snapshotPasteboard();

// Clears the general pasteboard and writes the snapshot back when it holds
// anything. It does not look at the change count: callers decide whether the
// pasteboard is still theirs to restore.
void restorePasteboard(const PasteboardSnapshot& snapshot);
// The same, only while the pasteboard's change count is still
// `ownChangeCount` (the count right after the program's own write). Returns
// whether it restored; what anyone else wrote since is left alone.
bool restorePasteboardIfUnchanged(const PasteboardSnapshot& snapshot, std::int64_t ownChangeCount);
// Type name to data for one item; none when no type has data.
std::optional<std::map<std::string, pasteboard::Data>> pasteboardItemDictionary(
    const pasteboard::PasteboardItem& item);

// ---- Synthetic keys.

// An event source of the combined session state, marked with
// `syntheticEventTag` when `tagged`. None when the system refuses one.
events::EventSourceRef makeEventSource(bool tagged);

// A key-down and key-up pair, created together.
struct KeyPair {
    events::EventRef down;
    events::EventRef up;
};
// Both events of one key from the source, the flags set on both (and the
// text attached when given); none when either cannot be created.
std::optional<KeyPair> makeKeyPair(const events::EventSourceRef& source, std::uint16_t key, events::EventFlags flags,
                                   std::u16string_view unicode = {});
void postKeyPair(const KeyPair& pair, events::EventTapLocation tap = events::EventTapLocation::hid);
// Posts a chord (key-down then key-up) at the tap; when either event cannot
// be created nothing is posted and the answer is false.
bool postKeyChord(const events::EventSourceRef& source, std::uint16_t key, events::EventFlags flags,
                  events::EventTapLocation tap = events::EventTapLocation::hid);

// One typed pair per chunk (key 0, no flags, the chunk's UTF-16 text), all
// created before any is posted. None when one cannot be created;
// `failedIndex` then names the chunk that failed.
std::optional<std::vector<KeyPair>> makeTypedChunks(const events::EventSourceRef& source,
                                                    const std::vector<std::string>& chunks,
                                                    std::size_t* failedIndex = nullptr);

// The longest sleep the program takes between two synthetic keys: the range
// of an unsigned 32-bit count of microseconds. Settings beyond it are clamped.
inline constexpr std::int64_t kMaxSleepMicros = 4294967295;
std::int64_t clampSleepMicros(std::int64_t micros);
// Blocks the main thread for the (clamped) delay; the other applications act meanwhile.
void sleepMicros(std::int64_t micros);
// A delay setting in milliseconds as a duration: negative counts as 0, and
// anything beyond the same bound is clamped to it.
Duration clampedMilliseconds(std::int64_t ms);

// Posts the pairs in order at the tap, sleeping `delayMicros` (clamped as
// sleepMicros clamps it) between two pairs; none before the first or after
// the last, and none at all for a delay of 0 or less.
void postKeyPairs(const std::vector<KeyPair>& pairs, std::int64_t delayMicros,
                  events::EventTapLocation tap = events::EventTapLocation::hid);

// Types each chunk as one key pair from a source marked with
// `syntheticEventTag`, sleeping `delayMicros` between chunks. Every pair is
// created first: when one cannot be, nothing is typed (a text with a piece
// missing in the middle is worse than none) and the answer is false.
bool typeUnicodeChunks(const std::string& bundle, const std::vector<std::string>& chunks, std::int64_t delayMicros);

// ---- After a write.

// The ticks of a restore watch, from its start; the last one stops waiting.
inline constexpr std::array<Duration, 7> kRestoreWatchTicks = {
    std::chrono::milliseconds(100), std::chrono::milliseconds(200),  std::chrono::milliseconds(350),
    std::chrono::milliseconds(600), std::chrono::milliseconds(1000), std::chrono::milliseconds(1600),
    std::chrono::milliseconds(2500)};
// When the field-after diagnostics run after a write.
inline constexpr std::array<Duration, 2> kFieldAfterDelays = {std::chrono::milliseconds(60),
                                                              std::chrono::milliseconds(600)};

// Starts a watch over a paste: the snapshot goes back at the first tick at
// which the field shows `expected` (in the compare form), at the latest at
// the last tick, and never once anything else has written the pasteboard
// after `changeCount` (the count right after the paste's own write).
void restoreClipboardAfterPaste(const PasteboardSnapshot& snapshot, const std::string& expected,
                                std::int64_t changeCount, const std::string& bundle, const std::string& prefix,
                                std::function<void()> completion = {});
// One tick of a watch; the ticks of one watch share `finished`.
void restoreClipboardAndVerify(const std::shared_ptr<bool>& finished, Duration tick,
                               const PasteboardSnapshot& snapshot, const std::string& prefix,
                               const std::string& bundle, const std::function<void()>& completion,
                               const std::string& expectedCompareForm, bool isLast, std::int64_t changeCount);

// Logs whether the whole focused field now equals the expected text (both in
// the identity form).
void verifyClipboardAtomic(const std::string& bundle, const std::optional<std::string>& trace,
                           const std::string& expectedIdentity, const std::string& expected);

// Logs what the focused field holds `ms` after a write; a password field's
// text is never written out.
void logFieldAfter(const std::string& trace, std::int64_t ms);
// Schedules logFieldAfter at each delay from now (by default 60 and 600 ms).
void scheduleFieldAfterLogs(const std::string& trace, const std::vector<Duration>& delays);
void scheduleFieldAfterLogs(const std::string& trace);

}  // namespace quor::accessibility
