// The engine on the real llama.cpp path with a tiny model whose weights
// answer every prompt with one fixed reply: load, warm-up, a rewrite, the
// prompt cache, cancellation, and the swap to another file (named like a gemma
// model, so that the gemma template and samplers run). The model is written
// into the build folder once and loaded once per test program. And a small
// model quantised as the catalogue's models are, through llama.cpp's quantised
// kernels.

#include "engines/local_rewrite_engine.hpp"

#include "engines/test_models.hpp"
#include "platform/foundation/process_info.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace quor::engines {
namespace {

namespace fnd = platform::foundation;

const std::string kReply = "Sure, I will send it today.";

// The tiny model, written once per build folder.
const std::filesystem::path& replyModel() {
    static const std::filesystem::path path = [] {
        tools::TestModelOptions options;
        options.kind = tools::TestModelOptions::Kind::reply;
        options.reply = kReply;
        return quor::testing::testModel("Qwen3-tiny-reply.gguf", options);
    }();
    return path;
}

class EngineOnLlama : public quor::testing::QuorTest {
protected:
    // The engine of this test program, loaded by the first test that asks;
    // the lines of that load are kept for the test that checks them.
    static LocalRewriteEngine& engine() {
        if (!engine_) {
            fnd::ProcessInfo::shared().setEnvironmentOverride("QUOR_LLAMA_MODEL", replyModel().string());
            engine_ = LocalRewriteEngine::create(std::make_shared<LlamaBackend>(1));
            fnd::LogCapture capture;
            loaded_ = engine_->waitUntilReady(120);
            loadLines_ = capture.unifiedMessages();
        }
        return *engine_;
    }
    static void TearDownTestSuite() { engine_.reset(); }

    std::vector<std::string> lines(const std::string& needle) { return env.logs().unifiedMessagesContaining(needle); }
    RewriteResult ask(const std::string& text, RewriteInstruction instruction) {
        std::optional<RewriteResult> got;
        engine().rewrite(text, std::move(instruction), nullptr, std::nullopt, std::nullopt, nullptr,
                         [&](RewriteResult r) { got = std::move(r); });
        engine().inferenceQueue().drain();
        env.loop().runUntilIdle();
        return got ? *got : RewriteResult(LocalRewriteError::modelNotReady());
    }
    GenConfig config(const std::string& text) {
        GenConfig c;
        c.systemPrompt = "Rewrite the message.";
        c.userText = text;
        c.maxNew = 96;
        c.stopOnNewline = true;
        c.mode = "rewrite";
        c.wrapInput = true;
        c.family = engine().stateSnapshot().family;
        return c;
    }

