#pragma once
// The latency trace of one ambient rewrite request. The typing monitor
// creates it; the ambient flow, the remote rewrite client and the stack pill
// stamp it as the request moves on; the pill writes one `latency_breakdown:`
// line when it shows the result. Shared by reference between those
// components (std::shared_ptr), with no lock of its own: each stamp has one
// writer.
//
// A process-wide time of the last model request, under its own lock, lets
// each new trace record how long the engine had been idle.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace quor::engines {

class AmbientTiming {
public:
    // A new trace for the host application: a new id, triggerAt = now (system
    // uptime), and the idle time since the last model request when there was
    // one.
    explicit AmbientTiming(std::string app);

    // The trace id: a random UUID in its canonical form (uppercase
    // hexadecimal digits and hyphens).
    std::string id;
    std::string app;
    // Seconds of system uptime.
    double triggerAt = 0;
    std::optional<double> anchorDoneAt;   // overlay anchor resolved
    std::optional<double> requestSentAt;  // handed to the engine or sent to the worker
    std::optional<double> firstByteAt;    // first bytes of the answer
    std::optional<double> firstTokenAt;   // first text of the answer
    std::optional<double> pillShownAt;    // the pill shows the text
    // The answer came from a generation started while the user was typing.
    bool servedFromEarly = false;
    std::optional<std::string> parentTrace;
    std::optional<std::int64_t> earlySegLen;
    std::optional<std::int64_t> pauseSegLen;
    std::optional<std::string> servedFromEarlySource;
    std::optional<std::string> triggerSource;
    // The host is a Chrome browser whose text before the caret could be read;
    // the stack pill takes the Chromium replace path only when it is set.
    bool chromeCaretAnchoredReply = false;
    // Seconds since the previous model request when the trace was created.
    std::optional<double> idleSinceLastReq;

    // The `latency_breakdown:` line.
    std::string latencyBreakdownLine() const;
    // Writes that line at INFO through appLog.
    void logLatencyBreakdown() const;
};

// "?" when either time is absent, else the whole milliseconds from `from` to
// `to` (never negative), truncated.
std::string elapsedMillisText(std::optional<double> from, std::optional<double> to);

// The uptime of the most recent model request, absent until the first one.
// Read and write it only while holding lastRequestLock(), and do nothing else
// while holding it.
std::mutex& lastRequestLock();
std::optional<double>& lastRequestUptime();

// Stores the current system uptime as the last request's, under the lock.
void markLastRequestNow();

}  // namespace quor::engines
