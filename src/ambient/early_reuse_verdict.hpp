#pragma once
// Whether a rewrite that early generation made while the user was typing can
// be shown at the pause instead of generating anew. The pause text (the
// segment of the typing buffer) is compared with the segment of the newest
// early record and, failing that, with the last-ready record (a finished
// result that a newer checkpoint superseded). A stored rewrite is reused
// when the pause text equals its segment, or extends it by a few typed
// characters that can be appended to the rewrite without a visible seam.
//
// "Equals" and "starts with" are the text kit's canonical comparisons on
// whole characters; lengths are characters. The verdict is a plain value and
// changes nothing. Main thread (the records are the delegate's).

#include "ambient/tone_texts.hpp"
#include "engines/rewrite_types.hpp"
#include "platform/foundation/main_loop.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quor::ambient {

// One generation started while the user types; owned by the delegate, which
// keeps the newest one and one superseded finished one ("last ready").
struct EarlyRecord {
    std::string segment;                  // the text sent to the engine
    std::optional<std::string> bundleID;  // the frontmost application's at the start
    std::string trace;                    // the checkpoint timing's trace
    std::uint64_t genID = 0;
    std::string triggerReason;            // the checkpoint's trigger word
    ToneTexts texts;                      // `friendly` once the generation succeeded
    bool allDone = false;                 // ended with a result or a coverage failure
    // The running generation; cancelling it makes its completion do nothing.
    std::shared_ptr<platform::foundation::WorkItem> task;
    std::shared_ptr<engines::RewriteCancellationToken> cancelToken;
};

// A newest record may be extended by at most this many typed characters.
inline constexpr std::size_t kNewestExtendMargin = 3;
// A last-ready record may be extended by this many freely, or by up to
// kLastReadyTrailingMargin while the typed characters stay inside the sentence.
inline constexpr std::size_t kLastReadyFreeMargin = 3;
inline constexpr std::size_t kLastReadyTrailingMargin = 16;

enum class VerdictReason {
    exact,
    prefixExtend,
    trailingExtend,
    noEarly,
    bundleChanged,
    earlyNotReady,
    earlyEmpty,
    extendedBeyondMargin,
    trailingSeamClash,
    editDown,
    diverged,
    lastReadyEmpty,
    extendedBeyondTrailingMargin,
    trailingClauseBoundary,
    lastReadyDiverged,
};
// The log word: "exact", "prefix_extend", ..., "last_ready_diverged".
std::string_view verdictReasonWord(VerdictReason reason);

enum class VerdictSource { newest, lastReady, none };
// "newest", "last_ready", "none".
std::string_view verdictSourceWord(VerdictSource source);

struct GwtVerdict {
    bool reuse = false;
    VerdictReason reason = VerdictReason::noEarly;
    // What the comparison with the newest record gave.
    VerdictReason newestOutcome = VerdictReason::noEarly;
    VerdictSource source = VerdictSource::none;
    std::size_t earlySegLen = 0;
    std::size_t pauseSegLen = 0;
    std::size_t extendChars = 0;
    std::string earlyTrace = "-";
    std::optional<ToneTexts> texts;
    std::optional<std::string> triggerReason;
};

// The verdict for the typing buffer at the pause, the newest and last-ready
// records (either may be null) and the frontmost application's bundle id.
GwtVerdict computeGwtVerdict(std::string_view buffer, const EarlyRecord* newest, const EarlyRecord* lastReady,
                             const std::optional<std::string>& bundleID);

// The texts with the characters typed after `segment` appended to each; none
// when the pause text does not start with the segment, when the typed tail
// would glue onto a rewritten word (no white space on either side of the
// seam), or when a text already ends a sentence.
std::optional<ToneTexts> appendTypedTail(const ToneTexts& texts, std::string_view segment,
                                         std::string_view pauseText);

// The pause text extends the segment by 1 to 16 characters, none of them a
// sentence end or a line feed.
bool extendsWithinSentence(std::string_view segment, std::string_view pauseText);

}  // namespace quor::ambient
