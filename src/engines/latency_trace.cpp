/*
 * Implements the latency trace of one request and the process-wide time of the last model request.
 * markLastRequestNow stores the current uptime under a lock. Each new AmbientTiming copies that
 * time to compute how long the engine had been idle. latencyBreakdownLine turns the stamped times
 * into consecutive millisecond segments.
 */
#include "engines/latency_trace.hpp"

#include "core/log_fields.hpp"
#include "core/logger.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/crypto.hpp"
#include "platform/foundation/number_format.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quor::engines {

namespace fnd = platform::foundation;


// Function-local statics are initialised once, thread-safely, on first use, so the lock and the
// stored uptime exist before any caller touches them.
std::mutex& lastRequestLock() {
    static std::mutex lock;
    return lock;
}

std::optional<double>& lastRequestUptime() {
    static std::optional<double> uptime;
    return uptime;
}

void markLastRequestNow() {
    // The clock is read before locking, so the lock covers only the store.
    const double now = fnd::systemUptime();
    std::lock_guard lock(lastRequestLock());
    lastRequestUptime() = now;
}

AmbientTiming::AmbientTiming(std::string appName)
    : id(fnd::newUUIDString()), app(std::move(appName)), triggerAt(fnd::systemUptime()) {
    std::optional<double> last;
    {
        std::lock_guard lock(lastRequestLock());
        // The value is copied out under the lock, and the subtraction happens after the lock is
        // released.
        last = lastRequestUptime();
    }
    if (last) idleSinceLastReq = triggerAt - *last;
}

std::string elapsedMillisText(std::optional<double> from, std::optional<double> to) {
    if (!from || !to) return "?";
    // Example: from 10.0 s to 10.2349 s gives "234". A `to` earlier than `from` gives "0".
    const double seconds = std::max(0.0, *to - *from);
    return std::to_string(static_cast<std::int64_t>(seconds * 1000));
}

std::string AmbientTiming::latencyBreakdownLine() const {
    std::string line = "latency_breakdown: trace=";
    line += core::traceOfID(id);
    // Each segment runs from the previous stamp to the next, so one missing stamp turns both
    // neighbouring segments into "?". The total spans from trigger to pill directly.
    line += " anchor=" + elapsedMillisText(triggerAt, anchorDoneAt);
    line += "ms queue=" + elapsedMillisText(anchorDoneAt, requestSentAt);
    line += "ms ttfb=" + elapsedMillisText(requestSentAt, firstByteAt);
    line += "ms";
    line += " first_token=" + elapsedMillisText(firstByteAt, firstTokenAt);
    line += "ms pill=" + elapsedMillisText(firstTokenAt, pillShownAt);
    line += "ms total=" + elapsedMillisText(triggerAt, pillShownAt);
    line += "ms";
    line += " idle_since_last_req=";
    // One decimal: 20.46 s of idle time logs as "20.5s".
    line += idleSinceLastReq ? fnd::text::formatC("%.1f", *idleSinceLastReq) : "?";
    line += "s served=";
    line += servedFromEarly ? "early" : "fresh";
    line += " parent_trace=" + parentTrace.value_or("-");
    if (servedFromEarly) {
        line += " early_seg=" + (earlySegLen ? std::to_string(*earlySegLen) : std::string("?"));
        line += " pause_seg=" + (pauseSegLen ? std::to_string(*pauseSegLen) : std::string("?"));
        line += " source=" + servedFromEarlySource.value_or("newest");
    }
    line += " app=" + app;
    return line;
}

void AmbientTiming::logLatencyBreakdown() const { core::appLog("INFO", latencyBreakdownLine()); }

}  // namespace quor::engines