    static inline std::shared_ptr<LocalRewriteEngine> engine_;
    static inline bool loaded_ = false;
    static inline std::vector<std::string> loadLines_;
};

TEST_F(EngineOnLlama, LoadsWarmsUpQuietlyAndAnswers) {
    engine();
    ASSERT_TRUE(loaded_);
    ASSERT_FALSE(loadLines_.empty());
    EXPECT_EQ(loadLines_[0], "model_load family=qwen3 source=env path=" + replyModel().string());
    EXPECT_EQ(loadLines_[1].rfind("local_rewrite_engine: load_start backend=llamacpp model_path=" +
                                      replyModel().string() + " family=qwen3 rss_mb=",
                                  0),
              0u);
    EXPECT_EQ(loadLines_[2].rfind("local_rewrite_engine: model_loaded rss_mb=", 0), 0u);
    EXPECT_EQ(loadLines_[3].rfind("local_rewrite_engine: warmup_complete latency_ms=", 0), 0u);
    EXPECT_EQ(loadLines_.size(), 4u) << "the warm-up writes nothing of its own";

    const auto result = ask("can u send it today", RewriteInstruction::ambient());
    ASSERT_TRUE(result.ok()) << result.error().errorDescription();
    EXPECT_EQ(result.text(), "Sure, I will send it today");  // the user wrote no full stop
}

TEST_F(EngineOnLlama, SameRequestTwiceDecodesOneToken) {
    ASSERT_TRUE(engine().isReady());
    EXPECT_EQ(engine().generateText(config("please check the figures"), false, nullptr), kReply);
    EXPECT_EQ(engine().generateText(config("please check the figures"), false, nullptr), kReply);
    const auto prefill = lines("prefill_done");
    ASSERT_EQ(prefill.size(), 2u);
    const auto at = prefill[1].find("prompt_tokens=") + 14;
    const int n = std::stoi(prefill[1].substr(at));
    EXPECT_GT(n, 20);
    EXPECT_NE(prefill[1].find("reused_prefix=" + std::to_string(n - 1) + " decoded=1 "), std::string::npos)
        << prefill[1];
    const auto summary = lines("tokens_per_sec=").back();
    EXPECT_NE(summary.find(" reused_prefix=" + std::to_string(n - 1) + " decoded=1 "), std::string::npos) << summary;
    EXPECT_NE(summary.find(" tokens=8 "), std::string::npos) << summary;
}

TEST_F(EngineOnLlama, CancelledTokenStopsTheLoop) {
    ASSERT_TRUE(engine().isReady());
    RewriteCancellationToken token(5);
    GenConfig c = config("send the deck");
    std::string streamed;
    c.onToken = [&](const std::string& piece) {
        streamed += piece;
        token.cancelled.set(true);
    };
    try {
        engine().generateText(c, false, &token);
        FAIL() << "not cancelled";
    } catch (const LocalRewriteError& e) {
        EXPECT_EQ(e.kind(), LocalRewriteError::Kind::cancelled);
    }
    EXPECT_EQ(streamed, "Sure");
    EXPECT_EQ(lines("cancelled=true").size(), 1u);
    EXPECT_NE(lines("cancelled=true")[0].find("gen_id=5 tokens_so_far=1 "), std::string::npos);
}

TEST_F(EngineOnLlama, SwapUnloadsAndLoadsAnotherFile) {
    ASSERT_TRUE(engine().isReady());
    // The same weights under a gemma name: the gemma template and greedy samplers.
    const auto gemma = env.home() / "gemma-2-tiny-reply.gguf";
    std::filesystem::copy_file(replyModel(), gemma);
    fnd::ProcessInfo::shared().setEnvironmentOverride("QUOR_LLAMA_MODEL", gemma.string());
    EXPECT_TRUE(engine().reloadIfLoadedModelDiffers(gemma.string()));
    EXPECT_EQ(lines("model_swap_begin").size(), 1u);
    EXPECT_EQ(lines("model_swap_unloaded").size(), 1u);
    auto state = engine().stateSnapshot();
    EXPECT_EQ(state.modelPath, gemma.string());
    EXPECT_EQ(state.family, ModelFamily::gemma2);
    EXPECT_EQ(engine().generateText(config("send the deck"), false, nullptr), kReply);
    EXPECT_NE(lines("prompt_dump='<start_of_turn>user ").size(), 0u);

    // And back, so that the other tests find the qwen3 file.
    fnd::ProcessInfo::shared().setEnvironmentOverride("QUOR_LLAMA_MODEL", replyModel().string());
    EXPECT_TRUE(engine().reloadIfLoadedModelDiffers(replyModel().string()));
    state = engine().stateSnapshot();
    EXPECT_EQ(state.family, ModelFamily::qwen3);
    EXPECT_TRUE(state.ready);
}

// A model with random, untied weights: its text depends on the whole
// context, so an answer computed over a reused prefix must equal the answer
// computed from an empty memory. Named like a gemma model for greedy samplers.
class PromptCacheOnLlama : public quor::testing::QuorTest {
protected:
    static LocalRewriteEngine& engine() {
        if (!engine_) {
            const auto model = quor::testing::testModel("gemma-2-tiny-random.gguf", tools::TestModelOptions::Kind::tiny);
            fnd::ProcessInfo::shared().setEnvironmentOverride("QUOR_LLAMA_MODEL", model.string());
            engine_ = LocalRewriteEngine::create(std::make_shared<LlamaBackend>(1));
            EXPECT_TRUE(engine_->waitUntilReady(120));
        }
        return *engine_;
    }
    static void TearDownTestSuite() { engine_.reset(); }

