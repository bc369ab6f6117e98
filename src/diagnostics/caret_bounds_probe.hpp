#pragma once
// The caret-bounds probe: with the setting `CaretBoundsProbe` on, Control-
// Option-Command-P asks the focused element of the frontmost application for
// its caret rectangle in four ways, from the system-wide element and from the
// application element, five times over, and writes every answer, a table and
// a stability summary to ~/Library/Logs/Quor/caret-probe.log. It changes
// nothing in the probed application.

#include "diagnostics/probe_hotkey.hpp"
#include "diagnostics/probe_log.hpp"
#include "diagnostics/probe_reads.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor::diagnostics {

inline constexpr const char* kCaretBoundsProbeKey = "CaretBoundsProbe";

class CaretBoundsProbe : public std::enable_shared_from_this<CaretBoundsProbe> {
public:
    // Trials in one run.
    static constexpr int kTrials = 5;
    // The characters of a value preview.
    static constexpr std::size_t kPreviewCharacters = 40;

    // One answer.
    struct Row {
        int trial = 0;
        std::string elementSource;  // "systemwide" or "app-pid"
        int method = 0;             // 1...4, or 0 when the source found no element
        std::string rangeUsed;
        std::string boundsStatus;
        std::optional<Rect> bounds;
        bool plausible = false;
    };

    static CaretBoundsProbe& shared();
    static void resetSharedForTesting();

    // Reads the setting once.
    CaretBoundsProbe();

    void start();
    void stop();
    // One run, on the main thread.
    void handleTrigger();

    bool enabled() const { return enabled_; }
    ProbeLog& log() { return log_; }

    // The summary's lines for a run's rows (the table and the stability part).
    static std::vector<std::string> summaryLines(const std::string& bundleID, const std::vector<Row>& rows);

private:
    std::vector<Row> runTrial(int trial, int pid);
    void describeElement(const UIElement& element, const std::string& source);
    std::vector<Row> runMethods(const UIElement& element, const std::string& source, int trial);
    void logRow(const Row& row);

    bool enabled_ = false;
    ProbeHotKey hotKey_;
    ProbeLog log_{"caret-probe", "caret-probe.log"};
};

}  // namespace quor::diagnostics
