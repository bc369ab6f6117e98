#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quor::platform::foundation {

// Facts about this process and its machine. Reads the real system; tests can
// override each fact on the shared instance and clear the overrides again.
// Every member is safe to call from any thread.
class ProcessInfo {
public:
    static ProcessInfo& shared();

    // Installed memory in bytes.
    std::uint64_t physicalMemory() const;
    // The process's resident memory in bytes (0 when it cannot be read).
    std::uint64_t residentMemory() const;
    // Resident plus swapped-out memory in bytes (0 when unknown). With a
    // resident-memory override, the override: nothing is swapped out.
    std::uint64_t physicalFootprint() const;

    // The variable's value, or none when it is unset.
    std::optional<std::string> environment(const std::string& name) const;

    // The account's full name: the first comma-separated field of the passwd
    // entry's comment, or the login name when that field is empty.
    std::string fullUserName() const;

    int processIdentifier() const;
    // The processors this process may run on: those of its affinity mask
    // (taskset, a container's cpuset), fewer when a cgroup CPU quota allows
    // less time than that; at least 1.
    int processorCount() const;
    // Threads of other processes that are running or ready to run at this
    // moment: the kernel's count of runnable threads less this process's own
    // (0 when it cannot be read).
    int othersRunnableThreadCount() const;

    // Test overrides. An environment override with no value makes the variable
    // read as unset.
    void setEnvironmentOverride(const std::string& name, std::optional<std::string> value);
    void clearEnvironmentOverride(const std::string& name);
    void setPhysicalMemoryOverride(std::uint64_t bytes);
    // Makes the memory figures the same on every machine (the simulated desktop's runs).
    void setResidentMemoryOverride(std::uint64_t bytes);
    void setFullUserNameOverride(std::string name);
    void setProcessorCountOverride(int count);
    void setOthersRunnableThreadCountOverride(int count);
    void clearOverrides();

private:
    ProcessInfo() = default;

    mutable std::mutex mutex_;
    std::map<std::string, std::optional<std::string>> environmentOverrides_;
    std::optional<std::uint64_t> physicalMemoryOverride_;
    std::optional<std::uint64_t> residentMemoryOverride_;
    std::optional<std::string> fullUserNameOverride_;
    std::optional<int> processorCountOverride_;
    std::optional<int> othersRunnableOverride_;
};

// The parsing of the system files the facts above come from, apart from their
// reading so that it can run on fixture texts.

// The processors a cgroup v2 quota allows: "200000 100000" (time per period)
// is 2, a part of one rounded up; "max 100000" is no quota (none).
std::optional<int> processorsOfCpuMax(std::string_view cpuMax);
// The same of cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us; a quota of
// -1 is none.
std::optional<int> processorsOfCfsQuota(std::string_view quota, std::string_view period);
// The processors that the quotas of this process's cgroups allow: the
// smallest quota in its cgroup's folder and every folder above it, under
// `root` for cgroup v2 and under `root`/cpu for v1's cpu controller.
// `cgroups` is the text of /proc/self/cgroup ("0::/user.slice/a.scope",
// "4:cpu,cpuacct:/docker/1f2e"). None when no quota is set.
std::optional<int> cgroupProcessorLimit(const std::filesystem::path& root, std::string_view cgroups);

// The machine's threads that are running or ready to run in the text of
// /proc/loadavg: the number before the slash of its fourth field
// ("0.50 0.40 0.30 5/321 12345" is 5); none when the text is not of that form.
std::optional<int> runnableThreadsOfLoadavg(std::string_view loadavg);
// A thread's state letter ('R': running or ready to run) in the text of its
// stat file under /proc: the field after the command name, which stands in
// parentheses and may itself hold parentheses and spaces ("1234 (a (b) c) R
// ..."), so the last ')' closes it. None when the text is not of that form.
std::optional<char> stateOfStat(std::string_view stat);
// The threads of one process that are running or ready to run: those whose
// stat file in the task folder (/proc/self/task, /proc/PID/task) says 'R'.
int runnableThreadsIn(const std::filesystem::path& taskFolder);

}  // namespace quor::platform::foundation
