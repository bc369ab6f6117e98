// The engine over the scripted backend: the load order with the samplers of
// each family, every failure path of the load, the warm-up, readiness, the
// rewrite entry with its output shaping, reply drafts and the model swap.

#include "engines/local_rewrite_engine.hpp"

#include "engines/reply_draft.hpp"
#include "engines/voice_samples.hpp"
#include "engines/scripted_backend.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>

namespace quor::engines {
namespace {

using testing::ScriptedBackend;
namespace fnd = platform::foundation;

// Builds a fresh ScriptedBackend and an engine over it for each test. The helpers point the engine
// at a model file, script warm-up answers and run requests through the inference queue and the
// main loop, so each result is delivered before the helper returns.
class Engine : public quor::testing::QuorTest {
protected:
    // An empty file that stands for a model; the scripted backend never reads it.
    std::string useModelFile(const std::string& name) {
        const auto path = env.home() / name;
        // Only the file's existence matters for the load; its contents are a placeholder.
        std::ofstream(path) << "gguf";
        // The engine finds its model through this environment override, so each call redirects
        // every later load or swap.
        fnd::ProcessInfo::shared().setEnvironmentOverride("QUOR_LLAMA_MODEL", path.string());
        return path.string();
    }
    // Loads with six warm-up answers scripted.
    bool load(const std::string& name = "Qwen3-test.gguf") {
        useModelFile(name);
        // Every load runs six warm-up generations; scripting one answer each keeps warm-up
        // failures out of the log.
        for (int i = 0; i < 6; ++i) backend->addWords("ok");
        return engine->waitUntilReady(30);
    }
    std::vector<std::string> lines(const std::string& needle) { return env.logs().unifiedMessagesContaining(needle); }
    std::string only(const std::string& needle) {
        const auto found = lines(needle);
        EXPECT_EQ(found.size(), 1u) << needle;
        // Returns the last match, or an empty string, so a caller can still compare when the count
        // check above failed.
        return found.empty() ? std::string() : found.back();
    }
    RewriteResult ask(const std::string& text, RewriteInstruction instruction,
                      std::optional<std::string> voice = std::nullopt,
                      std::shared_ptr<RewriteCancellationToken> token = nullptr) {
        std::optional<RewriteResult> got;
        engine->rewrite(text, std::move(instruction), std::move(token), std::nullopt, std::move(voice), nullptr,
                        [&](RewriteResult r) { got = std::move(r); });
        // drain runs the queued inference, but the completion is posted to the main loop, so the
        // loop must also run before got is filled.
        engine->inferenceQueue().drain();
        env.loop().runUntilIdle();
        EXPECT_TRUE(got.has_value());
        // The fallback lets the helper return a value when no completion came; the expectation
        // above has already recorded the failure.
        return got ? *got : RewriteResult(LocalRewriteError::modelNotReady());
    }

    // A swap on a thread of its own, as the program asks for one; the future
    // holds the engine's answer (ready at the end) once the swap has ended.
    std::future<bool> swapTo(const std::string& path) {
        // The lambda captures the engine's shared pointer by value, so the engine outlives the
        // asynchronous call even if the test reassigns its member.
        return std::async(std::launch::async,
                          [engine = engine, path] { return engine->reloadIfLoadedModelDiffers(path); });
    }
    // Waits until `count` blocks run or wait on the inference queue: a swap's
    // unload queues itself behind the work already there.
    void waitForQueued(std::size_t count) { engine->inferenceQueue().waitUntilPending(count); }

