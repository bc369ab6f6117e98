/*
 * Logs how long after a caller-supplied start each stage of slow work came. It checks the
 * diagnostics default before reading the clock or formatting anything, so a call with diagnostics
 * off costs one defaults read.
 */
#include "core/stall_stage.hpp"

#include "core/logger.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/number_format.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <string>

namespace quor::core {

namespace text = platform::foundation::text;
using platform::foundation::UserDefaults;

namespace {
constexpr const char* kDiagnosticsEnabledKey = "diagnosticsEnabled";
}  // namespace

void logStallStage(std::string_view stage, bool onMainThread, std::string_view detail, double startUptime) {
    if (!UserDefaults::standard().boolForKey(kDiagnosticsEnabledKey)) return;
    // Uptime is in seconds, so a start of 100.0 and a current uptime of 100.2534 give 253.4 once
    // formatted with one decimal.
    const double elapsedMs = (platform::foundation::systemUptime() - startUptime) * 1000.0;
    std::string line = "stall_stage: stage=" + std::string(stage) + " thread=" + (onMainThread ? "main" : "bg") +
                       " elapsed_ms=" + text::formatC("%.1f", elapsedMs);
    if (!detail.empty()) {
        line += ' ';
        line += detail;
    }
    // The line is at DEBUG, so it reaches the log only when the logLevel setting is DEBUG as well.
    appLog("DEBUG", line);
}

}  // namespace quor::core
