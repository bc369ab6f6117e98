#pragma once
// appLog: the one logging entry point of the program. Each accepted line goes
// to the program's log file (appended on a private serial queue) and to the
// unified log. Messages are flat key=value lines that begin with an event
// family word; the logger adds only the time and the level.

#include "platform/foundation/log_sinks.hpp"
#include "platform/foundation/serial_queue.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace quor::core {

using platform::foundation::LogType;

// Ranks a level word: "DEBUG" 0, "INFO" 1, "ERROR" 2, any other word 1.
int logLevelRank(std::string_view level);

// The message as one log line: a line break, any other control character and
// a Unicode line or paragraph separator written escaped ("\n", "\r", "\t",
// "\u001B"), and bytes that are not UTF-8 as U+FFFD. Every writer of a log
// file passes its text through it, so that no text from outside can start a
// line of its own. Text without such characters comes back unchanged.
std::string oneLogLine(std::string_view message);

// Writes one message when its level reaches the `logLevel` setting, read once
// per process. Callable from any thread; never waits for the file.
void appLog(std::string_view level, LogType type, std::string_view message);
// The same, with the unified-log type that goes with the level word
// (DEBUG → debug, ERROR → error, anything else → info).
void appLog(std::string_view level, std::string_view message);

// Queues one file line (no threshold); for the few places that write the
// logging steps out inline.
void enqueueLogLine(std::string_view level, std::string_view message);
// Appends one line to the log file; runs on the logger's queue only.
void appendLogLine(std::string_view level, std::string_view message);
// The rank of the `logLevel` setting (default "INFO").
int configuredLogLevel();
// ~/Library/Logs/Quor/quor.log; the folder and an empty file are created on first use.
const std::filesystem::path& logFileURL();
// The serial queue "com.quor.logger" that owns the file.
platform::foundation::SerialQueue& logQueue();

// Writes every queued line and forgets the logger's once-per-process state, so
// that the next line reads the settings and the home folder again (tests).
void resetLoggerForTesting();

}  // namespace quor::core
