#pragma once
// A fresh world for one test: a temporary home folder, a manual clock, a new
// main loop on it, fresh user defaults and notification centre, and the
// program's log sinks captured. Nothing carries over from one test to the next.

#include "platform/foundation/clock.hpp"
#include "platform/foundation/log_sinks.hpp"
#include "platform/foundation/main_loop.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quor::testing {

class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    const std::filesystem::path& home() const { return home_; }
    platform::foundation::ManualClock& clock() { return *clock_; }
    platform::foundation::MainLoop& loop() { return *loop_; }
    platform::foundation::LogCapture& logs() { return *capture_; }

    // Runs the main loop's work that falls due within `d`.
    void advance(platform::foundation::Duration d) { loop_->advance(d); }

    // The lines of the program's log file (waits for the logger's queue).
    std::vector<std::string> logFileLines();
    // The same lines without their time and level: the messages alone.
    std::vector<std::string> logFileMessages();

private:
    std::filesystem::path home_;
    std::shared_ptr<platform::foundation::ManualClock> clock_;
    platform::foundation::MainLoop* loop_ = nullptr;
    std::unique_ptr<platform::foundation::LogCapture> capture_;
};

// One line of the program's log file, "[time] [LEVEL] message", cut apart; a
// line of any other shape is all message.
struct LogFileLine {
    std::string level;
    std::string message;
};
LogFileLine splitLogFileLine(std::string_view line);

// A test fixture that owns a TestEnvironment.
class QuorTest : public ::testing::Test {
protected:
    TestEnvironment env;
};

}  // namespace quor::testing
