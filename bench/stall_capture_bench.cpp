// The stall watchdog's capture: a whole capture of a running thread whose
// stack is deeper than the 128 frames kept (signal, unwinding in the handler,
// answer), with the unwind tables as the watchdog does and with the
// frame-pointer chain alone beside it; and the frame-pointer walk alone over a
// synthetic 128-frame stack. Target: the capture with the unwind tables at a
// median under 50 µs.

#include "platform/foundation/frame_walk.hpp"
#include "platform/foundation/thread_capture.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {
namespace fnd = quor::platform::foundation;

std::atomic<bool> gRelease{false};

// Recurses `depth` frames deep, then spins until released.
__attribute__((noinline)) void descend(int depth, std::promise<void>* deep) {
    if (depth > 0) {
        descend(depth - 1, deep);
        asm volatile("" ::: "memory");  // keeps the call from becoming a jump
        return;
    }
    deep->set_value();
    while (!gRelease.load(std::memory_order_relaxed)) {
    }
}

void BM_CaptureDeepThread(benchmark::State& state, fnd::ThreadCapture::Unwinder unwinder) {
    std::promise<fnd::CapturableThread> recorded;
    std::promise<void> deep;
    auto recordedFuture = recorded.get_future();
    auto deepFuture = deep.get_future();
    gRelease = false;
    std::thread worker([&] {
        recorded.set_value(*fnd::ThreadCapture::recordCurrentThread());
        descend(200, &deep);
    });
    const auto thread = recordedFuture.get();
    deepFuture.wait();
    std::size_t frames = 0;
    for (auto _ : state) {
        auto captured = fnd::ThreadCapture::capture(thread, std::chrono::seconds(1), unwinder);
        frames = captured ? captured->size() : 0;
        benchmark::DoNotOptimize(frames);
    }
    state.counters["frames"] = static_cast<double>(frames);
    gRelease = true;
    worker.join();
}
BENCHMARK_CAPTURE(BM_CaptureDeepThread, unwindTables, fnd::ThreadCapture::Unwinder::unwindTables)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CaptureDeepThread, framePointers, fnd::ThreadCapture::Unwinder::framePointers)
    ->Unit(benchmark::kMicrosecond);

std::uint64_t readWord(std::uint64_t address, const void* context) {
    const auto* stack = static_cast<const std::vector<std::uint64_t>*>(context);
    return (*stack)[(address - 0x10000) / 8];
}

void BM_WalkSyntheticChain(benchmark::State& state) {
    std::vector<std::uint64_t> stack(2 * 200);
    for (std::uint64_t i = 0; i < 200; ++i) {
        stack[2 * i] = 0x10000 + 16 * (i + 1);
        stack[2 * i + 1] = 0x400000 + i;
    }
    std::uint64_t out[fnd::ThreadCapture::kMaxFrames];
    const fnd::StackBounds bounds{0x10000, 0x10000 + 16 * 200};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            fnd::walkFramePointers(0x400, 0x10000, bounds, readWord, &stack, out, fnd::ThreadCapture::kMaxFrames));
    }
}
BENCHMARK(BM_WalkSyntheticChain);

}  // namespace

BENCHMARK_MAIN();
