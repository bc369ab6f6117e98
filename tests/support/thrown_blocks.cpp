#include "thrown_blocks.hpp"

#include "platform/foundation/log_sinks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace quor::testing {
namespace {

struct Record {
    std::mutex mutex;
    // Each block that threw since the last test's end: where, and its message.
    std::vector<std::pair<std::string, std::string>> thrown;
    // The messages the running test expects, each with whether it was seen.
    std::vector<std::pair<std::string, bool>> expected;
};

Record& record() {
    static Record r;
    return r;
}

void observe(std::string_view where, std::string_view what) {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    r.thrown.emplace_back(where, what);
}

// Checks each test at its end, before its result is printed: end events reach
// listeners in the reverse of their order, so this one comes first.
class ThrownBlockListener : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { checkThrownBlocks(); }
};

}  // namespace

void expectQueuedBlockThrows(std::string message) {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    r.expected.emplace_back(std::move(message), false);
}

void checkThrownBlocks() {
    auto& r = record();
    std::vector<std::string> unexpected;
    std::vector<std::string> missing;
    {
        std::lock_guard lock(r.mutex);
        for (const auto& [where, what] : r.thrown) {
            auto match = std::find_if(r.expected.begin(), r.expected.end(), [&](const auto& expected) {
                return what.find(expected.first) != std::string::npos;
            });
            if (match == r.expected.end()) {
                unexpected.push_back(where + ": " + what);
            } else {
                match->second = true;
            }
        }
        for (const auto& [message, seen] : r.expected) {
            if (!seen) missing.push_back(message);
        }
        r.thrown.clear();
        r.expected.clear();
    }
    for (const auto& line : unexpected) {
        ADD_FAILURE() << "A queued block threw: " << line
                      << "\n(a test that expects it says so with expectQueuedBlockThrows)";
    }
    for (const auto& message : missing) {
        ADD_FAILURE() << "No queued block threw the expected \"" << message << "\"";
    }
}

void watchThrownBlocks() {
    platform::foundation::setThrownBlockObserver(&observe);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ThrownBlockListener);
}

std::vector<std::string> takeUnansweredThrownBlocks() {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> lines;
    for (const auto& [where, what] : r.thrown) lines.push_back(where + ": " + what);
    r.thrown.clear();
    return lines;
}

}  // namespace quor::testing
