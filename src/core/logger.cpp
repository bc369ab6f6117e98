#include "core/logger.hpp"

#include "platform/foundation/clock.hpp"
#include "platform/foundation/date.hpp"
#include "platform/foundation/folders.hpp"
#include "platform/foundation/regex.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quor::core {
namespace fnd = platform::foundation;
namespace {

// Everything the logger keeps for the life of the process. The queue is the
// last member, so it is destroyed first: at exit it writes what is queued
// while the rest is still alive.
struct LoggerState {
    int minimumLogLevel = configuredLogLevel();
    fnd::UnifiedLog appOSLog{"com.quor.app", "Quor"};
    std::once_flag logFileOnce;
    std::filesystem::path logFile;
    // Each line's time, local, on the program's wall clock.
    fnd::DateFormatter lineTime{"yyyy-MM-dd HH:mm:ss.SSS", fnd::TimeZone::process()};
    fnd::SerialQueue queue{"com.quor.logger"};
};

std::mutex gStateMutex;
std::unique_ptr<LoggerState> gStateOwner;
std::atomic<LoggerState*> gState{nullptr};

// A line logged by the thread that is building the state, from inside the
// building: the date kit reports a zone that falls back to ICU's rules while
// the line formatter is made. Such a line cannot wait for the state (its own
// thread holds the lock), so it is held and written once the state exists.
struct HeldLine {
    std::string level;
    LogType type;
    std::string message;
};
thread_local std::vector<HeldLine>* tHeldWhileBuilding = nullptr;

LoggerState& state() {
    if (auto* s = gState.load(std::memory_order_acquire)) return *s;
    std::vector<HeldLine> held;
    LoggerState* current = nullptr;
    {
        std::lock_guard lock(gStateMutex);
        if (!gStateOwner) {
            // The time zone is the one current when the logger starts.
            tzset();
            tHeldWhileBuilding = &held;
            struct StopHolding {
                ~StopHolding() { tHeldWhileBuilding = nullptr; }
            } stopHolding;
            gStateOwner = std::make_unique<LoggerState>();
            gState.store(gStateOwner.get(), std::memory_order_release);
        }
        current = gStateOwner.get();
    }
    for (const auto& line : held) appLog(line.level, line.type, line.message);
    return *current;
}

// The log file of one logger state, computed once on first use. A folder that
// cannot be made is not an error here: the lines are lost, nothing else.
const std::filesystem::path& logFileOf(LoggerState& s) {
    std::call_once(s.logFileOnce, [&s] {
        const auto folder = fnd::libraryFolder() / "Logs" / "Quor";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        s.logFile = folder / "quor.log";
        if (!std::filesystem::exists(s.logFile, ec)) std::ofstream(s.logFile, std::ios::app);
    });
    return s.logFile;
}

// Writes a line whose level and message are one line each already.
void writeLine(LoggerState& s, std::string_view level, std::string_view message) {
    std::string line;
    line.reserve(message.size() + level.size() + 32);
    line.append("[").append(s.lineTime.string(fnd::now())).append("] [").append(level).append("] ");
    line.append(message).append("\n");
    std::FILE* file = std::fopen(logFileOf(s).c_str(), "r+");
    if (!file) return;
    std::fseek(file, 0, SEEK_END);
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
}

void appendLine(LoggerState& s, std::string_view level, std::string_view message) {
    writeLine(s, oneLogLine(level), oneLogLine(message));
}

// The platform layer's own reports (a main-loop block that threw) are lines
// of this log like any other.
const bool gProgramLogWriterInstalled = [] {
    fnd::setProgramLogWriter([](std::string_view level, std::string_view message) { appLog(level, message); });
    return true;
}();

// Whether the scalar would break the line or hide in it: C0 and C1 controls,
// DEL, and the Unicode line and paragraph separators.
bool needsEscape(char32_t scalar) {
    return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F) || scalar == 0x2028 || scalar == 0x2029;
}

}  // namespace

std::string oneLogLine(std::string_view message) {
    const bool plain = std::all_of(message.begin(), message.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F;
    });
    if (plain) return std::string(message);
    std::string out;
    out.reserve(message.size() + 8);
    // Invalid UTF-8 reads as U+FFFD, which is written as such.
    for (const char32_t scalar : fnd::text::unicodeScalars(message)) {
        if (!needsEscape(scalar)) {
            fnd::text::appendScalar(out, scalar);
        } else if (scalar == '\n') {
            out += "\\n";
        } else if (scalar == '\r') {
            out += "\\r";
        } else if (scalar == '\t') {
            out += "\\t";
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(scalar));
            out += escaped;
        }
    }
    return out;
}

int logLevelRank(std::string_view level) {
    if (level == "DEBUG") return 0;
    if (level == "ERROR") return 2;
    return 1;
}

int configuredLogLevel() {
    const auto setting = fnd::UserDefaults::standard().stringForKey("logLevel").value_or("INFO");
    return logLevelRank(fnd::text::uppercased(setting));
}

void appLog(std::string_view level, LogType type, std::string_view message) {
    if (tHeldWhileBuilding) {
        tHeldWhileBuilding->push_back({std::string(level), type, std::string(message)});
        return;
    }
    auto& s = state();
    if (logLevelRank(level) < s.minimumLogLevel) return;
    // Escaped once, here, for both sinks.
    std::string line = oneLogLine(message);
    s.appOSLog.write(type, line);
    s.queue.async([&s, level = oneLogLine(level), line = std::move(line)] { writeLine(s, level, line); });
}

void appLog(std::string_view level, std::string_view message) {
    const LogType type = level == "DEBUG" ? LogType::Debug : level == "ERROR" ? LogType::Error : LogType::Info;
    appLog(level, type, message);
}

void enqueueLogLine(std::string_view level, std::string_view message) {
    auto& s = state();
    s.queue.async([&s, level = std::string(level), message = std::string(message)] { appendLine(s, level, message); });
}

const std::filesystem::path& logFileURL() { return logFileOf(state()); }

void appendLogLine(std::string_view level, std::string_view message) { appendLine(state(), level, message); }

platform::foundation::SerialQueue& logQueue() { return state().queue; }

void resetLoggerForTesting() {
    std::unique_ptr<LoggerState> old;
    {
        std::lock_guard lock(gStateMutex);
        gState.store(nullptr, std::memory_order_release);
        old = std::move(gStateOwner);
    }
    old.reset();  // its queue writes what is queued, into the state it was queued for
}

}  // namespace quor::core
