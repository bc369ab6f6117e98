#pragma once
// JSON text nested as deep as a broken sync tool or a hostile server can make
// it: deep enough to overflow the stack of any walk that recurses once per
// level (a copy, a print, a decoder), under any build of the tests.

#include <cstddef>
#include <string>

namespace quor::testing {

inline constexpr std::size_t kStackBreakingDepth = 1'000'000;

// `depth` arrays, each the only element of the one before.
inline std::string nestedArrays(std::size_t depth = kStackBreakingDepth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

}  // namespace quor::testing
