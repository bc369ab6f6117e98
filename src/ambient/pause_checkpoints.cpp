// The pause trigger, the typing-speed test and the early-generation
// checkpoints of the typing monitor, and the probe that compares the segment
// captured early in a burst with the segment at the pause.

#include "ambient/ambient_log.hpp"
#include "ambient/ambient_trigger_controller.hpp"
#include "ambient/clause_scope.hpp"
#include "core/logger.hpp"
#include "platform/foundation/number_format.hpp"
#include "platform/foundation/text.hpp"

#include <algorithm>
#include <numeric>

namespace quor::ambient {

namespace fnd = platform::foundation;
namespace text = fnd::text;

// Restarts the pause timer on each call. Cancelling the previous item means only the last call's
// timer reaches evaluateAmbientFire. The callback holds self_ weakly, so a controller gone before
// the delay does nothing.
void AmbientTriggerController::schedulePauseTrigger() {
    if (pendingTrigger_) pendingTrigger_->cancel();
    // The stored threshold is used as it is, but the loop takes no delay
    // beyond a day, and a negative one runs on the next turn.
    constexpr std::int64_t kLongestMs = std::chrono::duration_cast<std::chrono::milliseconds>(kLongestPauseDelay).count();
    // For example, a pauseThresholdMs_ of -5 runs after 0 ms, and any value past
    // kLongestPauseDelay is cut down to it.
    const Duration delay = std::chrono::milliseconds(std::clamp<std::int64_t>(pauseThresholdMs_, 0, kLongestMs));
    auto item = std::make_shared<fnd::WorkItem>();
    std::weak_ptr<AmbientTriggerController*> weak = self_;
    fnd::mainLoop().asyncAfter(delay, item, [weak] {
        if (auto self = weak.lock()) (*self)->evaluateAmbientFire();
    });
    pendingTrigger_ = std::move(item);
}

// Called per keystroke. It records the gap since the previous keystroke and reports a velocity
// drop when the new gap is far above the rolling mean. The first keystroke reports nothing.
std::optional<VelocityReport> AmbientTriggerController::recordKeystrokeGap() {
    const Duration now = fnd::clock().uptime();
    const auto previous = lastKeystrokeAt_;
    lastKeystrokeAt_ = now;
    if (!previous) return std::nullopt;
    const Duration gap = now - *previous;
    // A gap above kGapHistoryReset starts a new history. It is neither judged nor stored, so the
    // next gap is measured from this keystroke.
    if (gap > kGapHistoryReset) {
        keystrokeGaps_.clear();
        return std::nullopt;
    }
    std::optional<VelocityReport> report;
    const auto n = static_cast<std::int64_t>(keystrokeGaps_.size());
    // Example, assuming n meets kVelocityMinGaps: 5 gaps summing 400 ms (mean 80) and a new gap of
    // 170 ms. 170×5 = 850 ≥ 400×2 = 800, so the report carries ratio 2.125, mean 80 and gap 170.
    const Duration sum = std::accumulate(keystrokeGaps_.begin(), keystrokeGaps_.end(), Duration::zero());
    // Compared in whole nanoseconds: mean ≥ 20 ms and gap ≥ 2 × mean, without dividing.
    if (n >= static_cast<std::int64_t>(kVelocityMinGaps) && sum >= kVelocityMinMeanGap * n &&
        gap * n >= sum * kVelocityDropRatio) {
        report = VelocityReport{static_cast<double>(gap.count()) * static_cast<double>(n) /
                                    static_cast<double>(sum.count()),
                                wholeMilliseconds(sum / n), wholeMilliseconds(gap)};
    }
    // The gap is stored after the test, so it is judged against earlier gaps only. The history
    // keeps the newest kGapHistoryLength.
    keystrokeGaps_.push_back(gap);
    while (keystrokeGaps_.size() > kGapHistoryLength) keystrokeGaps_.pop_front();
    return report;
}

// Each call cancels the previous checkpoint, so the checkpoint runs only after
// kIdleCheckpointDelay with no further call. idleSince is taken now, so idle_ms counts from this
// call. With the setting off, nothing is armed.
void AmbientTriggerController::armIdleCheckpoint() {
    if (pendingGwtCheckpoint_) pendingGwtCheckpoint_->cancel();
    pendingGwtCheckpoint_.reset();
    if (!askGwtEnabled()) return;
    const Duration idleSince = fnd::clock().uptime();
    auto item = std::make_shared<fnd::WorkItem>();
    std::weak_ptr<AmbientTriggerController*> weak = self_;
    fnd::mainLoop().asyncAfter(kIdleCheckpointDelay, item, [weak, idleSince] {
        if (auto self = weak.lock()) (*self)->runGwtCheckpoint(idleSince, "fired", std::nullopt);
    });
    pendingGwtCheckpoint_ = std::move(item);
}

// Shared by the idle timer and direct callers, each passing its own trigger word. It cancels any
// pending idle checkpoint first and returns early when the setting is off or the monitor is
// paused. Segments under kCheckpointFloorChars are skipped, and only velocity_drop is debounced; a
// passing segment goes to onEarlyFire with a new timing.
void AmbientTriggerController::runGwtCheckpoint(std::optional<Duration> idleSince, const std::string& trigger,
                                                const std::optional<VelocityReport>& velocity) {
    if (pendingGwtCheckpoint_) pendingGwtCheckpoint_->cancel();
    pendingGwtCheckpoint_.reset();
    if (!askGwtEnabled() || isPaused) return;

    const Duration now = fnd::clock().uptime();
    const std::int64_t idleMs = idleSince ? wholeMilliseconds(now - *idleSince) : 0;
    const std::string segment = segmentOf(buffer_);
    const std::size_t segLength = text::characterCount(segment);
    // Incremented before any skip, so gaps in the logged genIDs mark skipped checkpoints.
    const std::uint64_t genID = ++gwtCheckpointCounter_;
    std::string velocityText;
    if (velocity) {
        velocityText = " velocity=" + text::formatC("%.2f", velocity->ratio) +
                       " rolling_mean_gap=" + std::to_string(velocity->meanGapMs) +
                       " current_gap=" + std::to_string(velocity->currentGapMs);
    }
    const std::string head = "gwt_checkpoint: seg_len=" + std::to_string(segLength) +
                             " genID=" + std::to_string(genID) + " idle_ms=" + std::to_string(idleMs);

    if (segLength < kCheckpointFloorChars) {
        core::appLog("INFO", head + " reason=skip_floor trigger=" + trigger + velocityText);
        return;
    }
    // Only the typing-speed trigger is debounced: a sentence end always counts.
    if (trigger == "velocity_drop" && lastCheckpointFireAt_ && now - *lastCheckpointFireAt_ < kVelocityDebounce) {
        core::appLog("INFO", head + " reason=skip_debounce trigger=" + trigger +
                                 " since_last_ms=" + std::to_string(wholeMilliseconds(now - *lastCheckpointFireAt_)) +
                                 velocityText);
        return;
    }
    // Any trigger that passes, a sentence end included, restarts the debounce window for later
    // velocity drops.
    lastCheckpointFireAt_ = now;
    core::appLog("INFO", head + " reason=" + trigger + velocityText);
    const auto timing = newTiming();
    if (onEarlyFire) onEarlyFire(segment, trigger, timing);
}

// Captures at most one segment until a fire clears it in finishPauseEvaluation. A segment shorter
// than kProbeMinChars is not stored, so a later call can try again.
void AmbientTriggerController::captureProbeSegment() {
    if (probeEarlySegment_) return;
    std::string segment = segmentOf(buffer_);
    if (text::characterCount(segment) < kProbeMinChars) return;
    probeEarlySegment_ = segment;
    // Wall time, matching logGwtProbe, which subtracts it from wall time.
    probeEarlyCapturedAt_ = fnd::clock().wallTime();
    const auto timing = newTiming();
    // The receiver decides what a probe starts; neither early generation's
    // switch nor the pause is asked here.
    if (onEarlyFire) onEarlyFire(segment, "probe_early", timing);
}

// Classifies the pause segment against the early one. The result is exact, prefix_extend with the
// count of added characters, diverged, or none when no early segment exists. For example, an early
// segment of 30 characters and a pause segment of 34 starting with it give prefix_extend with
// extend_chars=4.
void AmbientTriggerController::logGwtProbe(bool wouldFire, std::string_view reason, std::string_view phase) {
    const std::string pause = segmentOf(buffer_);
    const std::size_t pauseLength = text::characterCount(pause);
    std::size_t earlyLength = 0;
    std::size_t extend = 0;
    std::string match = "none";
    if (probeEarlySegment_) {
        earlyLength = text::characterCount(*probeEarlySegment_);
        if (probeEarlySegment_->empty()) {
            match = "none";
        } else if (text::canonicallyEqual(pause, *probeEarlySegment_)) {
            match = "exact";
        } else if (text::hasPrefix(pause, *probeEarlySegment_)) {
            match = "prefix_extend";
            // std::min keeps the unsigned difference at zero should the pause segment count fewer
            // characters than the early one.
            extend = pauseLength - std::min(pauseLength, earlyLength);
        } else {
            match = "diverged";
        }
    }
    // 0 when nothing was captured.
    const std::int64_t earlyToPauseMs =
        probeEarlyCapturedAt_ ? wholeMilliseconds(fnd::clock().wallTime() - *probeEarlyCapturedAt_) : 0;
    core::appLog("INFO", "gwt_probe: phase=" + std::string(phase) + " would_fire=" + std::string(boolWord(wouldFire)) +
                             " early_seg_len=" + std::to_string(earlyLength) +
                             " pause_seg_len=" + std::to_string(pauseLength) + " match=" + match +
                             " early_to_pause_ms=" + std::to_string(earlyToPauseMs) +
                             " extend_chars=" + std::to_string(extend) + " reason=" + std::string(reason));
}

}  // namespace quor::ambient
