// How llama.cpp's worker threads run: as many as suit the model, and, in a
// program started without an OpenMP wait policy of its own, waiting at their
// barriers with the bounded spin (libgomp takes it only while the program
// loads, so the program starts itself again with it).

#include "engines/llama_backend.hpp"

#include "engines/test_models.hpp"
#include "platform/foundation/process_info.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace quor::engines {
namespace {

TEST(LlamaThreads, ATinyModelRunsOnOneThreadAndTheProgramsModelsOnFour) {
    tools::TestModelOptions options;
    options.kind = tools::TestModelOptions::Kind::reply;
    options.reply = "Fine.";
    const auto path = quor::testing::testModel("Qwen3-tiny-threads.gguf", options);

    LlamaBackend chosen, fixed(3);
    chosen.initialize();
    llama_model* model = chosen.loadModel(path.string());
    ASSERT_NE(model, nullptr);
    for (auto& [backend, threads] : std::vector<std::pair<LlamaBackend*, int>>{{&chosen, 1}, {&fixed, 3}}) {
        SCOPED_TRACE(threads);
        llama_context* ctx = backend->createContext(model);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(llama_n_threads(ctx), threads);
        EXPECT_EQ(llama_n_threads_batch(ctx), threads);
        backend->freeContext(ctx);
    }
    chosen.freeModel(model);

    // The smallest model of the catalogue is 640 wide, the benchmark's 1024.
    for (const auto& [width, threads] : std::vector<std::pair<int, int>>{{64, 1}, {255, 1}, {256, 4}, {640, 4}, {1024, 4}}) {
        EXPECT_EQ(threadsForModel(width), threads) << width;
    }
}

TEST(LlamaThreads, EachRequestGeneratesOnTheProcessorsTheRestOfTheMachineLeavesFree) {
    struct Case {
        int modelThreads, processors, othersRunnable, team;
    };
    for (const auto& c : std::vector<Case>{{4, 8, 0, 4},
                                           {4, 8, 4, 4},
                                           {4, 8, 5, 3},
                                           {4, 8, 7, 1},
                                           {4, 8, 8, 1},
                                           {4, 8, 40, 1},
                                           {4, 2, 0, 2},
                                           {1, 8, 0, 1}}) {
        EXPECT_EQ(threadsForLoad(c.modelThreads, c.processors, c.othersRunnable), c.team)
            << c.modelThreads << " threads, " << c.othersRunnable << " of " << c.processors << " busy";
    }

    const auto path = quor::testing::testModel("Qwen3-quantised-random.gguf", tools::TestModelOptions::Kind::quantised);
    LlamaBackend chosen, fixed(3);
    chosen.initialize();
    llama_model* model = chosen.loadModel(path.string());
    ASSERT_NE(model, nullptr);
    llama_context* ctx = chosen.createContext(model);
    llama_context* fixedCtx = fixed.createContext(model);
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(fixedCtx, nullptr);

    auto& process = platform::foundation::ProcessInfo::shared();
    process.setProcessorCountOverride(8);
    // The load rises and falls again between requests.
    for (const auto& [othersRunnable, team] : std::vector<std::pair<int, int>>{{0, 4}, {6, 2}, {8, 1}, {1, 4}}) {
        SCOPED_TRACE(othersRunnable);
        process.setOthersRunnableThreadCountOverride(othersRunnable);
        chosen.fitThreadsToLoad(ctx);
        fixed.fitThreadsToLoad(fixedCtx);
        EXPECT_EQ(llama_n_threads(ctx), team);
        EXPECT_EQ(llama_n_threads_batch(ctx), 4);
        EXPECT_EQ(llama_n_threads(fixedCtx), 3);
    }
    process.clearOverrides();
    chosen.freeContext(ctx);
    fixed.freeContext(fixedCtx);
    chosen.freeModel(model);
}

// Set for the copy of this test program that the test starts.
constexpr const char* kChildMarker = "QUOR_OPENMP_WAIT_CHILD";

// What libgomp says of its settings in a copy of this test program started
// with `environment` before it: the copy calls startWithBoundedOpenMPWait as
// the program does first thing, then prints libgomp's settings.
std::string waitSettingsOfAProgramStartedWith(const std::string& environment) {
    const std::string command = "env -u GOMP_SPINCOUNT -u OMP_WAIT_POLICY " + std::string(kChildMarker) + "=1 " +
                                environment + " /proc/" + std::to_string(::getpid()) +
                                "/exe --gtest_filter=LlamaThreads.AProgramStartedWithoutAWaitPolicyBoundsTheSpin 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

TEST(LlamaThreads, AProgramStartedWithoutAWaitPolicyBoundsTheSpin) {
    if (std::getenv(kChildMarker)) {
        std::vector<std::string> arguments = ::testing::internal::GetArgvs();
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        startWithBoundedOpenMPWait(argv.data());
        omp_display_env(1);
        return;
    }
    const std::string bounded = std::string("GOMP_SPINCOUNT = '") + kOpenMPSpinCount + "'";
    const std::string started = waitSettingsOfAProgramStartedWith("");
    EXPECT_NE(started.find(bounded), std::string::npos) << started;
    // A wait the user chose stays.
    const std::string chosen = waitSettingsOfAProgramStartedWith("OMP_WAIT_POLICY=active");
    EXPECT_NE(chosen.find("OMP_WAIT_POLICY = 'ACTIVE'"), std::string::npos) << chosen;
    EXPECT_EQ(chosen.find(bounded), std::string::npos) << chosen;
}

}  // namespace
}  // namespace quor::engines
