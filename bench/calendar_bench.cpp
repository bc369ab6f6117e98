// The calendar's availability text over two weeks of busy time (one sort,
// then one walk of the merged list per day), and the scheduling-intent
// detector on a long message.

#include "calendar/calendar_availability.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using quor::calendar::BusyInterval;
using quor::calendar::CalendarAvailability;
using quor::calendar::DateRange;
using quor::platform::foundation::Date;

// 2026-06-15 00:00 UTC.
constexpr std::int64_t kRangeStartSeconds = 1781481600;
constexpr int kDays = 14;

// `count` half-hour meetings spread over the range in a shuffled order.
std::vector<BusyInterval> busyIntervals(int count) {
    std::vector<BusyInterval> busy;
    const auto span = std::chrono::hours(24 * kDays);
    for (int i = 0; i < count; ++i) {
        const auto offset = span * ((i * 7919) % count) / count;
        const Date start = Date(std::chrono::seconds(kRangeStartSeconds)) + offset;
        busy.push_back({start, start + std::chrono::minutes(30)});
    }
    return busy;
}

void BM_AvailabilityText(benchmark::State& state) {
    const auto busy = busyIntervals(static_cast<int>(state.range(0)));
    const Date start{std::chrono::seconds(kRangeStartSeconds)};
    const DateRange range{start, start + std::chrono::hours(24 * kDays - 1)};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            CalendarAvailability::computeAvailabilityText(busy, range, 9, 17, "Europe/Berlin"));
    }
}
BENCHMARK(BM_AvailabilityText)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_SchedulingIntent(benchmark::State& state) {
    std::string message;
    while (message.size() < 1000) message += "Thanks for the notes on the budget, I will look again tonight. ";
    message.resize(1000);
    for (auto _ : state) benchmark::DoNotOptimize(CalendarAvailability::detectSchedulingIntent(message));
}
BENCHMARK(BM_SchedulingIntent)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
