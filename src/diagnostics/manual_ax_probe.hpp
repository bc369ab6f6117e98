#pragma once
// The manual-accessibility probe: with the setting `ManualAXProbe` on,
// Control-Option-Command-M records what the frontmost application's focused
// element shows, sets AXManualAccessibility and AXEnhancedUserInterface on the
// application, records it again at 0, 200 and 500 ms and over five trials
// 200 ms apart, and ends with a summary and a verdict in
// ~/Library/Logs/Quor/manual-ax-probe.log. The pauses leave the main thread
// free; a trigger during a run is refused.

#include "diagnostics/probe_hotkey.hpp"
#include "diagnostics/probe_log.hpp"
#include "diagnostics/probe_reads.hpp"
#include "platform/foundation/clock.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor::diagnostics {

using platform::foundation::Duration;

inline constexpr const char* kManualAXProbeKey = "ManualAXProbe";

class ManualAccessibilityProbe : public std::enable_shared_from_this<ManualAccessibilityProbe> {
public:
    // The characters of a value preview.
    static constexpr std::size_t kPreviewCharacters = 60;
    // The pause between stability trials, and their number.
    static constexpr Duration kTrialPause = std::chrono::milliseconds(200);
    static constexpr int kTrials = 5;

    // What one focused element showed at one moment.
    struct Snapshot {
        std::string label;
        std::string source;
        bool focusedOk = false;
        std::string role = "-";
        std::string subrole = "-";
        bool valueReadable = false;
        std::string valuePreview = "-";
        std::optional<std::int64_t> charCount;
        std::optional<TextRange> selectedRange;
        std::optional<Rect> frame;
        std::string caretBoundsStatus = "no-element";
        std::optional<Rect> caretBounds;
    };

    static ManualAccessibilityProbe& shared();
    static void resetSharedForTesting();

    ManualAccessibilityProbe();

    void start();
    void stop();
    void handleTrigger();

    bool enabled() const { return enabled_; }
    bool inFlight() const { return inFlight_; }
    ProbeLog& log() { return log_; }

    static Snapshot takeSnapshot(const std::string& label, const std::string& source,
                                 const std::optional<UIElement>& element);
    static std::string snapshotLine(const Snapshot& snapshot);
    static std::vector<std::string> summaryLines(const std::string& bundleID, std::int32_t manualResult,
                                                 std::int32_t enhancedResult, const std::vector<Snapshot>& baseline,
                                                 const std::vector<Snapshot>& stability);

private:
    struct Run;
    void runProbe(int pid, const std::string& bundleID);
    void logPair(Run& run, const std::string& label, std::vector<Snapshot>* keep);
    // Runs the next step of the run after its pause; the last clears inFlight.
    void continueRun(std::shared_ptr<Run> run);

    bool enabled_ = false;
    bool inFlight_ = false;
    ProbeHotKey hotKey_;
    ProbeLog log_{"manual-ax-probe", "manual-ax-probe.log"};
};

}  // namespace quor::diagnostics
