#pragma once
// The log file of one diagnostic probe under ~/Library/Logs/Quor/: each
// message becomes one line "[yyyy-MM-dd HH:mm:ss.SSS] message", appended on
// the probe's own serial queue ("com.quor.<name>.log"), so lines reach the
// file in the order they were logged. The file is opened, appended to and
// closed for every line; a line that cannot be written is dropped.
//
// Also the lines every probe writes the same way: its banner at start and the
// header of a run.

#include "platform/foundation/date.hpp"
#include "platform/foundation/geometry.hpp"
#include "platform/foundation/serial_queue.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quor::diagnostics {

class ProbeLog {
public:
    // `name` gives the queue label "com.quor.<name>.log"; `fileName` the file
    // in the logs folder.
    ProbeLog(std::string name, std::string fileName);
    ~ProbeLog();

    void log(std::string message);
    // One message of several lines: only the first carries the time stamp.
    // Each line stays one line, whatever it holds.
    void logBlock(std::vector<std::string> lines);
    // Waits until every line logged before has been written (tests).
    void drain();
    const std::string& queueLabel() const { return label_; }
    const std::string& fileName() const { return fileName_; }
    // ~/Library/Logs/Quor/<file name>; the folder is created on first use.
    const std::filesystem::path& fileURL();

private:
    platform::foundation::SerialQueue& queue();
    void write(const std::vector<std::string>& lines);

    std::string label_;
    std::string fileName_;
    std::mutex mutex_;
    std::unique_ptr<platform::foundation::SerialQueue> queue_;
    std::unique_ptr<platform::foundation::DateFormatter> formatter_;  // the queue's only
    std::optional<std::filesystem::path> fileURL_;
};

// A line of 64 copies of one character: the banner's "=" and the run's "#".
std::string ruleLine(char c);
// The banner: a rule of "=", the probe's lines, "Log: ~/Library/Logs/Quor/"
// and the file's name, a rule of "=".
std::vector<std::string> bannerLines(const std::vector<std::string>& probeLines, const std::string& fileName);
// The head of a run: an empty line, a rule of "#", "PROBE RUN  app=<bundle>
// pid=<pid>  mouse=(<x>,<y>)" with whole coordinates, a rule of "#".
std::vector<std::string> runHeaderLines(const std::string& bundleID, int pid, platform::foundation::Point mouse);

}  // namespace quor::diagnostics
