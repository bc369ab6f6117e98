#pragma once
// Free space of the volume that holds a path, as a volume's "available
// capacity for important usage" reports it.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quor::platform::foundation {

// Bytes available to this user on the volume of `path` (statvfs: free blocks
// for unprivileged users times the fragment size); none when it cannot be read.
std::optional<std::int64_t> availableCapacityForImportantUsage(const std::filesystem::path& path);

// Tests: every volume reports `bytes` (none: reads as unreadable) until cleared.
void setAvailableCapacityOverrideForTesting(std::optional<std::optional<std::int64_t>> bytes);

}  // namespace quor::platform::foundation
