/*
 * Tests ProcessInfo::shared() and the parsers that feed its counts. The shared instance's
 * overrides shadow environment variables and machine figures until they are cleared.
 * runnableThreadsOfLoadavg reads the loadavg line, stateOfStat finds a thread's state letter in
 * its stat line, and runnableThreadsIn counts threads in state R under a task folder.
 * processorsOfCpuMax, processorsOfCfsQuota and cgroupProcessorLimit turn cgroup v2 and v1 quotas
 * into whole processors. Forked children, held by ChildProcess and read through Pipe, check a
 * truly busy thread and the processor count under pinning. The folder tests check paths under the
 * home folder and the fallback when HOME is unset or empty.
 */
#include "platform/foundation/folders.hpp"
#include "platform/foundation/process_info.hpp"

#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quor::platform::foundation {
namespace {

// A child process of the test, killed and reaped when the guard goes, however
// the test ends: an assertion that fails returns early, and a child left
// spinning would load the machine for every test after it.
class ChildProcess {
public:
    // Forks; the child runs `body` and exits, never returning into the test.
    explicit ChildProcess(const std::function<void()>& body) : pid_(::fork()) {
        // fork returns 0 in the child, and the child's pid (or -1 on failure) in the parent. Only
        // the parent continues past this line.
        if (pid_ != 0) return;
        // An exception from body must not unwind into the test framework copied into the child, so
        // it ends the child with status 1 instead. _exit also skips atexit handlers and stdio
        // flushing of the copied state.
        try {
            body();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ~ChildProcess() {
        // There is nothing to kill or reap when fork failed with -1. The child itself never
        // reaches the destructor, because it always exits in the constructor.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and reap the same pid twice.
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

// A pipe whose ends are closed when it goes.
struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() {
        // On failure both ends stay -1; closeEnd skips them, and tests check the write end before
        // using it.
        if (::pipe(ends) != 0) ends[0] = ends[1] = -1;
    }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int end) {
        // Resets the end to -1 even after closing, so the destructor does not close a descriptor
        // number that may have been reused.
        if (ends[end] >= 0) ::close(ends[end]);
        ends[end] = -1;
    }
};

void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary ofstream writes the text and closes the file at the end of this statement,
    // before the code under test reads it.
    std::ofstream(file, std::ios::binary) << text;
}

class ProcessInfoTest : public quor::testing::QuorTest {
protected:
    // A reference to the process-wide instance, so an override set by one test stays on it until
    // cleared; the override tests below call clearOverrides themselves.
    ProcessInfo& info = ProcessInfo::shared();
};

TEST_F(ProcessInfoTest, EnvironmentOverridesShadowTheRealEnvironmentUntilCleared) {
    ::setenv("QUOR_PROCESS_INFO_TEST", "real", 1);
    EXPECT_EQ(info.environment("QUOR_PROCESS_INFO_TEST"), "real");

    // An override shadows the real value. An override of nullopt makes the variable read as unset,
    // even though the real environment still holds it.
    info.setEnvironmentOverride("QUOR_PROCESS_INFO_TEST", "overridden");
    EXPECT_EQ(info.environment("QUOR_PROCESS_INFO_TEST"), "overridden");

    info.setEnvironmentOverride("QUOR_PROCESS_INFO_TEST", std::nullopt);
    EXPECT_EQ(info.environment("QUOR_PROCESS_INFO_TEST"), std::nullopt);

    // Only clearing the override, not setting it to nullopt, brings the real value back.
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
    // The footprint is only bounded below by half the resident size, since the two are measured
    // differently.
    EXPECT_GE(info.physicalFootprint(), info.residentMemory() / 2);

    info.setPhysicalMemoryOverride(std::uint64_t{16} << 30);
    info.setFullUserNameOverride("  Ada Lovelace ");
    info.setResidentMemoryOverride(std::uint64_t{300} << 20);
    EXPECT_EQ(info.physicalMemory() >> 30, 16u);
    EXPECT_EQ(info.fullUserName(), "  Ada Lovelace ");
    EXPECT_EQ(info.residentMemory(), std::uint64_t{300} << 20);
    // With only resident memory overridden, the footprint reports the same 300 MiB.
    EXPECT_EQ(info.physicalFootprint(), std::uint64_t{300} << 20);

    info.clearOverrides();
    EXPECT_EQ(info.physicalMemory(), realMemory);
    EXPECT_EQ(info.fullUserName(), realName);
    // After clearOverrides the figures come from the system again; resident memory is only
    // required to differ from the override, since it moves while the test runs.
    EXPECT_NE(info.residentMemory(), std::uint64_t{300} << 20);
}

TEST(ProcFiles, TheMachinesRunnableThreadsAreTheNumberBeforeTheSlashOfLoadavg) {
    struct Case {
        const char* loadavg;
        std::optional<int> runnable;
    };
    // The count is the part before the slash of the fourth field: "17/1502" gives 17. A field with
    // no slash, a non-digit or negative count, a line with too few fields, or empty text gives
    // nullopt.
    for (const Case& c : std::vector<Case>{
             {"0.50 0.40 0.30 5/321 12345\n", 5},
             {"12.07 9.85 7.00 17/1502 998877\n", 17},
             {"0.00 0.00 0.00 0/87 1", 0},
             {"0.50 0.40 0.30 5321 12345\n", std::nullopt},
             {"0.50 0.40 0.30 x/321 12345\n", std::nullopt},
             {"0.50 0.40 0.30 -2/321 12345\n", std::nullopt},
             {"0.50 0.40 0.30\n", std::nullopt},
             {"", std::nullopt},
         }) {
        SCOPED_TRACE(c.loadavg);
        EXPECT_EQ(runnableThreadsOfLoadavg(c.loadavg), c.runnable);
    }
}

TEST(ProcFiles, AThreadsStateIsTheFieldAfterItsCommandNameWhateverTheNameHolds) {
    struct Case {
        const char* stat;
        std::optional<char> state;
    };
    // The state is the field after the last ')' of the line, so command names holding spaces or
    // parentheses still parse. In "1234 (x) R y) S 1", the last ')' comes before S, so the answer
    // is S. A line ending at ')', no space after ')', or no parentheses at all give nullopt.
    for (const Case& c : std::vector<Case>{
             {"1234 (quor) R 1 1234 1234 0 -1 4194560 118 0 0 0 3 1 0 0 20 0 4 0\n", 'R'},
             {"1234 (quor) S 1 1234 1234 0 -1 4194560 118 0 0 0 3 1 0 0 20 0 4 0\n", 'S'},
             {"1234 (a (b) c) R 1 1234 1234 0 -1\n", 'R'},
             {"1234 (quor worker) D 1 1234\n", 'D'},
             {"1234 (a) S) R 1 1234\n", 'R'},
             {"1234 (x) R y) S 1 1234\n", 'S'},
             {"1234 ()) R 1\n", 'R'},
             {"1234 (quor)", std::nullopt},
             {"1234 (quor)R 1", std::nullopt},
             {"1234 quor R 1", std::nullopt},
             {"", std::nullopt},
         }) {
        SCOPED_TRACE(c.stat);
        EXPECT_EQ(stateOfStat(c.stat), c.state);
    }
}

TEST_F(ProcessInfoTest, ThreadsInStateRAreTheProcesssRunnableThreads) {
    const auto tasks = env.home() / "task";
    writeFile(tasks / "100/stat", "100 (quor) R 1 100 100 0 -1 4194560\n");
    writeFile(tasks / "101/stat", "101 (quor) S 1 100 100 0 -1 4194624\n");
    writeFile(tasks / "102/stat", "102 (a (b) c) R 1 100 100 0 -1 4194624\n");
    writeFile(tasks / "103/stat", "103 (x) R y) S 1 100 100 0 -1 4194624\n");
    std::filesystem::create_directories(tasks / "104");  // a thread that ended while the folder was read
    // Threads 100 and 102 are in R. Thread 103's last ')' is followed by S, so it is not counted.
    // Folder 104 has no stat file and is skipped, which gives 2. A folder that does not exist
    // counts 0 rather than failing.
    EXPECT_EQ(runnableThreadsIn(tasks), 2);
    EXPECT_EQ(runnableThreadsIn(env.home() / "no-such-folder"), 0);
}

TEST_F(ProcessInfoTest, AProcessThatNeverStopsComputingIsCountedAsRunnable) {
    const ChildProcess busy([] {
        // volatile makes every loop test a real read, so the loop cannot be removed and the child
        // keeps spinning in state R.
        volatile bool spinning = true;
        while (spinning) {
        }
    });
    ASSERT_TRUE(busy.started());
    // The forked child has a single thread, which is spinning, so its task folder holds exactly
    // one runnable thread.
    EXPECT_EQ(runnableThreadsIn("/proc/" + std::to_string(busy.pid()) + "/task"), 1);
}

TEST_F(ProcessInfoTest, AnOverrideOfOtherProcessesRunnableThreadsWins) {
    // The override replaces the value read from the system; clearOverrides restores the system
    // value for later tests.
    info.setOthersRunnableThreadCountOverride(12);
    EXPECT_EQ(info.othersRunnableThreadCount(), 12);
    info.clearOverrides();
}

TEST(CgroupQuota, AQuotaCountsAsWholeProcessorsRoundedUp) {
    struct Case {
        const char* cpuMax;
        std::optional<int> processors;
    };
    // Processors are the quota divided by the period, rounded up: 150000/100000 gives 2,
    // 50000/100000 gives 1, 400000/50000 gives 8. "max", a missing period, a zero quota or a
    // non-numeric quota give nullopt.
    for (const Case& c : std::vector<Case>{
             {"max 100000\n", std::nullopt},
             {"200000 100000\n", 2},
             {"150000 100000\n", 2},
             {"50000 100000", 1},
             {"100000 100000", 1},
             {"400000 50000\n", 8},
             {"200000\n", std::nullopt},
             {"", std::nullopt},
             {"0 100000", std::nullopt},
             {"x 100000", std::nullopt},
         }) {
        SCOPED_TRACE(c.cpuMax);
        EXPECT_EQ(processorsOfCpuMax(c.cpuMax), c.processors);
    }
    struct V1Case {
        const char* quota;
        const char* period;
        std::optional<int> processors;
    };
    // In v1, -1 means no limit. 250000/100000 rounds up to 3 and 20000/100000 up to 1. Empty
    // files, or a zero period, give nullopt rather than a division by zero.
    for (const V1Case& c : std::vector<V1Case>{
             {"-1\n", "100000\n", std::nullopt},
             {"200000\n", "100000\n", 2},
             {"250000\n", "100000\n", 3},
             {"20000\n", "100000\n", 1},
             {"", "", std::nullopt},
             {"200000\n", "0\n", std::nullopt},
         }) {
        SCOPED_TRACE(std::string(c.quota) + "/" + c.period);
        EXPECT_EQ(processorsOfCfsQuota(c.quota, c.period), c.processors);
    }
}

TEST_F(ProcessInfoTest, TheSmallestQuotaOfTheProcesssCgroupAndTheCgroupsAboveItCounts) {
    const auto root = env.home() / "cgroup";
    writeFile(root / "cpu.max", "max 100000\n");
    writeFile(root / "user.slice/cpu.max", "300000 100000\n");
    writeFile(root / "user.slice/a.scope/cpu.max", "max 100000\n");
    writeFile(root / "cpu/cpu.cfs_quota_us", "-1\n");
    writeFile(root / "cpu/cpu.cfs_period_us", "100000\n");
    writeFile(root / "cpu/docker/cpu.cfs_quota_us", "150000\n");
    writeFile(root / "cpu/docker/cpu.cfs_period_us", "100000\n");
    struct Case {
        const char* cgroups;
        std::optional<int> processors;
    };
    // Each cgroups line names a path per hierarchy. "0::" lines use the v2 cpu.max files under
    // root, and lines listing the cpu controller use the v1 files under root/cpu. The smallest
    // quota among the cgroup and its ancestors counts. user.slice/a.scope has no limit of its own
    // but inherits 3 from user.slice. /docker gives 2 from 150000/100000. With both lines, the
    // smaller, 2, wins. A v1 line without the cpu controller gives nullopt.
    for (const Case& c : std::vector<Case>{
             {"0::/user.slice/a.scope\n", 3},
             {"0::/\n", std::nullopt},
             {"0::/elsewhere\n", std::nullopt},
             {"4:cpu,cpuacct:/docker\n", 2},
             {"3:cpuacct:/docker\n", std::nullopt},
             {"4:cpu,cpuacct:/docker\n0::/user.slice/a.scope\n", 2},
             {"", std::nullopt},
         }) {
        SCOPED_TRACE(c.cgroups);
        EXPECT_EQ(cgroupProcessorLimit(root, c.cgroups), c.processors);
    }
}

TEST_F(ProcessInfoTest, AProcessPinnedToOneProcessorCountsOne) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    // Pinning to one processor proves nothing when only one is allowed already.
    if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "this process may use one processor only";
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;

