// The on-device engine against llama.cpp itself, on the benchmark-sized model
// (the shape of a 0.6B qwen3 model, Q4_K_M) and this machine:
//
//   * llama-bench (when QUOR_LLAMA_BENCH names the binary): prompt processing
//     of the same number of tokens as the engine's prompt at depth 0, and
//     generation of 64 tokens at the depth of that prompt, 4 threads, flash
//     attention on, as the engine's context is set up;
//   * the engine's own figures from its log lines: prefill_done prompt_ms for
//     a cold prompt, the summary line's tokens_per_sec for 64 new tokens, and
//     the prefill of the same request repeated (prompt-cache reuse).
//
// Then it prints the ratios engine ÷ llama-bench. The engine runs with the
// program's bounded OpenMP wait and its team fitted to the free processors,
// llama-bench on 4 threads with libgomp's own wait (or, with
// QUOR_LLAMA_BENCH_BOUNDED set, the engine's bounded one). See bench/README.md.

#include "engines/generation_loop.hpp"
#include "engines/instruction_prompts.hpp"
#include "engines/local_rewrite_engine.hpp"
#include "platform/foundation/log_sinks.hpp"
#include "platform/foundation/process_info.hpp"
#include "test_model.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace quor::engines;
namespace fnd = quor::platform::foundation;

constexpr int kNewTokens = 64;

std::shared_ptr<LocalRewriteEngine> gEngine;
std::int32_t gPromptTokens = 0;

// The value of "key=" in the last line of the capture that contains `marker`.
std::optional<double> lastValue(const fnd::LogCapture& capture, const std::string& marker, const std::string& key) {
    const auto lines = capture.unifiedMessages();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->find(marker) == std::string::npos) continue;
        const auto at = it->find(" " + key + "=");
        if (at == std::string::npos) return std::nullopt;
        return std::strtod(it->c_str() + at + key.size() + 2, nullptr);
    }
    return std::nullopt;
}

// About 300 prompt tokens of ordinary text; `variant` changes the very start
// of the system prompt so that nothing of the previous prompt can be reused.
GenConfig benchConfig(int variant, std::int32_t maxNew) {
    GenConfig c;
    c.systemPrompt = (variant % 2 ? "Variant B. " : "Variant A. ") + std::string(kAmbientPrompt);
    c.userText = "hey just wanted to check in about tomorrow, are we still on for the same time or should we push "
                 "it back since i might be a little late. the client call moved to three and i need to prep the "
                 "slides first, so maybe we can meet after that or first thing on thursday morning if that works "
                 "better for you and the rest of the team. also the budget sheet still has the old numbers from "
                 "march, could you update the travel line and the software licences before we send it to finance, "
                 "they asked for it by end of week and i would rather not be late again after last time. one more "
                 "thing, the new intern starts monday and needs a laptop, an account and someone to show her around, "
                 "can you check with it whether the order went through";
    c.maxNew = maxNew;
    c.stopOnNewline = false;
    c.mode = "bench";
    c.wrapInput = true;
    c.family = gEngine->stateSnapshot().family;
    return c;
}

void BM_EnginePrefillCold(benchmark::State& state) {
    int variant = 0;
    double tokens = 0, seconds = 0;
    for (auto _ : state) {
        fnd::LogCapture capture;
        try {
            (void)gEngine->generateText(benchConfig(++variant, 1), false, nullptr);
        } catch (const LocalRewriteError&) {
        }
        const double ms = lastValue(capture, "prefill_done", "prompt_ms").value_or(0);
        gPromptTokens = static_cast<std::int32_t>(lastValue(capture, "prefill_done", "decoded").value_or(0));
        state.SetIterationTime(ms / 1000.0);
        tokens += gPromptTokens;
        seconds += ms / 1000.0;
    }
    state.counters["prompt_tokens"] = gPromptTokens;
    state.counters["tokens_per_sec"] = seconds > 0 ? tokens / seconds : 0;
}

void BM_EnginePrefillRepeated(benchmark::State& state) {
    (void)gEngine->generateText(benchConfig(0, 1), true, nullptr);
    for (auto _ : state) {
        fnd::LogCapture capture;
        try {
            (void)gEngine->generateText(benchConfig(0, 1), false, nullptr);
        } catch (const LocalRewriteError&) {
        }
        state.SetIterationTime(lastValue(capture, "prefill_done", "prompt_ms").value_or(0) / 1000.0);
        state.counters["decoded"] = lastValue(capture, "prefill_done", "decoded").value_or(0);
    }
}

void BM_EngineGenerate(benchmark::State& state) {
    double tps = 0, tokens = 0;
    for (auto _ : state) {
        fnd::LogCapture capture;
        try {
            (void)gEngine->generateText(benchConfig(0, kNewTokens), false, nullptr);
        } catch (const LocalRewriteError&) {
        }
        const double decodeMs = lastValue(capture, "tokens_per_sec", "decode_ms").value_or(0);
        tps = lastValue(capture, "tokens_per_sec", "tokens_per_sec").value_or(0);
        tokens = lastValue(capture, "tokens_per_sec", "tokens").value_or(0);
        state.SetIterationTime(decodeMs / 1000.0);
    }
    state.counters["tokens_per_sec"] = tps;
    state.counters["new_tokens"] = tokens;
}

