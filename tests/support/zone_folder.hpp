#pragma once
// Points the system's zone folder ($TZDIR) at a folder of the test's own
// while it lives, so that a test decides which zone files exist.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace quor::testing {

class ScopedZoneFolder {
public:
    explicit ScopedZoneFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        if (const char* dir = std::getenv("TZDIR")) previous_ = dir;
        std::filesystem::create_directories(folder_);
        ::setenv("TZDIR", folder_.c_str(), 1);
    }
    ~ScopedZoneFolder() {
        if (previous_) {
            ::setenv("TZDIR", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZDIR");
        }
    }
    ScopedZoneFolder(const ScopedZoneFolder&) = delete;
    ScopedZoneFolder& operator=(const ScopedZoneFolder&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::optional<std::string> previous_;
};

}  // namespace quor::testing
