// The model download's own costs on this machine: a transfer from a server on
// 127.0.0.1 into a staged file through the download coordinator (the network
// then costs nothing, so what remains is the client's), and the streaming
// SHA-256 of a large file. Both report bytes per second.

#include "engines/download_coordinator.hpp"
#include "platform/foundation/http_client.hpp"
#include "support/local_http_server.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace {

using namespace quor::engines;
namespace fnd = quor::platform::foundation;

// The process id in the name keeps simultaneous runs apart; create_directories leaves an existing
// folder as it is.
std::filesystem::path scratchFolder() {
    const auto folder = std::filesystem::temp_directory_path() / ("quor-download-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

void BM_DownloadFromLoopback(benchmark::State& state) {
    // For the registered argument this is 64 << 20 = 67,108,864 bytes of 'q'.
    const std::string body(static_cast<std::size_t>(state.range(0)), 'q');
    quor::testing::LocalHttpServer server;
    // The handler captures `body` by reference; `server` is declared after `body`, so it is
    // destroyed first and never serves a dangling body.
    server.server().Get("/model.gguf", [&body](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
    server.start();
    const auto staging = scratchFolder() / "model.gguf.partial";

    for (auto _ : state) {
        // A new coordinator and session each iteration, so no connection or state carries over
        // between downloads into the same staging path.
        auto coordinator = std::make_shared<DownloadCoordinator>(staging);
        fnd::URLSession session(fnd::URLSessionConfiguration::defaultConfiguration(), coordinator);
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool ok = false;
        coordinator->download(session, server.url("/model.gguf"), std::nullopt, [&](auto staged, auto error) {
            std::lock_guard lock(mutex);
            finished = true;
            ok = staged.has_value() && !error;
            done.notify_all();
        });
        // The predicate wait also covers a completion that fires before this thread starts
        // waiting.
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return finished; });
        session.finishTasksAndInvalidate();
        if (!ok) state.SkipWithError("the download failed");
    }
    // Bytes processed are iterations times the body size, e.g. 3 iterations of 64 MiB report 192
    // MiB.
    state.SetBytesProcessed(state.iterations() * state.range(0));
    std::filesystem::remove_all(staging.parent_path());
}
// Real time is used because the transfer runs on the server's and session's threads while this
// thread only waits.
BENCHMARK(BM_DownloadFromLoopback)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HashFileSHA256(benchmark::State& state) {
    const auto file = scratchFolder() / "model.bin";
    {
        std::ofstream out(file, std::ios::binary);
        const std::string block(1 << 20, 'h');
        // Writes range >> 20 blocks of 1 MiB (256 for 256 << 20); the inner scope closes the
        // stream so the file is complete before hashing.
        for (std::int64_t i = 0; i < state.range(0) >> 20; ++i) out << block;
    }
    // The file is written once; each iteration hashes all of it.
    for (auto _ : state) benchmark::DoNotOptimize(hashFileSHA256(file));
    state.SetBytesProcessed(state.iterations() * state.range(0));
    std::filesystem::remove_all(file.parent_path());
}
BENCHMARK(BM_HashFileSHA256)->Arg(256 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
