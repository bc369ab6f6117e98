// The main of every test program: GoogleTest's, with the watch for blocks that
// throw inside queued work (thrown_blocks.hpp).

#include "thrown_blocks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    quor::testing::watchThrownBlocks();
    int result = RUN_ALL_TESTS();
    for (const auto& line : quor::testing::takeUnansweredThrownBlocks()) {
        std::fprintf(stderr, "A queued block threw after the last test: %s\n", line.c_str());
        result = 1;
    }
    return result;
}
