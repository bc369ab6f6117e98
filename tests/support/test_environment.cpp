/*
 * Builds and tears down the isolated world each test runs in: a fresh temporary home folder made
 * by mkdtemp and set as HOME through ProcessInfo, a manual clock with a main loop running on it,
 * and freshly reset defaults, notification centre, machine overrides, logger and captured log
 * sinks. The destructor undoes this in a fixed order. It flushes the logger while the home folder
 * still exists, drops the manual clock, installs a new main loop in place of the test's, and
 * deletes the folder last. It also reads the program's log file back and splits each line into
 * level and message.
 */
#include "test_environment.hpp"

#include "core/logger.hpp"
#include "platform/foundation/disk_capacity.hpp"
#include "platform/foundation/event_store.hpp"
#include "platform/foundation/language_recognizer.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/foundation/user_notifications.hpp"

#include <cstdlib>
#include <fstream>

namespace quor::testing {
namespace fnd = platform::foundation;

namespace {
// What a test may have set on the machine's stand-ins besides the home folder.
void resetMachineOverrides() {
    // Called from both the constructor and the destructor, so an override a test leaves behind is
    // cleared when that test ends and again before the next one starts.
    fnd::setAvailableCapacityOverrideForTesting(std::nullopt);
    fnd::installLanguageModel(nullptr);
    fnd::UserNotificationCenter::current().resetForTesting();
    fnd::CalendarDatabase::resetForTesting();
}
}  // namespace

TestEnvironment::TestEnvironment() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quor-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, which is why a writable copy of the pattern is passed
    // through data().
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary home folder");
    home_ = pattern;
    // Clears overrides earlier code may have set before HOME is pointed at the new folder.
    fnd::ProcessInfo::shared().clearOverrides();
    fnd::ProcessInfo::shared().setEnvironmentOverride("HOME", home_.string());

    clock_ = std::make_shared<fnd::ManualClock>();
    fnd::installClock(clock_);
    // install takes ownership of the loop and returns a reference to it; the environment keeps
    // only that pointer. The clock is installed first so that both the loop and the rest of the
    // program use the manual clock.
    loop_ = &fnd::MainLoop::install(std::make_unique<fnd::MainLoop>(clock_));

    fnd::UserDefaults::resetStandardForTesting();
    fnd::NotificationCenter::resetDefaultForTesting();
    resetMachineOverrides();
    core::resetLoggerForTesting();
    // The capture is created after the logger reset so that it starts empty.
    capture_ = std::make_unique<fnd::LogCapture>();
}

TestEnvironment::~TestEnvironment() {
    core::resetLoggerForTesting();  // writes what is queued before the folder goes
    // The capture is released only after the logger has written out its queue.
    capture_.reset();
    fnd::ProcessInfo::shared().clearOverrides();
    fnd::UserDefaults::resetStandardForTesting();
    resetMachineOverrides();
    fnd::installClock(nullptr);
    // Replaces the test's loop, which is built on the manual clock, with one built on whatever
    // clock is installed once the manual clock is removed.
    fnd::MainLoop::install(std::make_unique<fnd::MainLoop>(fnd::installedClock()));
    std::error_code ec;
    // The error_code overload reports a failed removal instead of throwing from the destructor.
    std::filesystem::remove_all(home_, ec);
}

std::vector<std::string> TestEnvironment::logFileLines() {
    // Draining the queue first makes the file hold every line logged so far.
    core::logQueue().drain();
    std::vector<std::string> lines;
    std::ifstream in(core::logFileURL());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> TestEnvironment::logFileMessages() {
    std::vector<std::string> messages;
    for (const auto& line : logFileLines()) messages.push_back(splitLogFileLine(line).message);
    return messages;
}

// For "[12:00] [INFO] hello", "] [" is found at 6 and "] " at 13, so the level is the 4 characters
// from 9, "INFO", and the message starts at 15, "hello". A line that is empty, does not start with
// '[' or lacks either marker comes back whole as the message with an empty level.
LogFileLine splitLogFileLine(std::string_view line) {
    const auto levelStart = line.find("] [");
    const auto levelEnd = levelStart == std::string_view::npos ? levelStart : line.find("] ", levelStart + 3);
    if (line.empty() || line.front() != '[' || levelEnd == std::string_view::npos) return {"", std::string(line)};
    return {std::string(line.substr(levelStart + 3, levelEnd - levelStart - 3)),
            std::string(line.substr(levelEnd + 2))};
}

}  // namespace quor::testing