    // Tests that replace the backend must also recreate the engine, because create binds the
    // engine to the backend it is given.
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
    std::shared_ptr<LocalRewriteEngine> engine = LocalRewriteEngine::create(backend);
};

// ---------------------------------------------------------------------------
// Load

TEST_F(Engine, LoadsInOrderWithTheSamplersOfTheFamily) {
    // The reply chain is the same for every family; only the main chain differs.
    const std::vector<std::string> reply = {"penalties(64,1.10,0.00,0.00)", "top_k(64)", "top_p(0.90,1)", "temp(0.30)",
                                            "dist(0)"};
    struct Case {
        std::string file;
        ModelFamily family;
        std::vector<std::string> main;
    };
    const std::vector<Case> cases = {
        {"Qwen3-1.7B-Q4_K_M.gguf", ModelFamily::qwen3,
         {"penalties(64,1.10,0.00,1.50)", "top_k(20)", "top_p(0.95,1)", "min_p(0.05,1)", "temp(0.60)", "dist(0)"}},
        {"gemma-2-2b-it-Q4_K_M.gguf", ModelFamily::gemma2, {"top_k(1)", "top_p(1.00,1)", "temp(0.00)", "dist(0)"}},
        {"gemma-3n-E2B-it-Q4_K_M.gguf", ModelFamily::gemma3n, {"top_k(1)", "top_p(1.00,1)", "temp(0.00)", "dist(0)"}},
    };
    // Each case starts a new backend and engine, so call logs and chain indices restart. The log
    // is shared across cases, which is why three load_start lines are expected below.
    for (const auto& k : cases) {
        backend = std::make_shared<ScriptedBackend>();
        engine = LocalRewriteEngine::create(backend);
        ASSERT_TRUE(load(k.file)) << k.file;
        const auto path = (env.home() / k.file).string();
        const auto calls = backend->calls();
        // Load order: initialize, the model by its full path, vocabulary, context, main sampler
        // chain, then reply sampler chain.
        const std::vector<std::string> expected = {"initialize", "load_model " + path, "vocab", "context", "chain",
                                                   "reply_chain"};
        ASSERT_GE(calls.size(), expected.size());
        // Only the first six calls are compared; the warm-up calls follow them.
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 6), expected) << k.file;
        EXPECT_EQ(backend->chainSteps(0), k.main) << k.file;
        EXPECT_EQ(backend->chainSteps(1), reply) << k.file;
        const auto state = engine->stateSnapshot();
        EXPECT_TRUE(state.ready);
        EXPECT_FALSE(state.loadInFlight);
        EXPECT_EQ(state.family, k.family);
        EXPECT_EQ(state.modelPath, path);
    }
    const auto start = lines("load_start");
    ASSERT_EQ(start.size(), 3u);
    // rfind with position 0 tests for a prefix; the rss_mb value differs between runs, so only the
    // text before it is fixed.
    EXPECT_EQ(start[0].rfind("local_rewrite_engine: load_start backend=llamacpp model_path=" +
                                 (env.home() / "Qwen3-1.7B-Q4_K_M.gguf").string() + " family=qwen3 rss_mb=",
                             0),
              0u);
    EXPECT_EQ(lines("local_rewrite_engine: model_loaded rss_mb=").size(), 3u);
    EXPECT_EQ(lines("local_rewrite_engine: warmup_complete latency_ms=").size(), 3u);
}

TEST_F(Engine, AFailedLoadStepFreesWhatWasCreatedBeforeIt) {
    struct Case {
        std::string step;
        std::string message;
        std::vector<std::string> frees;
    };
    // The expected frees are whatever was created before the failing step, released newest first.
    // A vocabulary or context failure frees only the model. A reply-chain failure frees the main
    // chain, the context and the model.
    const std::vector<Case> cases = {
        {"model", "llama_model_load_from_file returned nil", {}},
        {"vocab", "llama_model_get_vocab returned nil", {"free_model"}},
        {"context", "llama_init_from_model returned nil", {"free_model"}},
        {"chain", "llama_sampler_chain_init returned nil", {"free_context", "free_model"}},
        {"reply_chain", "llama_sampler_chain_init (reply) returned nil", {"free_chain", "free_context", "free_model"}},
    };
    for (const auto& k : cases) {
        backend = std::make_shared<ScriptedBackend>();
        backend->failAt(k.step);
        engine = LocalRewriteEngine::create(backend);
        useModelFile("Qwen3-test.gguf");
        EXPECT_FALSE(engine->waitUntilReady(30)) << k.step;
        std::vector<std::string> frees;
        for (const auto& c : backend->calls()) {
            if (c.rfind("free_", 0) == 0) frees.push_back(c);
        }
        EXPECT_EQ(frees, k.frees) << k.step;
        EXPECT_EQ(lines("load_failed").back(),
                  "local_rewrite_engine: load_failed error=Local model load failed: " + k.message);
        const auto state = engine->stateSnapshot();
        EXPECT_FALSE(state.ready);
        EXPECT_FALSE(state.loadInFlight);
        EXPECT_EQ(state.model, nullptr);
        EXPECT_FALSE(state.modelPath.has_value());
        // A failed load leaves no model, path or ready state, and no generation runs.
        EXPECT_EQ(backend->generations(), 0) << "no warm-up after a failed load";
    }
    // Only a missing file logs boot_blocked; a file that exists but fails to load does not.
    EXPECT_TRUE(lines("boot_blocked").empty());
}

