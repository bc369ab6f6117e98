/*
 * Runs the manual-accessibility probe. A hot-key trigger picks the frontmost application other
 * than Quor. runProbe then logs a baseline pair of focused-element snapshots (system-wide and
 * per-application), sets the two accessibility flags, and queues the later snapshots as steps on a
 * shared Run. continueRun executes those steps one at a time, each after its pause on the main
 * loop, and holds the probe only weakly, so a released probe ends the chain. Snapshots kept from
 * the baseline and the stability trials feed summaryLines, whose counts and verdict compare the
 * two; inFlight_ is cleared only after the last step.
 */
#include "diagnostics/manual_ax_probe.hpp"

#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/number_format.hpp"
#include "platform/foundation/shared_instance.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <algorithm>

namespace quor::diagnostics {
namespace fnd = platform::foundation;
namespace ax = platform::ax;

namespace {
// The slot holding the process-wide probe, built by the factory below; shared() and
// resetSharedForTesting both go through it.
fnd::SharedInstance<ManualAccessibilityProbe>& sharedSlot() {
    static fnd::SharedInstance<ManualAccessibilityProbe> slot(
        [] { return std::make_shared<ManualAccessibilityProbe>(); });
    return slot;
}

std::string rectText(const std::optional<Rect>& r) {
    if (!r) return "-";
    return fnd::text::formatC("x=%.1f y=%.1f w=%.1f h=%.1f", r->origin.x, r->origin.y, r->size.width, r->size.height);
}

const char* yesNo(bool b) { return b ? "yes" : "no"; }

// True only for a present range at location 0 with length 0, so a missing range falls in neither
// the summary's non-{0,0} count nor its zero-zero count.
bool isZeroZero(const std::optional<TextRange>& r) { return r && r->location == 0 && r->length == 0; }

// AXFrame, else AXPosition and AXSize.
std::optional<Rect> readFrame(const UIElement& element) {
    if (auto frame = readRect(element, "AXFrame")) return frame;
    std::optional<ax::Value> position, size;
    // Either fallback read failing, or succeeding without a value, leaves no frame; a position
    // alone is not enough.
    if (ax::copyAttributeValue(element, "AXPosition", position) != ax::Error::success ||
        ax::copyAttributeValue(element, "AXSize", size) != ax::Error::success || !position || !size) {
        return std::nullopt;
    }
    const auto p = position->asPoint();
    const auto s = size->asSize();
    // Values of the wrong kind, not a point or not a size, also count as no frame.
    if (!p || !s) return std::nullopt;
    return Rect(*p, *s);
}
}  // namespace

// One run's state between its pauses.
struct ManualAccessibilityProbe::Run {
    int pid = 0;
    std::string bundleID;
    UIElement application;
    // Raw status codes of setting the two flags, kept until the summary step renders them.
    std::int32_t manualResult = 0;
    std::int32_t enhancedResult = 0;
    // Baseline gets the two snapshots taken before the flags are set; stability gets two per
    // trial, so ten after five trials.
    std::vector<Snapshot> baseline;
    std::vector<Snapshot> stability;
    // The steps still to come, each after its pause.
    std::vector<std::pair<Duration, std::function<void(Run&)>>> steps;
    // Index of the next step to run; it equals steps.size() once the run is done.
    std::size_t next = 0;
};

ManualAccessibilityProbe& ManualAccessibilityProbe::shared() { return sharedSlot().get(); }
void ManualAccessibilityProbe::resetSharedForTesting() { sharedSlot().reset(); }

// The setting is read once, here; enabled_ is not changed anywhere else in this file.
ManualAccessibilityProbe::ManualAccessibilityProbe()
    : enabled_(fnd::UserDefaults::standard().boolForKey(kManualAXProbeKey)) {}

void ManualAccessibilityProbe::start() {
    // A disabled probe installs no hot key and writes no banner.
    if (!enabled_) return;
    for (const auto& line :
         bannerLines({"Manual-AX probe started. Trigger: ⌃⌥⌘M in target field."}, log_.fileName())) {
        log_.log(line);
    }
    // The hot-key closure holds the probe weakly, as install requires, so the monitor this probe
    // owns does not keep it alive.
    std::weak_ptr<ManualAccessibilityProbe> weak = weak_from_this();
    hotKey_.install(kKeyCodeM, [weak] {
        if (auto self = weak.lock()) self->handleTrigger();
    });
}

void ManualAccessibilityProbe::stop() { hotKey_.remove(); }

void ManualAccessibilityProbe::handleTrigger() {
    // A trigger while a run is still stepping is refused and logged, so two runs never interleave
    // their steps.
    if (inFlight_) {
        log_.log("WARN: probe already running, ignoring trigger");
        return;
    }
    const auto target = probeTarget(log_, "WARN: Quor is frontmost. Switch to target app and press ⌃⌥⌘M again.");
    if (!target) return;
    // Set before the run is queued, so a trigger arriving before runProbe starts is already
    // refused.
    inFlight_ = true;
    std::weak_ptr<ManualAccessibilityProbe> weak = weak_from_this();
    // The run starts on a later main-loop turn, not inside the trigger callback.
    fnd::mainLoop().async([weak, target = *target] {
        if (auto self = weak.lock()) self->runProbe(target.pid, target.bundleID);
    });
}

void ManualAccessibilityProbe::logPair(Run& run, const std::string& label, std::vector<Snapshot>* keep) {
    // Each call creates a fresh system-wide element but reuses the application element made once
    // per run; the system-wide snapshot is always logged first.
    const std::pair<std::string, UIElement> sources[] = {{"systemwide", ax::createSystemWide()},
                                                         {"app-pid", run.application}};
    for (const auto& [source, root] : sources) {
        auto snapshot = takeSnapshot(label, source, focusedUIElement(root));
        log_.log(snapshotLine(snapshot));
        // With keep null the pair is only logged, as for the t=0, t=200ms and t=500ms pairs.
        if (keep) keep->push_back(std::move(snapshot));
    }
}

void ManualAccessibilityProbe::runProbe(int pid, const std::string& bundleID) {
    auto run = std::make_shared<Run>();
    run->pid = pid;
    run->bundleID = bundleID;
    for (const auto& line : runHeaderLines(bundleID, pid, platform::events::AppEvent::mouseLocation())) log_.log(line);
    // This application element serves every later step of the run.
    run->application = ax::createApplication(pid);

    log_.log("");
    log_.log("── BASELINE (before any flag set) ──");
    logPair(*run, "baseline-pre-flag", &run->baseline);

    // Both flags are attempted whatever the first result; ax::code keeps each status as a number
    // for axErrorDescription here and in the summary.
    run->manualResult = ax::code(ax::setAttributeValue(run->application, "AXManualAccessibility", ax::Value::boolean(true)));
    run->enhancedResult =
        ax::code(ax::setAttributeValue(run->application, "AXEnhancedUserInterface", ax::Value::boolean(true)));
    log_.log("");
    log_.log("set AXManualAccessibility=true → status=" + axErrorDescription(run->manualResult));
    log_.log("set AXEnhancedUserInterface=true → status=" + axErrorDescription(run->enhancedResult));

    log_.log("");
    log_.log("── TIMING SWEEP (after flag set) ──");
    logPair(*run, "t=0", nullptr);

    auto& steps = run->steps;
    // Each pause counts from the step before it, so 200 ms and then 300 ms place the labelled
    // pairs at about 200 and 500 ms after t=0.
    steps.emplace_back(std::chrono::milliseconds(200), [this](Run& r) { logPair(r, "t=200ms", nullptr); });
    steps.emplace_back(std::chrono::milliseconds(300), [this](Run& r) {
        logPair(r, "t=500ms", nullptr);
        log_.log("");
        log_.log("── STABILITY (5 trials, 200ms apart) ──");
    });
    // With five trials 200 ms apart, the trial pairs land at about 700, 900, 1100, 1300 and 1500
    // ms after t=0.
    for (int n = 1; n <= kTrials; ++n) {
        steps.emplace_back(kTrialPause, [this, n](Run& r) { logPair(r, "trial-" + std::to_string(n), &r.stability); });
    }
    // The summary step has a zero pause, so continueRun runs it right after the last trial, in the
    // same main-loop turn.
    steps.emplace_back(Duration::zero(), [this](Run& r) {
        for (const auto& line : summaryLines(r.bundleID, r.manualResult, r.enhancedResult, r.baseline, r.stability)) {
            log_.log(line);
        }
    });
    // Every scheduled closure holds the Run strongly, so it lives until its last step.
    continueRun(run);
}

void ManualAccessibilityProbe::continueRun(std::shared_ptr<Run> run) {
    // Reaching the end of the steps is the only place inFlight_ is cleared.
    if (run->next == run->steps.size()) {
        inFlight_ = false;
        return;
    }
    const auto pause = run->steps[run->next].first;
    std::weak_ptr<ManualAccessibilityProbe> weak = weak_from_this();
    auto step = [weak, run] {
        auto self = weak.lock();
        // A released probe stops the chain here, and nothing further is scheduled.
        if (!self) return;
        // The index advances as the step is taken, so continueRun below sees the following step.
        run->steps[run->next++].second(*run);
        self->continueRun(run);
    };
    // A zero pause runs the step at once on the current stack instead of through asyncAfter.
    if (pause == Duration::zero()) {
        step();
    } else {
        fnd::mainLoop().asyncAfter(pause, step);
    }
}

ManualAccessibilityProbe::Snapshot ManualAccessibilityProbe::takeSnapshot(const std::string& label,
                                                                           const std::string& source,
                                                                           const std::optional<UIElement>& element) {
    Snapshot s;
    s.label = label;
    s.source = source;
    // Without an element only label and source are set; the rest keeps the struct defaults, e.g.
    // caret status "no-element".
    if (!element) return s;
    s.focusedOk = true;
    // A present element with no role reads "?", while a missing subrole reads "-".
    s.role = readString(*element, "AXRole").value_or("?");
    s.subrole = readString(*element, "AXSubrole").value_or("-");
    const auto value = readString(*element, "AXValue");
    s.valueReadable = value.has_value();
    // An unreadable value leaves an empty preview rather than the default "-".
    s.valuePreview = value ? diagnostics::valuePreview(*value, kPreviewCharacters) : "";
    s.charCount = readInt(*element, "AXNumberOfCharacters");
    s.selectedRange = readRange(*element, "AXSelectedTextRange");
    s.frame = readFrame(*element);
    // Caret bounds are asked for only when a selected range exists; otherwise caretBounds stays
    // empty.
    if (!s.selectedRange) {
        s.caretBoundsStatus = "no-range";
    } else {
        const auto bounds = boundsForRange(*element, *s.selectedRange);
        s.caretBoundsStatus = bounds.status;
        s.caretBounds = bounds.rect;
    }
    return s;
}

std::string ManualAccessibilityProbe::snapshotLine(const Snapshot& s) {
    std::string range = "nil";
    if (s.selectedRange) {
        range = "{" + std::to_string(s.selectedRange->location) + "," + std::to_string(s.selectedRange->length) + "}";
        // A range at location 0 with length 0 prints "{0,0} (ZERO)"; a missing range prints "nil".
        if (isZeroZero(s.selectedRange)) range += " (ZERO)";
    }
    return "  [" + s.label + "/" + s.source + "] focused=" + (s.focusedOk ? "ok" : "nil") + " role=" + s.role +
           " sub=" + s.subrole + " valReadable=" + yesNo(s.valueReadable) +
           " nChars=" + (s.charCount ? std::to_string(*s.charCount) : "nil") + " range=" + range +
           " frame=" + rectText(s.frame) + " caretStatus=" + s.caretBoundsStatus + " caret=" + rectText(s.caretBounds) +
           " val=\"" + s.valuePreview + "\"";
}

std::vector<std::string> ManualAccessibilityProbe::summaryLines(const std::string& bundleID,
                                                                std::int32_t manualResult,
                                                                std::int32_t enhancedResult,
                                                                const std::vector<Snapshot>& baseline,
                                                                const std::vector<Snapshot>& stability) {
    std::vector<std::string> lines{"", "──── SUMMARY: " + bundleID + " ────",
                                   "flag-set: AXManualAccessibility=" + axErrorDescription(manualResult) +
                                       "  AXEnhancedUserInterface=" + axErrorDescription(enhancedResult)};
    // Counts over the trial pointers, returned already as text for the "n/5" lines.
    auto count = [](const std::vector<const Snapshot*>& list, auto predicate) {
        return std::to_string(std::count_if(list.begin(), list.end(), predicate));
    };
    // Both sources are reported even if nothing of one was kept; a missing baseline then reads
    // "nil" and "no".
    for (const std::string source : {"systemwide", "app-pid"}) {
        // Only the first baseline snapshot of each source is used.
        const Snapshot* base = nullptr;
        for (const auto& s : baseline) {
            if (s.source == source) {
                base = &s;
                break;
            }
        }
        std::vector<const Snapshot*> trials;
        for (const auto& s : stability) {
            if (s.source == source) trials.push_back(&s);
        }
        lines.push_back("");
        lines.push_back("[" + source + "]");
        lines.push_back(std::string("  baseline: focused=") + (base && base->focusedOk ? "ok" : "nil") +
                        " valReadable=" + yesNo(base && base->valueReadable) + " frame=" + yesNo(base && base->frame) +
                        " range=" + yesNo(base && base->selectedRange) + " caret=" + yesNo(base && base->caretBounds));
        // The "/5" denominators are fixed text, not taken from kTrials or from how many trials
        // were kept.
        lines.push_back("  post-flag (5 stability trials):");
        lines.push_back("    focused ok       : " + count(trials, [](auto* s) { return s->focusedOk; }) + "/5");
        lines.push_back("    value readable   : " + count(trials, [](auto* s) { return s->valueReadable; }) + "/5");
        lines.push_back("    frame readable   : " + count(trials, [](auto* s) { return s->frame.has_value(); }) + "/5");
        lines.push_back("    range non-{0,0}  : " +
                        count(trials, [](auto* s) { return s->selectedRange && !isZeroZero(s->selectedRange); }) +
                        "/5  (zero-zero: " + count(trials, [](auto* s) { return isZeroZero(s->selectedRange); }) +
                        "/5)");
        lines.push_back("    caret bounds ok  : " + count(trials, [](auto* s) { return isPlausible(s->caretBounds); }) +
                        "/5  (plausible rect)");
        std::vector<Rect> frames;
        for (const auto* s : trials) {
            if (s->frame) frames.push_back(*s->frame);
        }
        // Frame spread is shown only when at least two trials of this source had a frame.
        if (frames.size() >= 2) lines.push_back("    frame variance   : " + rectSpreadText(frames));
    }
    auto any = [](const std::vector<Snapshot>& list, auto predicate) {
        return std::any_of(list.begin(), list.end(), predicate);
    };
    const auto hasFrame = [](const Snapshot& s) { return s.frame.has_value(); };
    const auto hasFocus = [](const Snapshot& s) { return s.focusedOk; };
    // "Unlocked" means the flags brought something absent before: a frame or a focused element
    // that no baseline snapshot had but some stability snapshot has. A baseline that already had
    // both gives NO, however good the trials.
    const bool unlocked = (!any(baseline, hasFrame) && any(stability, hasFrame)) ||
                          (!any(baseline, hasFocus) && any(stability, hasFocus));
    lines.push_back("");
    lines.push_back("──── VERDICT ────");
    lines.push_back(std::string("AXManualAccessibility unlocked AX tree? ") + (unlocked ? "YES" : "NO"));
    lines.push_back(std::string("  - focused element available post-flag : ") + yesNo(any(stability, hasFocus)) +
                    "  (baseline: " + yesNo(any(baseline, hasFocus)) + ")");
    lines.push_back(std::string("  - field frame readable post-flag      : ") + yesNo(any(stability, hasFrame)) +
                    "  (baseline: " + yesNo(any(baseline, hasFrame)) + ")");
    // Value, range and caret lines report only the trials, with no baseline comparison.
    lines.push_back(std::string("  - typed value readable post-flag      : ") +
                    yesNo(any(stability, [](const Snapshot& s) { return s.valueReadable; })));
    lines.push_back(std::string("  - real (non-zero-zero) range post-flag: ") +
                    yesNo(any(stability, [](const Snapshot& s) { return s.selectedRange && !isZeroZero(s.selectedRange); })));
    lines.push_back(std::string("  - caret pixel bounds post-flag        : ") +
                    yesNo(any(stability, [](const Snapshot& s) { return isPlausible(s.caretBounds); })));
    lines.push_back("");
    return lines;
}

}  // namespace quor::diagnostics
