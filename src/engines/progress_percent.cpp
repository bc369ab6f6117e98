#include "engines/progress_percent.hpp"

#include <cmath>
#include <limits>

namespace quor::engines {

std::optional<std::string> progressPercentText(double fraction) {
    if (!std::isfinite(fraction)) return std::nullopt;
    const double percent = std::trunc(fraction * 100);
    // Far beyond any real progress, but still no undefined conversion.
    if (std::fabs(percent) > static_cast<double>(std::numeric_limits<long long>::max() / 2)) return std::nullopt;
    return std::to_string(static_cast<long long>(percent)) + "%";
}

}  // namespace quor::engines
