// The one percentage text of a download progress, and the status line that uses it.

#include "engines/model_download_manager.hpp"
#include "engines/progress_percent.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quor::engines {
namespace {

// Truncates rather than rounds: 0.456 gives 45 (from 45.6) and 0.999 gives 99. Values outside 0 to
// 1 are still written (1.3 as 130%, -0.2 as -20%), while NaN, both infinities and 1e300 give
// nullopt.
TEST(ProgressPercentText, IsTheTruncatedWholePercentageAndNothingForANonNumber) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, std::optional<std::string>>> cases = {
        {0.456, "45%"}, {0.999, "99%"}, {0, "0%"}, {1, "100%"}, {1.3, "130%"}, {-0.2, "-20%"},
        {nan, std::nullopt}, {inf, std::nullopt}, {-inf, std::nullopt}, {1e300, std::nullopt},
    };
    for (const auto& [fraction, text] : cases) {
        // Tags any failure with the fraction being checked, since all cases share one loop.
        SCOPED_TRACE(fraction);
        EXPECT_EQ(progressPercentText(fraction), text);
    }
}

// statusTextFor adds " 45%" after the ellipsis when a percentage exists; for NaN it drops both the
// space and the number.
TEST(ProgressPercentText, TheStatusLineLeavesThePercentageOutWhenThereIsNone) {
    const ModelCatalog::ModelSpec spec{"m.gguf", "", "", 0, "qwen3", ""};
    EXPECT_EQ(ModelDownloadManager::statusTextFor(ModelDownloadManager::State::downloading(spec, 0.456)),
              "Setting up Quor… 45%");
    EXPECT_EQ(ModelDownloadManager::statusTextFor(
                  ModelDownloadManager::State::downloading(spec, std::numeric_limits<double>::quiet_NaN())),
              "Setting up Quor…");
}

}  // namespace
}  // namespace quor::engines