    Pipe result;
    ASSERT_GE(result.ends[1], 0);
    const ChildProcess child([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        // Pid 0 changes only the child's own affinity. If that fails, the child returns without
        // writing and exits, and the parent's read then sees end of file.
        if (::sched_setaffinity(0, sizeof one, &one) != 0) return;
        const int count = ProcessInfo::shared().processorCount();
        // The count is written as raw int bytes; the parent reads the same size back.
        if (::write(result.ends[1], &count, sizeof count) != static_cast<ssize_t>(sizeof count)) ::_exit(1);
    });
    ASSERT_TRUE(child.started());
    // The parent closes its copy of the write end, so the read below ends at end of file instead
    // of blocking when the child exits without writing.
    result.closeEnd(1);
    int counted = 0;
    ASSERT_EQ(::read(result.ends[0], &counted, sizeof counted), static_cast<ssize_t>(sizeof counted))
        << "the child wrote no count";
    // processorCount follows the calling process's affinity mask, so one allowed processor counts
    // 1.
    EXPECT_EQ(counted, 1);
}

TEST_F(ProcessInfoTest, StandardFoldersLieUnderTheHomeFolderAndAreNotCreated) {
    const auto home = env.home();
    EXPECT_EQ(homeFolder(), home);
    EXPECT_EQ(libraryFolder(), home / "Library");
    EXPECT_EQ(logsFolder(), home / "Library/Logs");
    EXPECT_EQ(preferencesFolder(), home / "Library/Preferences");
    EXPECT_EQ(applicationSupportDirectory(), home / "Library/Application Support");
    EXPECT_EQ(cachesFolder(), home / "Library/Caches");
    // The getters only compute paths; none of these folders is created as a side effect.
    EXPECT_FALSE(std::filesystem::exists(home / "Library/Caches"));
    EXPECT_FALSE(std::filesystem::exists(home / "Library/Application Support"));
}

TEST_F(ProcessInfoTest, WithoutHomeTheAccountsHomeFolderIsUsed) {
    // Both an unset HOME (nullopt) and an empty one fall back to the account's home folder, which
    // must be absolute and differ from the test's home.
    for (const std::optional<std::string>& home : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        SCOPED_TRACE(home ? "empty" : "unset");
        info.setEnvironmentOverride("HOME", home);
        const auto fallback = homeFolder();
        EXPECT_TRUE(fallback.is_absolute()) << fallback;
        EXPECT_NE(fallback, env.home());
        EXPECT_EQ(logsFolder(), fallback / "Library/Logs");
    }
    // Sets HOME back to the test home, so the fallback does not stay in effect for whatever runs
    // next on the shared instance.
    info.setEnvironmentOverride("HOME", env.home().string());
}

}  // namespace
}  // namespace quor::platform::foundation