TEST_F(Engine, MissingModelBlocksTheBootAndAllowsALaterTry) {
    fnd::ProcessInfo::shared().setEnvironmentOverride("QUOR_LLAMA_MODEL", (env.home() / "absent.gguf").string());
    EXPECT_FALSE(engine->waitUntilReady(30));
    const std::string missing = (env.home() / "absent.gguf").string();
    // A missing file is detected before any backend call and before load_start is logged.
    EXPECT_TRUE(lines("load_start").empty());
    EXPECT_EQ(only("load_failed"), "local_rewrite_engine: load_failed error=GGUF not found at " + missing);
    EXPECT_EQ(only("boot_blocked"), "boot_blocked: reason=model_missing path=" + missing +
                                        " ambient_will_silently_fail=true note=R2_download_required");
    EXPECT_FALSE(engine->stateSnapshot().loadInFlight);
    EXPECT_TRUE(backend->calls().empty());

    // The failure does not latch: once the file exists, a later load succeeds.
    EXPECT_TRUE(load());
}

TEST_F(Engine, PreloadStartsOneLoadAtATime) {
    useModelFile("Qwen3-test.gguf");
    for (int i = 0; i < 6; ++i) backend->addWords("ok");
    engine->preloadModel();
    engine->preloadModel();
    ASSERT_TRUE(engine->waitUntilReady(30));
    engine->preloadModel();
    const auto calls = backend->calls();
    // Two preloads before ready and one after still initialize the backend only once.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "initialize"), 1);
}

TEST_F(Engine, WarmUpRunsSixQuietGenerationsAndSurvivesFailures) {
    useModelFile("Qwen3-test.gguf");
    // The five unanswered generations return empty output and fail, yet the engine still becomes
    // ready.
    backend->addWords("fine");  // the first warm-up text is answered, the others get nothing
    ASSERT_TRUE(engine->waitUntilReady(30));
    EXPECT_EQ(backend->generations(), 6);
    // Warm-up generations skip the prompt dump and prefill logs that normal requests write.
    EXPECT_TRUE(lines("prompt_dump").empty());
    EXPECT_TRUE(lines("prefill_done").empty());
    const auto failed = lines("warmup_step_failed");
    ASSERT_EQ(failed.size(), 5u);
    EXPECT_EQ(failed[0], "local_rewrite_engine: warmup_step_failed text='kya kar rahe ho bhai' "
                         "error=Local model returned empty output");
    // The warm-up leaves the last warm-up prompt in the cache.
    EXPECT_EQ(engine->stateSnapshot().cachedPromptTokens, backend->lastPrompt());

    const auto& texts = LocalRewriteEngine::warmupTexts();
    ASSERT_EQ(texts.size(), 6u);
    // Counts are characters, not bytes.
    EXPECT_EQ(fnd::text::characterCount(texts[4]), 260u);
    EXPECT_EQ(fnd::text::characterCount(texts[5]), 408u);
    EXPECT_TRUE(texts[5].ends_with("little late. "));
}

TEST_F(Engine, RequestsBeforeReadyAreRefusedAtOnce) {
    const auto result = ask("hello", RewriteInstruction::ambient());
    ASSERT_FALSE(result.ok());
    // The refusal comes at once, without waiting for a load.
    EXPECT_EQ(result.error().errorDescription(), "Local model not loaded yet");

    std::optional<ReplyDraftResult> draft;
    auto handle = engine->startReplyDraft("thread", std::nullopt, "reply", std::nullopt, nullptr,
                                          [&](ReplyDraftResult r) { draft = std::move(r); });
    handle->cancel();
    env.loop().runUntilIdle();
    ASSERT_TRUE(draft);
    // The draft reports failure, not cancellation, because it was refused before the cancel.
    EXPECT_EQ(draft->kind(), ReplyDraftResult::Kind::failed);
    EXPECT_EQ(draft->error()->errorDescription(), "Local model not loaded yet");
    // Neither request reached decoding.
    EXPECT_EQ(backend->decodeCount(), 0);
}

// ---------------------------------------------------------------------------
// Rewrite entry and output shaping

