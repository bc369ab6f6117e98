/*
 * Reports the free bytes on a path's volume from statvfs, unless a test override, read and written
 * under a mutex, replaces every answer.
 */
#include "platform/foundation/disk_capacity.hpp"

#include <sys/statvfs.h>

#include <limits>
#include <mutex>

namespace quor::platform::foundation {

namespace {

std::mutex overrideMutex;
// The outer optional says whether an override is active; the inner one is the value reported,
// where none means unreadable.
std::optional<std::optional<std::int64_t>> capacityOverride;

}  // namespace

std::optional<std::int64_t> availableCapacityForImportantUsage(const std::filesystem::path& path) {
    {
        std::lock_guard lock(overrideMutex);
        if (capacityOverride) return *capacityOverride;
    }
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    const unsigned long long bytes =
        static_cast<unsigned long long>(info.f_bavail) * static_cast<unsigned long long>(info.f_frsize);
    // The product of two unsigned longs can exceed int64, so it is clamped to the largest int64
    // instead of being cast into a negative number.
    if (bytes > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(bytes);
}

void setAvailableCapacityOverrideForTesting(std::optional<std::optional<std::int64_t>> bytes) {
    std::lock_guard lock(overrideMutex);
    capacityOverride = bytes;
}

}  // namespace quor::platform::foundation
