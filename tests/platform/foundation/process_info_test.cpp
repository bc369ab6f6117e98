#include "platform/foundation/folders.hpp"
#include "platform/foundation/process_info.hpp"

#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace quor::platform::foundation {
namespace {

class ProcessInfoTest : public quor::testing::QuorTest {
protected:
    ProcessInfo& info = ProcessInfo::shared();
};

TEST_F(ProcessInfoTest, EnvironmentOverridesShadowTheRealEnvironmentUntilCleared) {
    ::setenv("QUOR_PROCESS_INFO_TEST", "real", 1);
    EXPECT_EQ(info.environment("QUOR_PROCESS_INFO_TEST"), "real");

    info.setEnvironmentOverride("QUOR_PROCESS_INFO_TEST", "overridden");
    EXPECT_EQ(info.environment("QUOR_PROCESS_INFO_TEST"), "overridden");

    info.setEnvironmentOverride("QUOR_PROCESS_INFO_TEST", std::nullopt);
    EXPECT_EQ(info.environment("QUOR_PROCESS_INFO_TEST"), std::nullopt);

    info.clearEnvironmentOverride("QUOR_PROCESS_INFO_TEST");
    EXPECT_EQ(info.environment("QUOR_PROCESS_INFO_TEST"), "real");

    ::unsetenv("QUOR_PROCESS_INFO_TEST");
    EXPECT_EQ(info.environment("QUOR_PROCESS_INFO_TEST"), std::nullopt);
}

TEST_F(ProcessInfoTest, MachineAndUserFactsCanBeOverridden) {
    const auto realMemory = info.physicalMemory();
    const auto realName = info.fullUserName();
    EXPECT_GT(realMemory, std::uint64_t{64} << 20);
    EXPECT_FALSE(realName.empty());

    // A running test process is resident: the figures are read from the system.
    EXPECT_GT(info.residentMemory(), 0u);
    EXPECT_GE(info.physicalFootprint(), info.residentMemory() / 2);

    info.setPhysicalMemoryOverride(std::uint64_t{16} << 30);
    info.setFullUserNameOverride("  Ada Lovelace ");
    info.setResidentMemoryOverride(std::uint64_t{300} << 20);
    EXPECT_EQ(info.physicalMemory() >> 30, 16u);
    EXPECT_EQ(info.fullUserName(), "  Ada Lovelace ");
    EXPECT_EQ(info.residentMemory(), std::uint64_t{300} << 20);
    EXPECT_EQ(info.physicalFootprint(), std::uint64_t{300} << 20);

    info.clearOverrides();
    EXPECT_EQ(info.physicalMemory(), realMemory);
    EXPECT_EQ(info.fullUserName(), realName);
    EXPECT_NE(info.residentMemory(), std::uint64_t{300} << 20);
}

TEST_F(ProcessInfoTest, OtherProcessesReadyToRunAreCountedAndAnOverrideWins) {
    // Processes that never stop computing are always ready to run, whatever
    // else the machine does meanwhile.
    std::vector<pid_t> busy;
    for (int i = 0; i < 3; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            volatile int sink = 0;
            for (;;) (void)sink;
        }
        busy.push_back(child);
    }
    const int counted = info.othersRunnableThreadCount();
    for (const pid_t child : busy) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    EXPECT_GE(counted, 3);

    info.setOthersRunnableThreadCountOverride(12);
    EXPECT_EQ(info.othersRunnableThreadCount(), 12);
    info.clearOverrides();
}

TEST_F(ProcessInfoTest, StandardFoldersLieUnderTheHomeFolderAndAreNotCreated) {
    const auto home = env.home();
    EXPECT_EQ(homeFolder(), home);
    EXPECT_EQ(libraryFolder(), home / "Library");
    EXPECT_EQ(logsFolder(), home / "Library/Logs");
    EXPECT_EQ(preferencesFolder(), home / "Library/Preferences");
    EXPECT_EQ(applicationSupportDirectory(), home / "Library/Application Support");
    EXPECT_EQ(cachesFolder(), home / "Library/Caches");
    EXPECT_FALSE(std::filesystem::exists(home / "Library/Caches"));
    EXPECT_FALSE(std::filesystem::exists(home / "Library/Application Support"));
}

TEST_F(ProcessInfoTest, WithoutHomeTheAccountsHomeFolderIsUsed) {
    for (const std::optional<std::string>& home : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        SCOPED_TRACE(home ? "empty" : "unset");
        info.setEnvironmentOverride("HOME", home);
        const auto fallback = homeFolder();
        EXPECT_TRUE(fallback.is_absolute()) << fallback;
        EXPECT_NE(fallback, env.home());
        EXPECT_EQ(logsFolder(), fallback / "Library/Logs");
    }
    info.setEnvironmentOverride("HOME", env.home().string());
}

}  // namespace
}  // namespace quor::platform::foundation