TEST_F(Engine, RewriteStreamsTheFirstAnswerAndReturnsTheShapedText) {
    ASSERT_TRUE(load());
    backend->addWords("Sure, see you at noon.");
    std::string streamed;
    std::optional<RewriteResult> got;
    engine->rewrite("sure see you at noon", RewriteInstruction::ambient(), nullptr, std::nullopt, std::nullopt,
                    [&](const std::string& piece) { streamed += piece; },
                    [&](RewriteResult r) { got = std::move(r); });
    engine->inferenceQueue().drain();
    // After drain the result is still queued on the main loop; only runUntilIdle delivers it.
    EXPECT_FALSE(got) << "the result arrives through the main loop";
    env.loop().runUntilIdle();
    ASSERT_TRUE(got && got->ok());
    EXPECT_EQ(streamed, "Sure, see you at noon.");
    EXPECT_EQ(got->text(), "Sure, see you at noon");  // the user wrote no full stop
    // The answer is 22 characters with its full stop and 21 without; the input ended without one,
    // so the stop is dropped from the result but not from the stream.
    EXPECT_EQ(only("terminal_dot_mirror"),
              "terminal_dot_mirror: fired out_len=22 mirrored_len=21 input_tail=' you at noon'");
}

TEST_F(Engine, ComposingInstructionsAreReturnedAsGenerated) {
    ASSERT_TRUE(load());
    for (const auto& instruction : {RewriteInstruction::translate("French", "fr"), RewriteInstruction::askQuor("x"),
                                    RewriteInstruction::composeEmail("ask for the report")}) {
        backend->addWords("Short.");
        // The answer is far shorter than the three-sentence input, yet composing instructions skip
        // coverage checks and full-stop mirroring.
        const auto result = ask("a long message of several words. and a second sentence here. and a third", instruction);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.text(), "Short.");
    }
    EXPECT_TRUE(lines("coverage_").empty());
    EXPECT_TRUE(lines("terminal_dot_mirror").empty());
    // Six warm-up generations plus one per instruction show that none of the three requests
    // triggered a retry.
    EXPECT_EQ(backend->generations(), 6 + 3);
}

TEST_F(Engine, LostSentenceIsRepairedSentenceBySentence) {
    ASSERT_TRUE(load());
    const std::string message = "I will come tomorrow at noon.  The car is broken again today.\nPlease call me back soon.";
    // The first answer drops the middle sentence; the next three answers serve the per-sentence
    // regenerations, in source order.
    backend->addWords("I will come tomorrow at noon. Please call me back soon.");
    backend->addWords("I'll come tomorrow at noon.");
    backend->addWords("The car is broken again today.");
    backend->addWords("Please call me back soon.");
    const auto result = ask(message, RewriteInstruction::ambient());
    ASSERT_TRUE(result.ok()) << result.error().errorDescription();
    // Each repaired sentence keeps the separator from the source: two spaces after the first, a
    // line feed after the second.
    EXPECT_EQ(result.text(), "I'll come tomorrow at noon.  The car is broken again today.\nPlease call me back soon.");
    EXPECT_EQ(lines("coverage_repair: fired src_segs=3 ").size(), 1u);
}

TEST_F(Engine, OneSentenceRewriteThatLostItsTailIsRegeneratedOnce) {
    ASSERT_TRUE(load());
    const std::string message = "please send me the quarterly report before friday";
    backend->addWords("Please send me");
    // The regenerated answer carries a line feed piece, which reaches the result as a space.
    backend->addReply({"Please send me the quarterly", "\n", "report before friday"});
    const auto result = ask(message, RewriteInstruction::fixGrammar());
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.text(), "Please send me the quarterly report before friday");
    EXPECT_EQ(lines("coverage_repair: fired kind=single_segment ").size(), 1u);

    // A message with a line feed is not regenerated.
    backend->addWords("Please send me");
    const auto kept = ask("please send me the quarterly report before friday\n", RewriteInstruction::fixGrammar());
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept.text(), "Please send me");
    // The count is still one, so the line-feed message triggered no repair.
    EXPECT_EQ(lines("coverage_repair").size(), 1u);

    // A CR LF line end holds no line feed: such a message is regenerated.
    backend->addWords("Please send me");
    backend->addWords("Please send me the quarterly report before friday");
    const auto crlf = ask("please send me the quarterly report before friday\r\n", RewriteInstruction::fixGrammar());
    ASSERT_TRUE(crlf.ok());
    EXPECT_EQ(crlf.text(), "Please send me the quarterly report before friday");
    EXPECT_EQ(lines("coverage_repair: fired kind=single_segment ").size(), 2u);
}

