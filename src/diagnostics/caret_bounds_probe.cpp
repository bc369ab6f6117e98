/*
 * A diagnostic that, while its user default is on, installs the hot key its banner names. Each
 * press picks a target application and runs kTrials trials. Each trial reads the focused element
 * through two roots, the system-wide element and the application's element by pid. For each
 * element it measures caret bounds four ways: the selected range, an empty range at the
 * selection's start, the character before it, and the insertion point's line. Each measurement
 * becomes a Row, logged when it is made and later gathered into a summary table and per-source,
 * per-method stability lines, all written through log_.
 */
#include "diagnostics/caret_bounds_probe.hpp"

#include "platform/foundation/number_format.hpp"
#include "platform/foundation/shared_instance.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <iomanip>
#include <map>
#include <sstream>

namespace quor::diagnostics {
namespace fnd = platform::foundation;
namespace ax = platform::ax;

namespace {
// The factory makes a fresh probe on first use and again after resetSharedForTesting.
fnd::SharedInstance<CaretBoundsProbe>& sharedSlot() {
    static fnd::SharedInstance<CaretBoundsProbe> slot([] { return std::make_shared<CaretBoundsProbe>(); });
    return slot;
}

// Location 5 and length 0 give "{5,0}".
std::string rangeText(std::int64_t location, std::int64_t length) {
    return "{" + std::to_string(location) + "," + std::to_string(length) + "}";
}

std::string rowBoundsText(const std::optional<Rect>& r) {
    if (!r) return "-";
    // Each number has one decimal, so a rect at (12,30) of size 2×18 gives "(12.0,30.0,2.0x18.0)".
    return fnd::text::formatC("(%.1f,%.1f,%.1fx%.1f)", r->origin.x, r->origin.y, r->size.width, r->size.height);
}

std::string tableBoundsText(const std::optional<Rect>& r) {
    if (!r) return "-";
    // The numbers are left-aligned in fixed widths so the columns line up; x=12.5 is written as
    // "12.5" padded to 7 characters.
    return fnd::text::formatC("x=%-7.1f y=%-7.1f w=%-6.1f h=%-6.1f", r->origin.x, r->origin.y, r->size.width,
                        r->size.height);
}

// One table row; the "%s" columns pad by bytes, as C strings do.
std::string tableRow(const CaretBoundsProbe::Row& row) {
    const std::string bounds = tableBoundsText(row.bounds);
    std::ostringstream line;
    // Each width plus its one separating blank matches its header column: "trial" and two blanks
    // take 7 characters, the width 6 plus one blank.
    line << std::left << std::setw(6) << row.trial << ' ' << std::setw(12) << row.elementSource << ' '
         << std::setw(7) << row.method << ' ' << std::setw(34) << row.rangeUsed << ' ' << std::setw(22)
         << row.boundsStatus << ' ' << std::setw(39) << bounds << ' ' << (row.plausible ? "yes" : "no");
    return line.str();
}

CaretBoundsProbe::Row missingRangeRow(int trial, const std::string& source, int method, std::string rangeUsed,
                                      std::string status) {
    // A row without a measurement has no bounds and is never plausible.
    return {trial, source, method, std::move(rangeUsed), std::move(status), std::nullopt, false};
}

CaretBoundsProbe::Row measuredRow(int trial, const std::string& source, int method, std::string rangeUsed,
                                  const RangeBounds& bounds) {
    // Plausibility is whatever isPlausible judges of the rect the bounds lookup returned.
    return {trial, source, method, std::move(rangeUsed), bounds.status, bounds.rect, isPlausible(bounds.rect)};
}

std::optional<ax::TextRange> rangeForLine(const UIElement& element, std::int64_t line) {
    std::optional<ax::Value> value;
    // Asks the element for the character range of a line through the AXRangeForLine parameterized
    // attribute.
    if (ax::copyParameterizedAttributeValue(element, "AXRangeForLine", ax::Value::integer(line), value) !=
            ax::Error::success ||
        !value) {
        // An error, or success with no value, gives none, and so does a value that asRange cannot
        // read as a range.
        return std::nullopt;
    }
    return value->asRange();
}
}  // namespace

CaretBoundsProbe& CaretBoundsProbe::shared() { return sharedSlot().get(); }
void CaretBoundsProbe::resetSharedForTesting() { sharedSlot().reset(); }

// The default is read once, at construction; changing it later matters only to a probe made after
// a reset.
CaretBoundsProbe::CaretBoundsProbe() : enabled_(fnd::UserDefaults::standard().boolForKey(kCaretBoundsProbeKey)) {}

void CaretBoundsProbe::start() {
    // A disabled probe installs no hot key, so handleTrigger never runs.
    if (!enabled_) return;
    for (const auto& line :
         bannerLines({"Caret bounds probe started. Trigger: ⌃⌥⌘P in target field."}, log_.fileName())) {
        log_.log(line);
    }
    // The callback holds only a weak reference, so a press after the probe is gone does nothing.
    // weak_from_this yields a reference only when the probe is owned by a shared_ptr, as the
    // shared slot's make_shared ensures.
    std::weak_ptr<CaretBoundsProbe> weak = weak_from_this();
    hotKey_.install(kKeyCodeP, [weak] {
        if (auto self = weak.lock()) self->handleTrigger();
    });
}

void CaretBoundsProbe::stop() { hotKey_.remove(); }

void CaretBoundsProbe::handleTrigger() {
    // With no target, such as when the program itself is frontmost as the warning says, the run
    // stops before its header.
    const auto target = probeTarget(log_, "WARN: Quor is frontmost. Switch to target app and press ⌃⌥⌘P again.");
    if (!target) return;
    // The mouse location is recorded once per run, in the header, not once per trial.
    for (const auto& line : runHeaderLines(target->bundleID, target->pid, platform::events::AppEvent::mouseLocation())) {
        log_.log(line);
    }
    std::vector<Row> rows;
    // Rows accumulate in order of trial, then source, then method, and the summary table keeps
    // that order.
    for (int trial = 1; trial <= kTrials; ++trial) {
        auto trialRows = runTrial(trial, target->pid);
        rows.insert(rows.end(), trialRows.begin(), trialRows.end());
    }
    for (const auto& line : summaryLines(target->bundleID, rows)) log_.log(line);
}

std::vector<CaretBoundsProbe::Row> CaretBoundsProbe::runTrial(int trial, int pid) {
    std::vector<Row> rows;
    // Reading the caret through both the system-wide root and the application's root lets a run
    // compare the two routes to the same caret.
    const std::pair<std::string, UIElement> sources[] = {{"systemwide", ax::createSystemWide()},
                                                         {"app-pid", ax::createApplication(pid)}};
    for (const auto& [source, root] : sources) {
        const auto focused = focusedUIElement(root);
        log_.log("[trial " + std::to_string(trial) + "] " + source + " focused element: " + (focused ? "ok" : "nil"));
        if (!focused) {
            // A source with no focused element contributes one method-0 row, "no-element", and no
            // method rows.
            rows.push_back(missingRangeRow(trial, source, 0, "-", "no-element"));
            continue;
        }
        describeElement(*focused, source);
        auto methodRows = runMethods(*focused, source, trial);
        rows.insert(rows.end(), methodRows.begin(), methodRows.end());
    }
    return rows;
}

void CaretBoundsProbe::describeElement(const UIElement& element, const std::string& source) {
    const auto count = readInt(element, "AXNumberOfCharacters");
    log_.log("  [" + source + "] role=" + readString(element, "AXRole").value_or("?") +
             " subrole=" + readString(element, "AXSubrole").value_or("-") +
             " id=" + readString(element, "AXIdentifier").value_or("-") +
             " nChars=" + std::to_string(count.value_or(-1)) + " value=\"" +
             valuePreview(readString(element, "AXValue").value_or(""), kPreviewCharacters) + "\"");
}

std::vector<CaretBoundsProbe::Row> CaretBoundsProbe::runMethods(const UIElement& element, const std::string& source,
                                                                int trial) {
    const std::string prefix = "[trial " + std::to_string(trial) + "/" + source + "] ";
    // The selected range is read once and reused by methods 1 to 3.
    const auto selected = readRange(element, "AXSelectedTextRange");
    log_.log(prefix + "selectedRange=" + (selected ? rangeText(selected->location, selected->length) : "nil"));

    std::vector<Row> rows;
    auto add = [&](Row row) {
        logRow(row);
        rows.push_back(std::move(row));
    };
    if (selected) {
        const auto loc = selected->location;
        // For a selection {10,4}, method 1 measures {10,4}, method 2 {10,0}, and method 3 {9,1}.
        add(measuredRow(trial, source, 1, rangeText(loc, selected->length), boundsForRange(element, *selected)));
        add(measuredRow(trial, source, 2, rangeText(loc, 0), boundsForRange(element, {loc, 0})));
    } else {
        add(missingRangeRow(trial, source, 1, "n/a", "no-selected-range"));
        add(missingRangeRow(trial, source, 2, "n/a", "no-selected-range"));
    }
    // Method 3 needs a character before the caret, so a caret at location 0 or a missing range
    // skips it.
    if (selected && selected->location > 0) {
        const auto loc = selected->location;
        add(measuredRow(trial, source, 3, rangeText(loc - 1, 1), boundsForRange(element, {loc - 1, 1})));
    } else {
        add(missingRangeRow(trial, source, 3, "n/a (caret at 0 or no range)", "skipped"));
    }

    const auto line = readInt(element, "AXInsertionPointLineNumber");
    if (!line) {
        add(missingRangeRow(trial, source, 4, "n/a", "no-insertion-point-line"));
        // Without an insertion-point line, method 4 gets a missing row and the method rows end
        // here.
        return rows;
    }
    log_.log(prefix + "insertionPointLine=" + std::to_string(*line));
    const std::string lineText = "line=" + std::to_string(*line);
    const auto lineRange = rangeForLine(element, *line);
    if (!lineRange) {
        add(missingRangeRow(trial, source, 4, lineText, "no-range-for-line"));
    } else {
        // The range column reads like "line=2 → {40,18}", tying the line number to the range
        // measured.
        add(measuredRow(trial, source, 4, lineText + " → " + rangeText(lineRange->location, lineRange->length),
                        boundsForRange(element, *lineRange)));
    }
    return rows;
}

void CaretBoundsProbe::logRow(const Row& row) {
    log_.log("  [t" + std::to_string(row.trial) + "/" + row.elementSource + "] m" + std::to_string(row.method) +
             " range=" + row.rangeUsed + " status=" + row.boundsStatus + " bounds=" + rowBoundsText(row.bounds) +
             " plausible=" + (row.plausible ? "yes" : "no"));
}

std::vector<std::string> CaretBoundsProbe::summaryLines(const std::string& bundleID, const std::vector<Row>& rows) {
    // The table header's column widths match the setw widths in tableRow.
    std::vector<std::string> lines{"", "──── SUMMARY: " + bundleID + " ────",
                                   "trial  source       method  range                              status        "
                                   "         bounds                                  plausible"};
    for (const auto& row : rows) lines.push_back(tableRow(row));
    lines.push_back("");
    lines.push_back("──── STABILITY (plausible-count / 5, and rect range across plausible trials) ────");
    std::map<std::string, std::vector<const Row*>> groups;
    // Rows are grouped by source and method, such as "systemwide/m2", one group per key across all
    // trials.
    for (const auto& row : rows) groups[row.elementSource + "/m" + std::to_string(row.method)].push_back(&row);
    // std::map walks its keys in sorted order, so "app-pid/..." groups print before
    // "systemwide/..." ones.
    for (const auto& [key, group] : groups) {
        std::vector<Rect> plausible;
        for (const auto* row : group) {
            // Only rows marked plausible add a rect to the spread.
            if (row->plausible) plausible.push_back(*row->bounds);
        }
        // With no plausible rects the spread column is "-".
        const std::string spread = plausible.empty() ? "-" : rectSpreadText(plausible);
        lines.push_back("  " + key + ": " + std::to_string(plausible.size()) + "/5  " + spread);
    }
    lines.push_back("");
    return lines;
}

}  // namespace quor::diagnostics