    static GenConfig config(const std::string& text) {
        GenConfig c;
        c.systemPrompt = "Make this friendlier, please.";
        c.userText = text;
        c.maxNew = 12;
        c.stopOnNewline = false;
        c.mode = "cache_check";
        c.family = ModelFamily::gemma2;
        return c;
    }
    // The answer's raw text from the summary line (the answer itself may be
    // cleaned to nothing).
    std::string rawOf(const GenConfig& c) {
        try {
            engine().generateText(c, false, nullptr);
        } catch (const LocalRewriteError&) {
        }
        const auto all = env.logs().unifiedMessages();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (const auto at = it->find(" raw='"); at != std::string::npos) return it->substr(at, it->find("' output=") - at);
        }
        return {};
    }
    std::vector<std::string> lines(const std::string& needle) { return env.logs().unifiedMessagesContaining(needle); }
    int reused() {
        const auto all = env.logs().unifiedMessages();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (const auto at = it->find("prefill_done"); at != std::string::npos) {
                return std::stoi(it->substr(it->find("reused_prefix=") + 14));
            }
        }
        return -1;
    }

    static inline std::shared_ptr<LocalRewriteEngine> engine_;
};

TEST_F(PromptCacheOnLlama, ReusedPrefixGivesTheSameAnswerAsAColdPrompt) {
    ASSERT_TRUE(engine().isReady());
    const std::string cold = rawOf(config("are we still meeting at noon tomorrow"));
    EXPECT_LT(reused(), 10);
    ASSERT_GT(cold.size(), 8u);

    // Another message under the same system prompt, then the first again:
    // only the tokens after the shared system prompt are decoded.
    const std::string other = rawOf(config("the invoice is attached, please check it"));
    EXPECT_NE(other, cold);
    EXPECT_EQ(rawOf(config("are we still meeting at noon tomorrow")), cold);
    EXPECT_GT(reused(), 10);

    // And the same request once more: one token decoded, same answer.
    EXPECT_EQ(rawOf(config("are we still meeting at noon tomorrow")), cold);
    EXPECT_EQ(lines("decoded=1 ").size(), 2u);  // prefill and summary lines
}

// A model quantised Q4_K_M, as the catalogue's models are: the engine loads
// it, warms up and answers, and each prompt batch goes through llama.cpp's
// quantised matrix kernels (a single token's does not reach all of them). The
// weights are random, so only that tokens come out is checked. The engine runs
// in a child process (a death test), so that a kernel that faults fails this
// test with its signal instead of ending the test program.
class QuantisedModelOnLlama : public quor::testing::QuorTest {
protected:
    // Loads the model, asks once and ends the child process: exit code 0 when
    // tokens were generated, 1 with the reason on standard error otherwise.
    [[noreturn]] void loadAndAnswer(const std::filesystem::path& model) {
        fnd::ProcessInfo::shared().setEnvironmentOverride("QUOR_LLAMA_MODEL", model.string());
        auto engine = LocalRewriteEngine::create(std::make_shared<LlamaBackend>(1));
        int code = 1;
        if (!engine->waitUntilReady(120)) {
            std::fprintf(stderr, "the model did not load\n");
        } else {
            GenConfig c;
            c.systemPrompt = "Rewrite the message.";
            c.userText = "can u send the figures today";
            c.maxNew = 8;
            c.mode = "rewrite";
            c.family = ModelFamily::qwen3;
            try {
                engine->generateText(c, false, nullptr);
            } catch (const LocalRewriteError&) {
                // Random text may clean up to nothing; the summary line counts the tokens.
            }
            const auto summary = env.logs().unifiedMessagesContaining(" max_tokens=8");
            const auto at = summary.empty() ? std::string::npos : summary.back().find(" tokens=");
            if (at != std::string::npos && std::atoi(summary.back().c_str() + at + 8) > 0) {
                code = 0;
            } else {
                std::fprintf(stderr, "no tokens generated: %s\n", summary.empty() ? "no summary" : summary.back().c_str());
            }
        }
        engine.reset();
        std::fflush(nullptr);
        std::_Exit(code);
    }
};

TEST_F(QuantisedModelOnLlama, LoadsWarmsUpAndGenerates) {
    const auto model = quor::testing::testModel("Qwen3-quantised-random.gguf", tools::TestModelOptions::Kind::quantised);
    // The child starts this test program afresh rather than as a fork: a fork
    // of a process with threads (earlier tests' engines, llama.cpp's OpenMP
    // team) carries only the forking thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loadAndAnswer(model), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quor::engines
