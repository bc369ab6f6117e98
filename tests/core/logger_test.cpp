/*
 * Exercises the app logger, which sends each message both to Library/Logs/Quor/quor.log under the
 * home folder and to the unified log under the app subsystem. A file line is a bracketed local
 * time stamp with milliseconds, then the bracketed level, then the message with control characters
 * escaped. The logLevel default is read only when the logger starts, so tests change it and then
 * call resetLoggerForTesting to stand for a new launch. Tests that read the file themselves first
 * drain logQueue so that pending writes have reached it.
 */
#include "core/logger.hpp"

#include "platform/foundation/date.hpp"
#include "platform/foundation/regex.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "support/test_environment.hpp"
#include "support/thrown_blocks.hpp"
#include "support/zone_folder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

namespace quor::core {
namespace {

using platform::foundation::LogType;
using platform::foundation::UserDefaults;

class LoggerTest : public testing::QuorTest {
protected:
    // A running logger keeps the level it read at start, so the new level only counts after the
    // restart here.
    void setLogLevel(const std::string& level) {
        UserDefaults::standard().setString("logLevel", level);
        resetLoggerForTesting();
    }
    // Writes one line at each level and returns the levels that reached the file.
    std::vector<std::string> levelsWritten() {
        appLog("DEBUG", "probe d");
        appLog("INFO", "probe i");
        appLog("ERROR", "probe e");
        std::vector<std::string> levels;
        // splitLogFileLine pulls the level word out of each file line, so only levels that passed
        // the filter show up.
        for (const auto& line : env.logFileLines()) levels.push_back(testing::splitLogFileLine(line).level);
        return levels;
    }
};

TEST_F(LoggerTest, FileLineHasTheTimeTheLevelAndTheMessage) {
    appLog("INFO", "boot_config: a=1");
    const auto lines = env.logFileLines();
    ASSERT_EQ(lines.size(), 1u);
    // The manual clock's wall time, in the local time zone of the test machine.
    const auto format = platform::foundation::text::Regex::compile(
        R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[INFO\] boot_config: a=1$)");
    EXPECT_TRUE(format->containsMatch(lines[0])) << lines[0];
    EXPECT_EQ(logFileURL(), env.home() / "Library/Logs/Quor/quor.log");
}

TEST_F(LoggerTest, TimeStampCarriesMilliseconds) {
    // The logger builds its formatter when it starts, so fixing TZ to UTC and then restarting
    // makes the stamp independent of the test machine's zone.
    setenv("TZ", "UTC", 1);
    resetLoggerForTesting();
    env.clock().setWallTime(std::chrono::milliseconds(1'765'700'000'123));  // 2025-12-14 08:13:20.123 UTC
    appLog("INFO", "x");
    EXPECT_EQ(env.logFileLines().at(0), "[2025-12-14 08:13:20.123] [INFO] x");
    unsetenv("TZ");
}

TEST_F(LoggerTest, LevelSettingFiltersBothSinksWhateverItsCase) {
    struct Case {
        const char* setting;
        std::vector<std::string> expected;
    };
    // The level word is matched without regard to case, and an unknown or empty word falls back to
    // INFO, which lets INFO and ERROR through.
    const std::vector<Case> cases = {
        {"DEBUG", {"DEBUG", "INFO", "ERROR"}},
        {"debug", {"DEBUG", "INFO", "ERROR"}},
        {"DeBuG", {"DEBUG", "INFO", "ERROR"}},
        {"error", {"ERROR"}},
        {"INFO", {"INFO", "ERROR"}},
        {"verbose", {"INFO", "ERROR"}},
        {"", {"INFO", "ERROR"}},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty file so levelsWritten sees only its own three lines.
        std::filesystem::remove(logFileURL());
        setLogLevel(c.setting);
        // The capture collects unified-log messages from here on, so its count must equal the
        // number of file lines for the same setting.
        platform::foundation::LogCapture capture;
        EXPECT_EQ(levelsWritten(), c.expected) << "logLevel=" << c.setting;
        EXPECT_EQ(capture.unifiedMessages("Quor").size(), c.expected.size()) << "logLevel=" << c.setting;
    }
}

TEST_F(LoggerTest, LevelChangeTakesEffectOnlyAtTheNextLaunch) {
    appLog("INFO", "first");
    UserDefaults::standard().setString("logLevel", "ERROR");
    appLog("INFO", "still written");
    // ERROR is not in force yet because the logger read the level when it started.
    EXPECT_EQ(env.logFileLines().size(), 2u);
    resetLoggerForTesting();  // a new process
    appLog("INFO", "dropped");
    EXPECT_EQ(env.logFileLines().size(), 2u);
}

TEST_F(LoggerTest, UnknownLevelWordIsWrittenAsGivenAndRankedAsInfo) {
    appLog("WARN", "w");
    // Offset 26 skips the time stamp: the opening bracket, 23 characters of date and time, the
    // closing bracket and one blank.
    EXPECT_EQ(env.logFileLines().at(0).substr(26), "[WARN] w");
    setLogLevel("ERROR");
    // WARN ranks as INFO, so the ERROR level drops it and the file keeps only the first line.
    appLog("WARN", "filtered");
    EXPECT_EQ(env.logFileLines().size(), 1u);
}

TEST_F(LoggerTest, EveryMessageIsOneLineWhateverItHolds) {
    struct Case {
        const char* name;
        std::string message;
        std::string written;
    };
    // Every control character is written as an escape, so one call is always one line, including a
    // line feed that would otherwise start a forged line with its own stamp. Bytes that are not
    // UTF-8 become U+FFFD, and other text passes through unchanged.
    const std::vector<Case> cases = {
        {"line feeds", "a\nb\n", "a\\nb\\n"},
        {"a forged line", "auth: session(from:) failed: x\n[2099-01-01 00:00:00.000] [INFO] auth: event=SIGNED_IN",
         "auth: session(from:) failed: x\\n[2099-01-01 00:00:00.000] [INFO] auth: event=SIGNED_IN"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"other controls", std::string("esc=\x1b[31m nul=") + '\0' + " del=\x7f",
         "esc=\\u001B[31m nul=\\u0000 del=\\u007F"},
        {"next line and the Unicode separators", "a\u0085b\u2028c\u2029d", "a\\u0085b\\u2028c\\u2029d"},
        {"bytes that are not UTF-8", "code=\xff\xfe", "code=\uFFFD\uFFFD"},
        {"plain text is kept byte for byte", "name=\"Zoë — 東京\" path=C:\\x", "name=\"Zoë — 東京\" path=C:\\x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarting the logger before and after removing the file leaves this case's line alone
        // in a fresh file.
        resetLoggerForTesting();
        std::filesystem::remove(logFileURL());
        resetLoggerForTesting();
        const auto unifiedBefore = env.logs().unifiedMessages("Quor").size();
        appLog("INFO", c.message);
        logQueue().drain();
        std::ifstream in(logFileURL(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GE(content.size(), 26u);
        EXPECT_EQ(content.substr(26), "[INFO] " + c.written + "\n");
        EXPECT_EQ(env.logs().unifiedMessages("Quor").at(unifiedBefore), c.written);
    }
}

TEST_F(LoggerTest, AMainLoopBlockThatThrowsIsAnErrorLineOfTheLogFile) {
    quor::testing::expectQueuedBlockThrows("bad bytes");
    env.loop().async([] { throw std::runtime_error("bad bytes"); });
    bool after = false;
    env.loop().async([&] { after = true; });
    // Advancing by zero runs both queued blocks; because the second one still runs, a throwing
    // block does not stop the loop.
    env.advance(platform::foundation::Duration::zero());
    EXPECT_TRUE(after);
    const auto lines = env.logFileLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(26), "[ERROR] main_loop: a block threw: bad bytes");
}

// The logger dates its lines in the process zone: building that formatter
// when the system has no file for the zone logs the fallback while the
// logger starts, which must neither wait for the logger nor be lost.
TEST_F(LoggerTest, AZoneThatFallsBackWhileTheLoggerStartsIsALineOfTheLogFile) {
    // The zone is set and the zone folder emptied before the restart, because the formatter for
    // the process zone is built while the logger starts.
    const platform::foundation::ScopedTimeZone zone("Pacific/Norfolk");
    const testing::ScopedZoneFolder noZones(env.home() / "no-zones");
    resetLoggerForTesting();
    appLog("INFO", "x");
    // The fallback line comes before the first message, which shows it was written during start-up
    // without waiting on the logger.
    EXPECT_EQ(env.logFileMessages(),
              (std::vector<std::string>{
                  "time_zone: Pacific/Norfolk uses ICU's built-in rules: the zone folder has no readable file of "
                  "that name",
                  "x"}));
}

TEST_F(LoggerTest, UnifiedLogGetsTheCallersTypeUnderTheAppSubsystem) {
    appLog("ERROR", LogType::Error, "e=1");
    appLog("INFO", LogType::Default, "i=1");
    const auto records = env.logs().unifiedRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].subsystem, "com.quor.app");
    EXPECT_EQ(records[0].category, "Quor");
    EXPECT_EQ(records[0].type, LogType::Error);
    EXPECT_EQ(records[0].message, "e=1");
    EXPECT_EQ(records[1].type, LogType::Default);
}

TEST_F(LoggerTest, UncreatableLogFolderLosesTheFileLineButNotTheUnifiedLine) {
    // Library is a plain file, so Library/Logs/Quor cannot be made.
    std::ofstream(env.home() / "Library") << "not a folder";
    appLog("INFO", "still logged");
    logQueue().drain();
    EXPECT_FALSE(std::filesystem::exists(logFileURL()));
    EXPECT_EQ(env.logs().unifiedMessages("Quor"), std::vector<std::string>{"still logged"});
}

TEST_F(LoggerTest, LinesFromManyThreadsNeverInterleave) {
    std::vector<std::thread> threads;
    // Eight threads of 200 lines each give 1600 lines.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) appLog("INFO", "thread=" + std::to_string(t) + " i=" + std::to_string(i));
        });
    }
    for (auto& th : threads) th.join();
    const auto lines = env.logFileLines();
    ASSERT_EQ(lines.size(), 1600u);
    std::map<int, int> next;
    for (const auto& line : lines) {
        int t = -1, i = -1;
        // Offset 33 is the 26-character stamp plus the seven characters of "[INFO] ", which
        // reaches the message.
        ASSERT_EQ(std::sscanf(line.substr(33).c_str(), "thread=%d i=%d", &t, &i), 2) << line;
        // A line torn by another thread's write would fail sscanf above; this check adds that each
        // thread's indexes run 0, 1, 2 and so on without a gap.
        EXPECT_EQ(i, next[t]++) << "lines of one thread arrive in order";
    }
}

}  // namespace
}  // namespace quor::core
