#pragma once
// Where the program's diagnostic text goes besides its own log files: the
// system's unified log (subsystem, category, type, text) and plain console
// lines. Both can be captured by tests; the unified log is echoed to standard
// error when QUOR_LOG_STDERR is set to 1 or when asked.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quor::platform::foundation {

enum class LogType { Default, Info, Debug, Error, Fault };

std::string_view logTypeName(LogType type);

struct UnifiedLogRecord {
    std::string subsystem;
    std::string category;
    LogType type;
    std::string message;
};

// One handle of the unified log, as a component creates it once.
class UnifiedLog {
public:
    UnifiedLog(std::string subsystem, std::string category);
    void write(LogType type, std::string_view message) const;

    static void setEchoToStandardError(bool on);

private:
    std::string subsystem_;
    std::string category_;
};

// The program's own log, for the few reports of this layer (a main-loop block
// that threw). The logger above this layer installs itself as the writer, so
// such a line lands where every other line of the program does; until then it
// goes to the unified log under the program's subsystem.
using ProgramLogWriter = void (*)(std::string_view level, std::string_view message);
void setProgramLogWriter(ProgramLogWriter writer);
void programLog(std::string_view level, std::string_view message);
// Runs the block; an exception that escapes it is logged as ERROR
// "<where>: a block threw: <what>" and goes no further, so that one missed
// failure ends the block and never the program.
void runLoggingExceptions(std::string_view where, const std::function<void()>& block);
// Told of every exception that runLoggingExceptions stopped, after its line is
// logged, on the thread that ran the block. The test harness installs one, so
// that a test fails when the program threw inside queued work instead of
// passing with only a log line to show for it.
using ThrownBlockObserver = void (*)(std::string_view where, std::string_view what);
void setThrownBlockObserver(ThrownBlockObserver observer);

// A plain line on the console (standard output), as a print statement writes it.
void consoleLine(std::string_view text);
// Whether console lines reach standard output (on by default). A host whose
// standard output is something else (the simulated desktop's timeline) turns
// it off; captures still receive the lines.
void setConsoleToStandardOutput(bool on);
// A console line of a fine-grained trace (one per streamed token, say): it
// goes where console lines go, but captures keep it apart (`traceLines`), so
// a host that shows the program's console lines is not flooded by it.
void consoleTraceLine(std::string_view text);

// Collects what the sinks receive while it lives. Captures nest: every live
// capture receives every record.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<UnifiedLogRecord> unifiedRecords() const;
    std::vector<std::string> consoleLines() const;
    std::vector<std::string> traceLines() const;
    // The messages of the unified log, in order, for one category ("" = all).
    std::vector<std::string> unifiedMessages(std::string_view category = "") const;
    // The messages of the unified log, in order, that contain `needle`.
    std::vector<std::string> unifiedMessagesContaining(std::string_view needle) const;

private:
    friend class UnifiedLog;
    friend void consoleLine(std::string_view text);
    friend void consoleTraceLine(std::string_view text);
    mutable std::mutex mutex_;
    std::vector<UnifiedLogRecord> records_;
    std::vector<std::string> console_;
    std::vector<std::string> trace_;
};

}  // namespace quor::platform::foundation