TEST_F(Engine, ShortenOnlyMeasures) {
    ASSERT_TRUE(load());
    backend->addWords("Call me.");
    const auto result = ask("could you please call me back when you have a free minute today", RewriteInstruction::shorten());
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.text(), "Call me.");
    EXPECT_TRUE(lines("coverage_repair").empty());
    // src_len counts the 63 characters of the input and rw_len the 8 of the answer; 8 / 63 = 0.127
    // prints as 0.13.
    EXPECT_EQ(only("coverage_measure").rfind("coverage_measure: src_segs=1 rw_segs=1 src_len=63 rw_len=8 ratio=0.13 dropped=", 0),
              0u);
}

TEST_F(Engine, EchoedVoiceSampleIsRegeneratedWithoutTheVoiceBlock) {
    ASSERT_TRUE(load());
    const auto voice = voiceSamplesBlock(
        {"see you at the gym tonight mate", "thanks a lot for the help yesterday", "running five minutes late, sorry"});
    ASSERT_TRUE(voice);
    const std::string message = "can you send the report by friday please";

    backend->addWords("See you at the gym tonight mate");
    backend->addWords("Could you send the report by Friday, please?");
    // The first answer copies the first voice sample, so the engine generates again; the second
    // answer serves that retry.
    auto result = ask(message, RewriteInstruction::toneFriendly(), voice);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.text(), "Could you send the report by Friday, please?");
    const auto fired = only("fewshot_echo_guard: fired");
    // input_len 40, echo_len 31 and regen_len 44 are the character counts of the message, the
    // copied sample and the retried answer.
    EXPECT_NE(fired.find("input_len=40 echo_len=31 regen_len=44 by_exemplar=true by_divergence=true sim="),
              std::string::npos)
        << fired;
    // The retry's system prompt has no voice block.
    std::string retryPrompt;
    // The retry prompt is rebuilt as text through the scripted tokenizer, so it can be searched.
    for (llama_token t : backend->lastPrompt()) retryPrompt += backend->tokenizer(nullptr).tokenToPiece(t);
    EXPECT_NE(retryPrompt.find(message), std::string::npos);
    EXPECT_EQ(retryPrompt.find("gym tonight"), std::string::npos);

    // Only a stored Boolean true switches the guard off: then the copy is returned.
    const std::pair<nlohmann::json, bool> switches[] = {
        {true, true}, {false, false}, {1, false}, {"YES", false}, {"true", false}, {1.0, false},
    };
    for (const auto& [stored, off] : switches) {
        SCOPED_TRACE(stored.dump());
        fnd::UserDefaults::standard().set("fewShotEchoGuardDisabled", stored);
        backend->addWords("See you at the gym tonight mate");
        // When the guard is off no retry happens, so a second answer is scripted only when the
        // guard stays on.
        if (!off) backend->addWords("Could you send the report by Friday, please?");
        result = ask(message, RewriteInstruction::toneFriendly(), voice);
        EXPECT_EQ(result.text(), off ? "See you at the gym tonight mate" : "Could you send the report by Friday, please?");
    }
    fnd::UserDefaults::standard().removeObjectForKey("fewShotEchoGuardDisabled");

    // Without voice examples there is no guard, however far the answer drifts.
    backend->addWords("Bananas are yellow");
    result = ask(message, RewriteInstruction::toneFriendly());
    EXPECT_EQ(result.text(), "Bananas are yellow");
    // The guard logs for the first answer and for the five stored values that leave it on; the
    // switched-off case and the request without samples log nothing.
    EXPECT_EQ(lines("fewshot_echo_guard").size(), 6u);  // the first answer and the five that left the guard on
}

TEST_F(Engine, CancelledRequestEndsWithCancelled) {
    ASSERT_TRUE(load());
    auto token = std::make_shared<RewriteCancellationToken>(9);
    // The token is cancelled before the request is made, so the request ends cancelled without an
    // answer being scripted.
    token->cancelled.set(true);
    const auto result = ask("hello there", RewriteInstruction::toneFriendly(), std::nullopt, token);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().errorDescription(), "Local rewrite cancelled (superseded)");
}

// ---------------------------------------------------------------------------
// Reply drafts