BENCHMARK(BM_EnginePrefillCold)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnginePrefillRepeated)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineGenerate)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// llama-bench's average tokens per second for one test, or none.
std::optional<double> llamaBench(const std::string& binary, const std::string& model, const std::string& args) {
    // llama-bench as it comes: libgomp's own wait, not the engine's bound;
    // beside busy processes that wait takes minutes per figure, so there the
    // comparison script asks for the engine's bound (QUOR_LLAMA_BENCH_BOUNDED).
    const char* bounded = std::getenv("QUOR_LLAMA_BENCH_BOUNDED");
    const std::string wait = bounded && *bounded ? std::string("env ") + kOpenMPSpinCountVariable + "=" + kOpenMPSpinCount
                                                 : std::string("env -u ") + kOpenMPSpinCountVariable;
    const std::string command = wait + " '" + binary + "' -m '" + model + "' -t " + std::to_string(kModelThreads) +
                                " -fa 1 -r 3 -o json " + args + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    try {
        const auto j = nlohmann::json::parse(out);
        if (j.is_array() && !j.empty()) return j.back().at("avg_ts").get<double>();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Collects the engine's own figures from the reporter while printing them.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            const std::string name = run.benchmark_name();
            const auto counter = [&](const char* key) {
                const auto it = run.counters.find(key);
                return it == run.counters.end() ? 0.0 : static_cast<double>(it->second);
            };
            if (name.find("PrefillCold") != std::string::npos) {
                prefillTps = counter("tokens_per_sec");
                prefillMs = run.GetAdjustedRealTime();
            } else if (name.find("PrefillRepeated") != std::string::npos) {
                repeatedMs = run.GetAdjustedRealTime();
            } else if (name.find("Generate") != std::string::npos) {
                generateTps = counter("tokens_per_sec");
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double prefillTps = 0, prefillMs = 0, repeatedMs = 0, generateTps = 0;
};

}  // namespace

int main(int argc, char** argv) {
    startWithBoundedOpenMPWait(argv);
    benchmark::Initialize(&argc, argv);
    std::filesystem::path model;
    if (const char* given = std::getenv("QUOR_BENCH_MODEL"); given && *given) {
        model = given;
    } else {
        quor::tools::TestModelOptions options;
        options.kind = quor::tools::TestModelOptions::Kind::benchmark;
        options.vocabFile = std::string(QUOR_LLAMA_VOCAB_DIR) + "/ggml-vocab-qwen2.gguf";
        std::cout << "writing or reusing the benchmark model...\n";
        model = quor::tools::ensureTestModel(std::filesystem::path(QUOR_BENCH_MODEL_DIR) / "bench-Qwen3-0.6B-Q4_K_M.gguf",
                                             options);
    }
    fnd::ProcessInfo::shared().setEnvironmentOverride("QUOR_LLAMA_MODEL", model.string());
    gEngine = LocalRewriteEngine::create(std::make_shared<LlamaBackend>());
    if (!gEngine->waitUntilReady(600)) {
        std::cerr << "the engine did not load " << model << "\n";
        return 1;
    }
    std::cout << "model: " << model << "\n";

    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nengine: prefill %d tokens %.1f ms (%.1f t/s), repeated request prefill %.2f ms (%.1f%% of cold), "
                "generation %.1f t/s\n",
                gPromptTokens, reporter.prefillMs, reporter.prefillTps, reporter.repeatedMs,
                reporter.prefillMs > 0 ? 100.0 * reporter.repeatedMs / reporter.prefillMs : 0.0, reporter.generateTps);
    const char* binary = std::getenv("QUOR_LLAMA_BENCH");
    if (!binary || !*binary) {
        std::printf("llama-bench: set QUOR_LLAMA_BENCH to its binary for the ratios (see bench/README.md)\n");
    } else {
        const auto pp = llamaBench(binary, model.string(), "-p " + std::to_string(gPromptTokens) + " -n 0");
        const auto tg = llamaBench(binary, model.string(),
                                   "-p 0 -n " + std::to_string(kNewTokens) + " -d " + std::to_string(gPromptTokens));
        std::printf("llama-bench: pp%d %.1f t/s, tg%d @ d%d %.1f t/s\n", gPromptTokens, pp.value_or(0), kNewTokens,
                    gPromptTokens, tg.value_or(0));
        if (pp && *pp > 0) std::printf("ratio prefill engine/llama-bench: %.3f\n", reporter.prefillTps / *pp);
        if (tg && *tg > 0) std::printf("ratio generation engine/llama-bench: %.3f\n", reporter.generateTps / *tg);
    }
    gEngine.reset();
    benchmark::Shutdown();
    return 0;
}
