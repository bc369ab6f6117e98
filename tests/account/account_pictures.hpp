#pragma once
// Where the account tests write their pictures for people to look at:
// pictures/account/ next to the test program.

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace quor::account::testing {

inline std::filesystem::path picturesFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto base = ec ? std::filesystem::path(::testing::TempDir()) : exe.parent_path();
    const auto dir = base / "pictures" / "account";
    std::filesystem::create_directories(dir, ec);
    return dir;
}

}  // namespace quor::account::testing
