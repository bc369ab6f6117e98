/*
 * Sends each unified-log record and console line to every live LogCapture, then optionally to
 * standard error or standard output. Fan-out takes the captures-list mutex, then each capture's
 * own mutex; writing to a stream takes one output mutex, so lines from different threads never
 * interleave. Captures add themselves to the list on construction and remove themselves on
 * destruction. The program log writer and thrown-block observer are atomic function pointers that
 * can be swapped from any thread.
 */
#include "platform/foundation/log_sinks.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quor::platform::foundation {
namespace {

std::mutex gCapturesMutex;
std::vector<LogCapture*> gCaptures;

std::atomic<int> gEcho{-1};  // -1: not yet read from the environment

// The environment is read only on first use. A setting made by setEchoToStandardError before then
// wins, since a stored 0 or 1 stops the lookup. Two threads racing here both store the same value.
bool echoToStandardError() {
    int echo = gEcho.load();
    if (echo < 0) {
        const char* env = std::getenv("QUOR_LOG_STDERR");
        echo = (env && std::strcmp(env, "1") == 0) ? 1 : 0;
        gEcho.store(echo);
    }
    return echo == 1;
}

std::mutex gOutputMutex;
std::atomic<bool> gConsoleToStandardOutput{true};

}  // namespace

std::string_view logTypeName(LogType type) {
    switch (type) {
        case LogType::Default: return "default";
        case LogType::Info: return "info";
        case LogType::Debug: return "debug";
        case LogType::Error: return "error";
        case LogType::Fault: return "fault";
    }
    return "default";
}

UnifiedLog::UnifiedLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void UnifiedLog::setEchoToStandardError(bool on) { gEcho.store(on ? 1 : 0); }

// Captures are filled before the echo, under the list lock then each capture's lock; the capture
// getters take only their own lock, so the two are never taken in the opposite order.
void UnifiedLog::write(LogType type, std::string_view message) const {
    {
        std::lock_guard lock(gCapturesMutex);
        for (auto* capture : gCaptures) {
            std::lock_guard captureLock(capture->mutex_);
            capture->records_.push_back({subsystem_, category_, type, std::string(message)});
        }
    }
    if (echoToStandardError()) {
        std::lock_guard lock(gOutputMutex);
        // The message is printed with %.*s because a string_view need not end in a null character.
        std::fprintf(stderr, "%s[%s] <%s> %.*s\n", subsystem_.c_str(), category_.c_str(),
                     std::string(logTypeName(type)).c_str(), static_cast<int>(message.size()), message.data());
    }
}

namespace {

// Constant-initialised, so a writer installed while the program starts is kept.
std::atomic<ProgramLogWriter> gProgramLogWriter{nullptr};
std::atomic<ThrownBlockObserver> gThrownBlockObserver{nullptr};

}  // namespace

void setProgramLogWriter(ProgramLogWriter writer) { gProgramLogWriter.store(writer); }

void programLog(std::string_view level, std::string_view message) {
    if (const auto writer = gProgramLogWriter.load()) {
        writer(level, message);
        return;
    }
    // Built on first use only when no writer is installed.
    static const UnifiedLog fallback{"com.quor.app", "Quor"};
    // Only "ERROR" and "DEBUG" are recognised; any other level, "WARN" for instance, is written as
    // Info.
    fallback.write(level == "ERROR" ? LogType::Error : level == "DEBUG" ? LogType::Debug : LogType::Info, message);
}

void setThrownBlockObserver(ThrownBlockObserver observer) { gThrownBlockObserver.store(observer); }

void runLoggingExceptions(std::string_view where, const std::function<void()>& block) {
    const auto report = [where](std::string_view what) {
        programLog("ERROR", std::string(where) + ": a block threw: " + std::string(what));
        // The observer runs after the line is logged, and only if one is installed at that moment.
        if (const auto observer = gThrownBlockObserver.load()) observer(where, what);
    };
    try {
        block();
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("an exception of unknown type");
    }
}

namespace {

void writeConsole(std::string_view text) {
    if (!gConsoleToStandardOutput.load()) return;
    std::lock_guard lock(gOutputMutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    // Each line is flushed at once, so output is not held back in the buffer.
    std::fflush(stdout);
}

}  // namespace

void consoleLine(std::string_view text) {
    {
        std::lock_guard lock(gCapturesMutex);
        for (auto* capture : gCaptures) {
            std::lock_guard captureLock(capture->mutex_);
            capture->console_.emplace_back(text);
        }
    }
    writeConsole(text);
}

void consoleTraceLine(std::string_view text) {
    {
        std::lock_guard lock(gCapturesMutex);
        for (auto* capture : gCaptures) {
            std::lock_guard captureLock(capture->mutex_);
            capture->trace_.emplace_back(text);
        }
    }
    writeConsole(text);
}

void setConsoleToStandardOutput(bool on) { gConsoleToStandardOutput.store(on); }

// Registers this capture; from here on every sink call also appends to it.
LogCapture::LogCapture() {
    std::lock_guard lock(gCapturesMutex);
    gCaptures.push_back(this);
}

LogCapture::~LogCapture() {
    std::lock_guard lock(gCapturesMutex);
    // Removal under the list lock means a writer holding that lock never reaches a capture whose
    // members are being destroyed.
    gCaptures.erase(std::remove(gCaptures.begin(), gCaptures.end(), this), gCaptures.end());
}

std::vector<UnifiedLogRecord> LogCapture::unifiedRecords() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> LogCapture::consoleLines() const {
    std::lock_guard lock(mutex_);
    return console_;
}

std::vector<std::string> LogCapture::traceLines() const {
    std::lock_guard lock(mutex_);
    return trace_;
}

std::vector<std::string> LogCapture::unifiedMessages(std::string_view category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_) {
        // An empty category selects every record.
        if (category.empty() || r.category == category) out.push_back(r.message);
    }
    return out;
}

std::vector<std::string> LogCapture::unifiedMessagesContaining(std::string_view needle) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_) {
        if (r.message.find(needle) != std::string::npos) out.push_back(r.message);
    }
    return out;
}

}  // namespace quor::platform::foundation