class ReplyDrafts : public Engine {
protected:
    // Starts a draft with a short custom prompt and returns its final result. configure can adjust
    // the streaming handle before the queue runs the draft.
    ReplyDraftResult draft(const std::string& thread, std::vector<std::string>* pieces = nullptr,
                           std::function<void(StreamingDraftHandle&)> configure = nullptr) {
        std::optional<ReplyDraftResult> got;
        // A short prompt: the scripted vocabulary spends one token per byte.
        auto handle = engine->startReplyDraft(
            thread, std::string("Reply briefly."), "reply", std::nullopt,
            [pieces](const std::string& p) {
                if (pieces) pieces->push_back(p);
            },
            [&](ReplyDraftResult r) { got = std::move(r); });
        if (configure) configure(static_cast<StreamingDraftHandle&>(*handle));
        engine->inferenceQueue().drain();
        env.loop().runUntilIdle();
        EXPECT_TRUE(got);
        return got ? *got : ReplyDraftResult::failed(LocalRewriteError::modelNotReady());
    }
};

TEST_F(ReplyDrafts, StreamsPiecesAndCutsTheMarkerFromTheReply) {
    ASSERT_TRUE(load());
    // The piece after the end marker is never sampled; tokens=5 below counts the four words and
    // the marker.
    backend->addReply({"Thanks", " Sam,", " see", " you", "<|im_end|>", " then"});
    std::vector<std::string> pieces;
    const auto result = draft("Hi, can we meet on Friday? Sam", &pieces);
    ASSERT_EQ(result.kind(), ReplyDraftResult::Kind::completed);
    EXPECT_EQ(result.text(), "Thanks Sam, see you");
    // The marker is streamed before the engine recognises it; only the completed text drops it.
    EXPECT_EQ(pieces.back(), "<|im_end|>");  // already streamed; the completion replaces it
    // The draft starts from an empty memory and leaves no cached prompt.
    const auto calls = backend->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "clear"), calls.end());
    EXPECT_TRUE(engine->stateSnapshot().cachedPromptTokens.empty());
    EXPECT_EQ(only("reply_lang:"), "reply_lang: tier=reply detected=none");
    EXPECT_EQ(lines("local_rewrite_stream: mode=draft_reply_stream done cancelled=false tokens=5 ").size(), 1u);
}

TEST_F(ReplyDrafts, FrenchThreadAnsweredInEnglishIsRetriedThenSuppressed) {
    ASSERT_TRUE(load());
    const std::string thread =
        "Bonjour, pouvez-vous m'envoyer le rapport trimestriel avant vendredi prochain? Merci beaucoup, Marie";
    backend->addWords("Sure, I will send you the quarterly report before next Friday, thanks a lot for asking.");
    backend->addWords("Bonjour Marie, je vous envoie le rapport trimestriel avant vendredi prochain sans faute.");
    std::vector<std::string> pieces;
    // The English first answer is detected as a mismatch with the French thread, and the greedy
    // retry's French answer is accepted.
    auto result = draft(thread, &pieces);
    ASSERT_EQ(result.kind(), ReplyDraftResult::Kind::completed);
    EXPECT_EQ(result.text(), "Bonjour Marie, je vous envoie le rapport trimestriel avant vendredi prochain sans faute.");
    EXPECT_EQ(lines("reply_lang_mismatch=true expected=fr regenerating_greedy").size(), 1u);
    EXPECT_NE(lines("reply_lang_retry_done").back().find("still_mismatch=false"), std::string::npos);

    backend->addWords("Sure, I will send you the quarterly report before next Friday, thanks a lot for asking.");
    backend->addWords("Of course, I will send you the quarterly report before next Friday without fail.");
    // When the retry also comes back in English, the draft fails instead of returning the wrong
    // language.
    result = draft(thread);
    ASSERT_EQ(result.kind(), ReplyDraftResult::Kind::failed);
    EXPECT_EQ(result.error()->errorDescription(), "Reply draft language did not match the thread");
    EXPECT_EQ(lines("reply_lang_suppressed=true expected=fr").size(), 1u);
}

