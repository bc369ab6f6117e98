/*
 * Reports facts about this process and its machine from the live system, with test overrides for
 * each fact on one shared instance. Each getter first checks its override under mutex_ and returns
 * it if set. The lock is released before the system is read, so reads of /proc, /sys or the passwd
 * database never hold it. The free functions parse status, loadavg, per-thread stat and cgroup
 * quota texts apart from reading them. processorCount and othersRunnableThreadCount combine these
 * parsers with the affinity mask and with files fetched by readFileContents.
 */
#include "platform/foundation/process_info.hpp"

#include "platform/foundation/file_replace.hpp"
#include "platform/foundation/text.hpp"

#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace quor::platform::foundation {

namespace {

// Where the cgroup hierarchies are mounted.
constexpr const char* kCgroupRoot = "/sys/fs/cgroup";

// A whole number that is all of the text but for white space around it.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    // Whitespace is trimmed, then from_chars must consume every character. So "12 ms", "", "1.5"
    // and "+5" give none, and so does a value that overflows int64.
    const std::string digits = text::trimmed(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Processors for `quota` microseconds of every `period`, a part of one
// rounded up; none for no quota (negative) or nonsense.
std::optional<int> processorsOfQuota(std::optional<std::int64_t> quota, std::optional<std::int64_t> period) {
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    // Any remainder adds one processor: quota 150000 and period 100000 give 1 + 1 = 2, while
    // 200000 and 100000 give exactly 2. The result is capped at INT_MAX before it narrows to int.
    // A zero or negative value, such as a cfs quota of -1, gives none.
    return static_cast<int>(std::min<std::int64_t>(*quota / *period + (*quota % *period != 0 ? 1 : 0), INT_MAX));
}

// The cgroup's folder under a hierarchy's root and every folder above it.
std::vector<std::filesystem::path> foldersAlong(const std::filesystem::path& base, std::string_view cgroup) {
    // Starts with the root itself and appends one component at a time, so "/a/b" yields base,
    // base/a and base/a/b. This lets every ancestor cgroup's limit be checked. The walk stops at
    // the first "..", so it never climbs above base.
    std::vector<std::filesystem::path> folders{base};
    for (const auto& part : std::filesystem::path(cgroup).relative_path()) {
        // A cgroup outside the namespace's root shows as "/.." and lies
        // outside the mounted tree.
        if (part == "..") break;
        if (part.empty() || part == ".") continue;
        folders.push_back(folders.back() / part);
    }
    return folders;
}

std::string passwdFullName() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may report no limit (-1), in which case 16384 bytes are used.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A lookup error and a uid with no entry both give an empty name.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return {};
    }
    std::string gecos = found->pw_gecos != nullptr ? found->pw_gecos : "";
    // Keeps the comment text before its first comma. When there is no comma, find returns npos and
    // the whole text is kept: "Full Name,Room 4" gives "Full Name".
    gecos = gecos.substr(0, gecos.find(','));
    if (!gecos.empty()) {
        return gecos;
    }
    return found->pw_name != nullptr ? found->pw_name : "";
}

// A field of /proc/self/status in bytes ("VmRSS:", "VmSwap:", given in kB); none when absent.
std::optional<std::uint64_t> statusBytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        // The field includes its colon, and the line must start with it. For "VmRSS:    1234 kB",
        // strtoull skips the spaces and stops at " kB", and 1234 × 1024 gives 1263616 bytes. A
        // missing file or field gives none.
        if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + field.size(), nullptr, 10) * 1024;
    }
    return std::nullopt;
}

}  // namespace

ProcessInfo& ProcessInfo::shared() {
    // A function-local static is constructed once, on the first call, even when first calls come
    // from several threads at once. The private constructor leaves this as the only instance.
    static ProcessInfo instance;
    return instance;
}

std::uint64_t ProcessInfo::physicalMemory() const {
    {
        std::lock_guard lock(mutex_);
        if (physicalMemoryOverride_) {
            return *physicalMemoryOverride_;
        }
    }
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    // Installed memory is pages times page size: 4194304 pages of 4096 bytes give 16 GiB. If
    // either sysconf call fails, the result is 0.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::uint64_t ProcessInfo::residentMemory() const {
    {
        std::lock_guard lock(mutex_);
        if (residentMemoryOverride_) return *residentMemoryOverride_;
    }
    return statusBytes("VmRSS:").value_or(0);
}

