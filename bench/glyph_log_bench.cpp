// The pointer badge's trace: what one `glyphLogEvent` costs the main thread
// (forming the line and handing it over) next to the queued write of that
// line (rotation check, open, append, close) measured as a round trip through
// the log's queue. After both, the program prints the ratio; the caller's
// share must stay at most a tenth of the write. bench/README.md has the figures.

#include "platform/foundation/process_info.hpp"
#include "tonepanel/pointer_badge_log.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using quor::tonepanel::GlyphLogFields;

// A trace line as the focus evaluation writes many of them.
const GlyphLogFields kFields = {{"result", "show"}, {"reason", "role_allowlist_match"}, {"trigger", "keydown"},
                                {"bundle", "com.apple.mail"}, {"role", "AXTextArea"}};
// The caller's benchmark lets the queue catch up this often, outside the timing.
constexpr int kDrainEvery = 512;

std::map<std::string, double> gNanosPerLine;

void recordNanos(const benchmark::State& state, const std::string& name, double seconds) {
    if (state.iterations() > 0) gNanosPerLine[name] = seconds * 1e9 / static_cast<double>(state.iterations());
}

void BM_GlyphLogEventCaller(benchmark::State& state) {
    quor::tonepanel::glyphLogURL();
    double timed = 0;
    int sinceDrain = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        quor::tonepanel::glyphLogEvent("eval_decision", kFields);
        timed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (++sinceDrain == kDrainEvery) {
            state.PauseTiming();
            quor::tonepanel::glyphLogQueue().drain();
            sinceDrain = 0;
            state.ResumeTiming();
        }
    }
    quor::tonepanel::glyphLogQueue().drain();
    recordNanos(state, "caller", timed);
}
BENCHMARK(BM_GlyphLogEventCaller);

void BM_GlyphLogQueuedWrite(benchmark::State& state) {
    const std::string line = "[2026-12-14 13:00:00.000] event=eval_decision result=show reason=role_allowlist_match "
                             "trigger=keydown bundle=com.apple.mail role=AXTextArea\n";
    double timed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        quor::tonepanel::appendGlyphLogLine(line);
        quor::tonepanel::glyphLogQueue().drain();
        timed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    recordNanos(state, "write", timed);
}
BENCHMARK(BM_GlyphLogQueuedWrite);

}  // namespace

int main(int argc, char** argv) {
    // The log goes to a home folder of its own.
    char pattern[] = "/tmp/glyph-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    quor::platform::foundation::ProcessInfo::shared().setEnvironmentOverride("HOME", pattern);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    int status = 0;
    if (gNanosPerLine.count("caller") && gNanosPerLine.count("write")) {
        const double ratio = gNanosPerLine["caller"] / gNanosPerLine["write"];
        std::printf("caller %.0f ns per line, queued write %.0f ns per line: caller / write = %.3f (at most 0.1: %s)\n",
                    gNanosPerLine["caller"], gNanosPerLine["write"], ratio, ratio <= 0.1 ? "yes" : "NO");
        status = ratio <= 0.1 ? 0 : 1;
    }
    quor::tonepanel::resetGlyphLogForTesting();
    std::error_code ec;
    fs::remove_all(pattern, ec);
    return status;
}