TEST_F(ReplyDrafts, DraftCancelledAfterTenTokensKeepsTheirText) {
    ASSERT_TRUE(load());
    backend->addWords("one two three four five six seven eight nine ten eleven twelve");
    std::promise<void> gate;
    // The blocking block holds the queue, so onSample is installed before the draft generates.
    engine->inferenceQueue().async([&] { gate.get_future().wait(); });
    std::vector<std::string> pieces;
    std::optional<ReplyDraftResult> got;
    auto handle = engine->startReplyDraft(
        "Bonjour, pouvez-vous m'envoyer le rapport trimestriel avant vendredi prochain? Merci", std::string("Reply."),
        "reply", std::nullopt, [&](const std::string& p) { pieces.push_back(p); },
        [&](ReplyDraftResult r) { got = std::move(r); });
    int base = -1;
    backend->onSample = [&](int count) {
        // The backend's sample count includes the warm-up samples, so the count just before the
        // draft's first sample is kept as the base.
        if (base < 0) base = count - 1;
        // Cancelling on the tenth draft sample keeps ten words; the last two are never emitted.
        if (count - base == 10) handle->cancel();
    };
    gate.set_value();
    engine->inferenceQueue().drain();
    env.loop().runUntilIdle();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind(), ReplyDraftResult::Kind::cancelled);
    EXPECT_EQ(got->text(), "one two three four five six seven eight nine ten");
    std::string streamed;
    for (const auto& p : pieces) streamed += p;
    EXPECT_EQ(streamed, "one two three four five six seven eight nine ten");
    EXPECT_TRUE(lines("reply_lang_mismatch").empty()) << "no language check after a cancel";
    EXPECT_EQ(lines("done cancelled=true tokens=10 ").size(), 1u);
}

TEST(ReplyDraftPrompt, DefaultPromptIsTheFixedText) {
    // 2596 is the prompt's length in bytes.
    EXPECT_EQ(kDefaultReplyPrompt.size(), 2596u);
    EXPECT_TRUE(kDefaultReplyPrompt.starts_with("You are drafting a reply"));
    EXPECT_TRUE(kDefaultReplyPrompt.ends_with("Now draft the reply to this thread:"));
    EXPECT_EQ(std::count(kDefaultReplyPrompt.begin(), kDefaultReplyPrompt.end(), '\n'), 22);
}

// ---------------------------------------------------------------------------
// Swap and unload

TEST_F(Engine, SwapUnloadsOnlyADifferentModel) {
    ASSERT_TRUE(load("Qwen3-a.gguf"));
    const auto first = *engine->stateSnapshot().modelPath;
    // Asking for the path already loaded returns true and does not swap.
    EXPECT_TRUE(engine->reloadIfLoadedModelDiffers(first));
    EXPECT_TRUE(lines("model_swap").empty());

    const auto second = useModelFile("gemma-2-b.gguf");
    for (int i = 0; i < 6; ++i) backend->addWords("ok");
    EXPECT_TRUE(engine->reloadIfLoadedModelDiffers(second));
    EXPECT_EQ(only("model_swap_begin"), "local_rewrite_engine: model_swap_begin expected=" + second);
    EXPECT_EQ(only("model_swap_unloaded").rfind("local_rewrite_engine: model_swap_unloaded rss_mb=", 0), 0u);
    const auto calls = backend->calls();
    const auto freed = std::find(calls.begin(), calls.end(), "free_chain");
    ASSERT_NE(freed, calls.end());
    // The unload frees the main chain, the reply chain, the context and the model, the reverse of
    // their creation.
    EXPECT_EQ(std::vector<std::string>(freed, freed + 4),
              (std::vector<std::string>{"free_chain", "free_reply_chain", "free_context", "free_model"}));
    const auto state = engine->stateSnapshot();
    EXPECT_TRUE(state.ready);
    EXPECT_EQ(state.modelPath, second);
    // The family follows the new file's name, so a gemma-2 file yields gemma2.
    EXPECT_EQ(state.family, ModelFamily::gemma2);
}

