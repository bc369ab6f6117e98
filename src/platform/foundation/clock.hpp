#pragma once
// The three clocks of the program, in integer nanoseconds: uptime (monotonic,
// never 0, since 0 means "never" to several callers), wall time and the media
// clock of animations. The program runs on the real clocks; tests and the
// simulated desktop install a manual clock that only moves when told.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quor::platform::foundation {

using Duration = std::chrono::nanoseconds;

// A delay written in seconds as a decimal (0.3) becomes the nearest whole
// nanosecond, so that 0.3 s compares exactly equal to 300 ms. Seconds beyond
// what a duration holds (about 292 years either way; stored or outside values
// may be anything) saturate at the longest duration of their sign; not a
// number is no time.
constexpr Duration seconds(double s) {
    const double ns = s * 1e9;
    if (!(ns == ns)) return Duration::zero();
    // 2^63, the first double past the largest duration.
    constexpr double kBeyond = 9223372036854775808.0;
    if (ns >= kBeyond) return Duration::max();
    if (ns <= -kBeyond) return Duration::min();
    const double rounded = ns < 0 ? ns - 0.5 : ns + 0.5;
    if (rounded >= kBeyond) return Duration::max();
    if (rounded <= -kBeyond) return Duration::min();
    return Duration(static_cast<std::int64_t>(rounded));
}
// `at` moved by `by`, held at the largest (or smallest) duration instead of
// wrapping around: a due time that far away never comes.
constexpr Duration saturatingAdd(Duration at, Duration by) {
    if (by > Duration::zero() && at > Duration::max() - by) return Duration::max();
    if (by < Duration::zero() && at < Duration::min() - by) return Duration::min();
    return at + by;
}
// Whole milliseconds (a setting, a stored delay) as a duration, saturating
// like `seconds` instead of overflowing nanoseconds.
constexpr Duration milliseconds(std::int64_t ms) {
    constexpr std::int64_t kLongest = Duration::max().count() / 1'000'000;
    if (ms > kLongest) return Duration::max();
    if (ms < -kLongest) return Duration::min();
    return std::chrono::milliseconds(ms);
}
// The longest a thread waits in one go on the real clock: the standard
// library adds a wait to the steady clock's present, so a wait for a moment
// that never comes (a saturated due time) is taken in pieces of this length.
inline constexpr Duration kLongestRealWait = std::chrono::hours(24);
constexpr Duration realWait(Duration d) { return std::clamp(d, Duration::zero(), kLongestRealWait); }
constexpr double toSeconds(Duration d) { return static_cast<double>(d.count()) / 1e9; }
// The whole milliseconds of a duration, cut toward zero: how log lines write
// an elapsed time.
constexpr std::int64_t wholeMilliseconds(Duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

class Clock {
public:
    virtual ~Clock() = default;
    virtual Duration uptime() const = 0;    // since an arbitrary start, never 0
    virtual Duration wallTime() const = 0;  // since 1970-01-01 00:00:00 UTC
    virtual Duration mediaTime() const { return uptime(); }
    virtual bool isManual() const = 0;
};

class RealClock final : public Clock {
public:
    Duration uptime() const override;
    Duration wallTime() const override;
    bool isManual() const override { return false; }
};

class ManualClock final : public Clock {
public:
    // Uptime starts well away from 0; wall time at a fixed, ordinary date.
    static constexpr Duration kStartUptime = std::chrono::seconds(1000);
    static constexpr Duration kStartWall = std::chrono::seconds(1'780'000'000);  // 2026-05-28

    Duration uptime() const override { return Duration(uptimeNs_.load()); }
    Duration wallTime() const override { return Duration(wallNs_.load()); }
    bool isManual() const override { return true; }

    // Moves uptime, media time and wall time forward together.
    void advanceBy(Duration d);
    // Moves uptime (and wall time with it) to an absolute uptime; never backwards.
    void advanceTo(Duration uptime);
    // Sets the wall clock alone, backwards included, as a user changing the date would.
    void setWallTime(Duration wall) { wallNs_.store(wall.count()); }

    // Work that must run at moments in between while time moves (a timer on
    // a queue of its own): `nextDue` names its next moment (none: nothing
    // due). Moving the clock stops at each such moment on the way, in order,
    // and calls `reach` with it before going on. Returns an id for removal.
    int addStopover(std::function<std::optional<Duration>()> nextDue, std::function<void(Duration)> reach);
    void removeStopover(int id);
    // The earliest moment a stopover waits for; none without stopovers.
    std::optional<Duration> nextStopover();

private:
    struct Stopover {
        int id = 0;
        std::function<std::optional<Duration>()> nextDue;
        std::function<void(Duration)> reach;
    };
    void moveTo(Duration target);

    std::atomic<std::int64_t> uptimeNs_{kStartUptime.count()};
    std::atomic<std::int64_t> wallNs_{kStartWall.count()};
    std::mutex stopoverMutex_;
    std::vector<std::shared_ptr<Stopover>> stopovers_;
    std::atomic<int> stopoverCount_{0};
    int nextStopoverID_ = 1;
};

// The clock the whole program reads. Installing one is for tests and the
// simulated desktop; it must happen before other threads read it.
Clock& clock();
void installClock(std::shared_ptr<Clock> clock);
std::shared_ptr<Clock> installedClock();

// The process's uptime in seconds, as the system's uptime query reports it.
inline double systemUptime() { return toSeconds(clock().uptime()); }
// Seconds since 1970, as a date's time interval reports it.
inline double wallSeconds() { return toSeconds(clock().wallTime()); }
inline double mediaTime() { return toSeconds(clock().mediaTime()); }
// The whole milliseconds of uptime since `start`, an earlier clock().uptime().
inline std::int64_t millisecondsSince(Duration start) { return wholeMilliseconds(clock().uptime() - start); }

}  // namespace quor::platform::foundation