std::uint64_t ProcessInfo::physicalFootprint() const {
    {
        std::lock_guard lock(mutex_);
        if (residentMemoryOverride_) return *residentMemoryOverride_;
    }
    // Without a readable VmRSS the footprint is 0, even if VmSwap could be read. A missing VmSwap
    // counts as 0.
    const auto resident = statusBytes("VmRSS:");
    if (!resident) return 0;
    return *resident + statusBytes("VmSwap:").value_or(0);
}

std::optional<std::string> ProcessInfo::environment(const std::string& name) const {
    {
        std::lock_guard lock(mutex_);
        // Any entry, even one holding nullopt, wins over the real environment. Only
        // clearEnvironmentOverride or clearOverrides removes it.
        if (auto it = environmentOverrides_.find(name); it != environmentOverrides_.end()) {
            return it->second;
        }
    }
    if (const char* value = std::getenv(name.c_str())) {
        return std::string(value);
    }
    return std::nullopt;
}

std::string ProcessInfo::fullUserName() const {
    {
        std::lock_guard lock(mutex_);
        if (fullUserNameOverride_) {
            return *fullUserNameOverride_;
        }
    }
    return passwdFullName();
}

int ProcessInfo::processIdentifier() const {
    return static_cast<int>(::getpid());
}

int ProcessInfo::processorCount() const {
    {
        std::lock_guard lock(mutex_);
        if (processorCountOverride_) return *processorCountOverride_;
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Counts the CPUs in this process's affinity mask. If sched_getaffinity fails, the count of
    // online processors is used instead.
    long count = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                        : ::sysconf(_SC_NPROCESSORS_ONLN);
    // A cgroup quota can only lower the count: 8 allowed CPUs under a quota of 2 give 2. A missing
    // /proc/self/cgroup reads as "" and sets no limit.
    if (const auto limit = cgroupProcessorLimit(kCgroupRoot, readFileContents("/proc/self/cgroup").value_or(""))) {
        count = std::min<long>(count, *limit);
    }
    // A failed sysconf (-1), or a count of zero, still gives 1.
    return count > 0 ? static_cast<int>(count) : 1;
}

int ProcessInfo::othersRunnableThreadCount() const {
    {
        std::lock_guard lock(mutex_);
        if (othersRunnableOverride_) return *othersRunnableOverride_;
    }
    const auto machine = runnableThreadsOfLoadavg(readFileContents("/proc/loadavg").value_or(""));
    if (!machine) return 0;
    // Subtracts this process's own runnable threads from the machine-wide count: 5 on the machine
    // with 2 here gives 3. The result is clamped at 0 because the two readings are taken at
    // different moments.
    return std::max(*machine - runnableThreadsIn("/proc/self/task"), 0);
}

void ProcessInfo::setOthersRunnableThreadCountOverride(int count) {
    std::lock_guard lock(mutex_);
    othersRunnableOverride_ = count;
}

void ProcessInfo::setProcessorCountOverride(int count) {
    std::lock_guard lock(mutex_);
    processorCountOverride_ = count;
}

void ProcessInfo::setEnvironmentOverride(const std::string& name, std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    // Assigning replaces any earlier override for the same name.
    environmentOverrides_[name] = std::move(value);
}

void ProcessInfo::clearEnvironmentOverride(const std::string& name) {
    std::lock_guard lock(mutex_);
    environmentOverrides_.erase(name);
}

void ProcessInfo::setPhysicalMemoryOverride(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    physicalMemoryOverride_ = bytes;
}

void ProcessInfo::setResidentMemoryOverride(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    residentMemoryOverride_ = bytes;
}

void ProcessInfo::setFullUserNameOverride(std::string name) {
    std::lock_guard lock(mutex_);
    fullUserNameOverride_ = std::move(name);
}

void ProcessInfo::clearOverrides() {
    std::lock_guard lock(mutex_);
    environmentOverrides_.clear();
    physicalMemoryOverride_.reset();
    residentMemoryOverride_.reset();
    fullUserNameOverride_.reset();
    processorCountOverride_.reset();
    othersRunnableOverride_.reset();
}

std::optional<int> processorsOfCpuMax(std::string_view cpuMax) {
    // Splits at the first space. A text with no space gives none, and so does a "max" quota.
    // Otherwise both fields go through wholeNumber, so "150000 100000" gives 2.
    const std::string fields = text::trimmed(cpuMax);
    const std::size_t space = fields.find(' ');
    if (space == std::string::npos) return std::nullopt;
    const std::string_view quota = std::string_view(fields).substr(0, space);
    if (quota == "max") return std::nullopt;
    return processorsOfQuota(wholeNumber(quota), wholeNumber(std::string_view(fields).substr(space + 1)));
}

std::optional<int> processorsOfCfsQuota(std::string_view quota, std::string_view period) {
    return processorsOfQuota(wholeNumber(quota), wholeNumber(period));
}

std::optional<int> runnableThreadsOfLoadavg(std::string_view loadavg) {
    // The text needs at least four space-separated fields, and the fourth must be "runnable/total"
    // with a whole total: "5/321" gives 5. A runnable count outside 0 to INT_MAX gives none.
    const auto fields = text::components(text::trimmed(loadavg), " ");
    if (fields.size() < 4) return std::nullopt;
    const std::string_view threads = fields[3];
    const std::size_t slash = threads.find('/');
    if (slash == std::string_view::npos || !wholeNumber(threads.substr(slash + 1))) return std::nullopt;
    const auto runnable = wholeNumber(threads.substr(0, slash));
    if (!runnable || *runnable < 0 || *runnable > INT_MAX) return std::nullopt;
    return static_cast<int>(*runnable);
}

std::optional<char> stateOfStat(std::string_view stat) {
    // The first '(' must come before the last ')', and exactly one space must follow it. In "1234
    // (a (b) c) R 1", the character after that space is 'R'. Anything other than a letter there
    // gives none.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos || stat.find('(') > close) return std::nullopt;
    if (close + 2 >= stat.size() || stat[close + 1] != ' ') return std::nullopt;
    const char state = stat[close + 2];
    if (!((state >= 'A' && state <= 'Z') || (state >= 'a' && state <= 'z'))) return std::nullopt;
    return state;
}

int runnableThreadsIn(const std::filesystem::path& taskFolder) {
    int count = 0;
    std::error_code ec;
    // If the folder is missing or unreadable, ec is set and the loop runs zero times, so the count
    // is 0. A thread that exits during the walk reads as "" and is not counted.
    for (const auto& task : std::filesystem::directory_iterator(taskFolder, ec)) {
        if (stateOfStat(readFileContents(task.path() / "stat").value_or("")) == 'R') ++count;
    }
    return count;
}

std::optional<int> cgroupProcessorLimit(const std::filesystem::path& root, std::string_view cgroups) {
    std::optional<int> smallest;
    const auto consider = [&](std::optional<int> limit) {
        // Keeps the smallest limit across all lines and folders. The result is none only when no
        // folder had a usable quota.
        if (limit && (!smallest || *limit < *smallest)) smallest = limit;
    };
    for (const std::string& entry : text::components(cgroups, "\n")) {
        // hierarchy:controllers:path
        const std::string_view line = entry;
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        // A line without two colons is skipped. The path after the second colon keeps any further
        // colons.
        if (second == std::string_view::npos) continue;
        const std::string_view hierarchy = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        const auto controllerNames = text::components(controllers, ",");
        // Hierarchy 0 with no controllers is the cgroup v2 line, whose files sit directly under
        // root. A v1 line naming the cpu controller, alone or as in "cpu,cpuacct", uses root/cpu.
        if (hierarchy == "0" && controllers.empty()) {
            for (const auto& folder : foldersAlong(root, path)) {
                // A missing quota file reads as "", which parses as none, so consider ignores that
                // folder.
                consider(processorsOfCpuMax(readFileContents(folder / "cpu.max").value_or("")));
            }
        } else if (std::find(controllerNames.begin(), controllerNames.end(), "cpu") != controllerNames.end()) {
            for (const auto& folder : foldersAlong(root / "cpu", path)) {
                consider(processorsOfCfsQuota(readFileContents(folder / "cpu.cfs_quota_us").value_or(""),
                                              readFileContents(folder / "cpu.cfs_period_us").value_or("")));
            }
        }
    }
    return smallest;
}

}  // namespace quor::platform::foundation
