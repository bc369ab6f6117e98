/*
 * Writes probe log lines off the caller's thread. log and logBlock queue a write on a serial queue
 * made on first use; write stamps each block once and appends it to the file. The destructor
 * drains that queue, and queue() and fileURL() take the mutex.
 */
#include "diagnostics/probe_log.hpp"

#include "accessibility/accessibility_manager.hpp"
#include "core/logger.hpp"
#include "platform/foundation/folders.hpp"

#include <fstream>

namespace quor::diagnostics {
namespace fnd = platform::foundation;

namespace {
// The rules of a banner and a run header are this many characters long.
constexpr std::size_t kRuleLength = 64;
}  // namespace

ProbeLog::ProbeLog(std::string name, std::string fileName)
    : label_("com.quor." + std::move(name) + ".log"), fileName_(std::move(fileName)) {}

ProbeLog::~ProbeLog() {
    // Queued writes capture this, so they must finish before the members go away.
    if (queue_) queue_->drain();
}

fnd::SerialQueue& ProbeLog::queue() {
    std::lock_guard lock(mutex_);
    // Created under the mutex, so concurrent first calls share one queue.
    if (!queue_) queue_ = std::make_unique<fnd::SerialQueue>(label_);
    return *queue_;
}

const std::filesystem::path& ProbeLog::fileURL() {
    std::lock_guard lock(mutex_);
    if (!fileURL_) {
        const auto folder = fnd::logsFolder() / "Quor";
        std::error_code ignored;
        // A folder that cannot be created is ignored here; the later open then fails and the block
        // is dropped.
        std::filesystem::create_directories(folder, ignored);
        fileURL_ = folder / fileName_;
    }
    return *fileURL_;
}

void ProbeLog::log(std::string message) { logBlock({std::move(message)}); }

void ProbeLog::logBlock(std::vector<std::string> lines) {
    queue().async([this, lines = std::move(lines)] { write(lines); });
}

void ProbeLog::drain() { queue().drain(); }

void ProbeLog::write(const std::vector<std::string>& lines) {
    // An empty block writes nothing, not even a time stamp.
    if (lines.empty()) return;
    if (!formatter_) formatter_ = std::make_unique<fnd::DateFormatter>("yyyy-MM-dd HH:mm:ss.SSS", fnd::TimeZone::process());
    // Probes log what other applications show: a line break in it is written
    // escaped, so that only the probe itself decides where a line ends.
    std::string text = "[" + formatter_->string(fnd::now()) + "] ";
    // The whole block goes out in one append, with the time stamp only before its first line.
    for (const auto& line : lines) text.append(core::oneLogLine(line)).append("\n");
    std::ofstream out(fileURL(), std::ios::app | std::ios::binary);
    // A file that cannot be opened drops the block without any report.
    if (!out) return;
    out << text;
}

std::string ruleLine(char c) { return std::string(kRuleLength, c); }

std::vector<std::string> bannerLines(const std::vector<std::string>& probeLines, const std::string& fileName) {
    std::vector<std::string> lines{ruleLine('=')};
    lines.insert(lines.end(), probeLines.begin(), probeLines.end());
    lines.push_back("Log: ~/Library/Logs/Quor/" + fileName);
    lines.push_back(ruleLine('='));
    return lines;
}

std::vector<std::string> runHeaderLines(const std::string& bundleID, int pid, fnd::Point mouse) {
    return {"",
            ruleLine('#'),
            "PROBE RUN  app=" + bundleID + "  pid=" + std::to_string(pid) + "  mouse=(" +
                accessibility::wholeNumber(mouse.x) + "," + accessibility::wholeNumber(mouse.y) + ")",
            ruleLine('#')};
}

}  // namespace quor::diagnostics