TEST_F(Engine, SwapWaitsForTheRunningRewrite) {
    ASSERT_TRUE(load("Qwen3-a.gguf"));
    const auto second = useModelFile("Qwen3-b.gguf");
    backend->addWords("a long answer that takes its time");
    for (int i = 0; i < 6; ++i) backend->addWords("ok");
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    bool held = false;
    // The first sample blocks until the gate opens, so the rewrite is mid-generation when the swap
    // is asked for.
    backend->onSample = [open, &held](int) {
        if (!held) {
            held = true;
            open.wait();  // the rewrite is generating while the swap is asked for
        }
    };
    std::optional<RewriteResult> got;
    engine->rewrite("a long message", RewriteInstruction::toneFriendly(), nullptr, std::nullopt, std::nullopt, nullptr,
                    [&](RewriteResult r) { got = std::move(r); });
    auto swap = swapTo(second);
    waitForQueued(2);  // the rewrite and the unload behind it
    // The unload waits behind the running rewrite, so nothing has been unloaded yet.
    EXPECT_TRUE(lines("model_swap_unloaded").empty());
    gate.set_value();
    EXPECT_TRUE(swap.get());
    env.loop().runUntilIdle();
    ASSERT_TRUE(got && got->ok());
    // The rewrite finished on the old model; its answer is returned with a capital first letter
    // and without a full stop.
    EXPECT_EQ(got->text(), "A long answer that takes its time");
    const auto all = env.logs().unifiedMessages();
    const auto position = [&](const std::string& needle) {
        return std::find_if(all.begin(), all.end(),
                            [&](const std::string& m) { return m.find(needle) != std::string::npos; }) -
               all.begin();
    };
    // The rewrite's log line comes before the unload's, so the unload ran only after the rewrite
    // finished.
    EXPECT_LT(position("mode=tone_friendly input_len="), position("model_swap_unloaded"));
    EXPECT_EQ(engine->stateSnapshot().modelPath, second);
}

TEST_F(Engine, RequestQueuedBehindTheUnloadIsRefused) {
    ASSERT_TRUE(load("Qwen3-a.gguf"));
    const auto second = useModelFile("Qwen3-b.gguf");
    for (int i = 0; i < 6; ++i) backend->addWords("ok");
    std::promise<void> gate;
    engine->inferenceQueue().async([open = gate.get_future().share()] { open.wait(); });
    auto swap = swapTo(second);
    // The rewrite below is queued after the unload, so it runs when no model is loaded.
    waitForQueued(2);  // the gate and the unload
    std::optional<RewriteResult> got;
    engine->rewrite("hello there", RewriteInstruction::ambient(), nullptr, std::nullopt, std::nullopt, nullptr,
                    [&](RewriteResult r) { got = std::move(r); });
    gate.set_value();
    EXPECT_TRUE(swap.get());
    engine->inferenceQueue().drain();
    env.loop().runUntilIdle();
    ASSERT_TRUE(got);
    ASSERT_FALSE(got->ok());
    EXPECT_EQ(got->error().kind(), LocalRewriteError::Kind::modelNotReady);
    // The refusal holds even though the engine is ready again once the reload finishes.
    EXPECT_TRUE(engine->isReady());
}

TEST_F(Engine, TwoSwapsAskedTogetherUnloadOnce) {
    ASSERT_TRUE(load("Qwen3-a.gguf"));
    const auto second = useModelFile("Qwen3-b.gguf");
    // Twelve answers cover the warm-ups of two reloads, although only one reload happens.
    for (int i = 0; i < 12; ++i) backend->addWords("ok");
    std::promise<void> gate;
    engine->inferenceQueue().async([open = gate.get_future().share()] { open.wait(); });
    auto first = swapTo(second);
    auto other = swapTo(second);
    waitForQueued(3);  // the gate and both unloads
    ASSERT_EQ(lines("model_swap_begin").size(), 2u);  // both saw the first model loaded
    gate.set_value();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(other.get());
    // The second swap finds the first one's work under way and leaves it alone.
    EXPECT_EQ(lines("model_swap_unloaded").size(), 1u);
    // The second model_loaded line belongs to the one reload.
    EXPECT_EQ(lines("model_loaded").size(), 2u);  // the first model, then the second
    const auto state = engine->stateSnapshot();
    EXPECT_TRUE(state.ready);
    EXPECT_FALSE(state.loadInFlight);
    EXPECT_EQ(state.modelPath, second);
}

TEST_F(Engine, SwapToAModelThatFailsLeavesTheEngineUnloaded) {
    ASSERT_TRUE(load("Qwen3-a.gguf"));
    const auto second = useModelFile("Qwen3-b.gguf");
    backend->failAt("context");
    // The old model is unloaded before the new load fails, so nothing stays loaded.
    EXPECT_FALSE(swapTo(second).get());
    const auto state = engine->stateSnapshot();
    EXPECT_FALSE(state.ready);
    EXPECT_FALSE(state.loadInFlight);
    EXPECT_EQ(state.ctx, nullptr);
    EXPECT_EQ(lines("load_failed").size(), 1u);
    // Requests after the unload are refused.
    EXPECT_EQ(ask("hello", RewriteInstruction::ambient()).error().kind(), LocalRewriteError::Kind::modelNotReady);
}

}  // namespace
}  // namespace quor::engines
