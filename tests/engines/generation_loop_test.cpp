// The generation loop over the scripted backend: prompt-cache reuse, the
// overflow guard, every stop rule, cancellation, failures, the backstops and
// the log lines.

#include "engines/generation_loop.hpp"

#include "engines/scripted_backend.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quor::engines {
namespace {

using testing::ScriptedBackend;

// A prompt cache kept in memory, so tests can preset or inspect the cached tokens directly.
class MemoryCache final : public PromptCache {
public:
    std::vector<llama_token> cachedPromptTokens() const override { return tokens; }
    void setCachedPromptTokens(std::vector<llama_token> t) override { tokens = std::move(t); }
    std::vector<llama_token> tokens;
};

// Runs `generateText` against a `ScriptedBackend`, whose queued replies, forced failures and call
// log stand in for llama.cpp. The fixture's backend and cache carry over between runs within one
// test, which is what makes the prompt reuse visible.
class GenerationLoop : public quor::testing::QuorTest {
protected:
    GenConfig config(std::string userText, ModelFamily family = ModelFamily::qwen3) {
        GenConfig c;
        c.systemPrompt = "Rewrite the text.";
        c.userText = std::move(userText);
        c.maxNew = 96;
        c.stopOnNewline = true;
        c.mode = "rewrite";
        c.wrapInput = true;
        c.family = family;
        return c;
    }
    std::string run(const GenConfig& c, bool quiet = false, const RewriteCancellationToken* token = nullptr) {
        return generateText(backend, handles, cache, c, quiet, token);
    }
    // The error a run throws.
    LocalRewriteError failure(const GenConfig& c, bool quiet = false, const RewriteCancellationToken* token = nullptr) {
        try {
            run(c, quiet, token);
        } catch (const LocalRewriteError& e) {
            return e;
        }
        ADD_FAILURE() << "no error";
        return LocalRewriteError::modelNotReady();
    }
    std::vector<std::string> lines(const std::string& needle) { return env.logs().unifiedMessagesContaining(needle); }
    // Expects exactly one log line containing the needle and returns the last match, or an empty
    // string when there is none.
    std::string only(const std::string& needle) {
        auto found = lines(needle);
        EXPECT_EQ(found.size(), 1u) << needle;
        return found.empty() ? std::string() : found.back();
    }

    ScriptedBackend backend;
    MemoryCache cache;
    // Each tag's address serves as a distinct non-null handle. These tests only need the handles
    // to be set; `NoModelIsNotReady` shows what null handles do.
    int ctxTag = 0, vocabTag = 0, mainTag = 0, replyTag = 0;
    GenerationHandles handles{reinterpret_cast<llama_context*>(&ctxTag), reinterpret_cast<const llama_vocab*>(&vocabTag),
                              reinterpret_cast<llama_sampler*>(&mainTag), reinterpret_cast<llama_sampler*>(&replyTag)};
};

// One reply is queued for each of the two runs.
TEST_F(GenerationLoop, RepeatedRequestDecodesOnlyTheLastPromptToken) {
    backend.addWords("Hello there");
    backend.addWords("Hello there");
    EXPECT_EQ(run(config("hello there")), "Hello there");
    const std::string first = only("prefill_done");
    EXPECT_NE(first.find("reused_prefix=0 "), std::string::npos) << first;
    // The prompt's token count, n, taken from the first run.
    const auto n = backend.lastPrompt().size();

    EXPECT_EQ(run(config("hello there")), "Hello there");
    const auto second = lines("prefill_done").back();
    // The second, identical prompt reuses n-1 cached tokens and decodes only the last one, so
    // there is something freshly decoded to sample from.
    EXPECT_NE(second.find("prompt_tokens=" + std::to_string(n) + " reused_prefix=" + std::to_string(n - 1) +
                          " decoded=1 "),
              std::string::npos)
        << second;
    const auto summary = lines("tokens_per_sec=").back();
    EXPECT_NE(summary.find(" reused_prefix=" + std::to_string(n - 1) + " decoded=1 "), std::string::npos) << summary;
    // The memory is cut back to the reused prefix before the decode.
    const auto calls = backend.calls();
    // The memory is trimmed with `seq_rm` from position n-1 before that single decode.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "seq_rm " + std::to_string(n - 1)), calls.end());
}

TEST_F(GenerationLoop, ExtendedPromptReusesTheCommonPrefix) {
    backend.addWords("A");
    backend.addWords("B");
    run(config("the first message"));
    const auto first = backend.lastPrompt();
    run(config("the first message, and more"));
    const auto second = backend.lastPrompt();
    std::size_t common = 0;
    while (common < first.size() && first[common] == second[common]) ++common;
    EXPECT_NE(lines("prefill_done").back().find("reused_prefix=" + std::to_string(common) + " "), std::string::npos);
    // After a run, the cache holds that run's full prompt.
    EXPECT_EQ(cache.tokens, second);
}

TEST_F(GenerationLoop, FailedMemoryTrimStartsFromAnEmptyMemory) {
    backend.addWords("A");
    backend.addWords("A");
    run(config("same"));
    // When trimming the memory fails, the loop clears it and decodes the whole prompt with no
    // reuse.
    backend.failRemoveFromMemory(true);
    run(config("same"));
    EXPECT_NE(lines("prefill_done").back().find("reused_prefix=0 "), std::string::npos);
    // The last backend call is a decode, which shows that the full prompt was decoded after the
    // clear.
    EXPECT_EQ(backend.calls().back().rfind("decode", 0), 0u);
    const auto calls = backend.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "clear"), calls.end());
}

TEST_F(GenerationLoop, PromptOfExactlyTheContextSizeIsDecodedOneMoreIsRefused) {
    // One byte per token: find the template's own size, then fill the system prompt.
    GenConfig c = config("");
    c.maxNew = 0;
    c.systemPrompt.clear();
    backend.addWords("x");
    run(c);
    // With no system prompt and no user text, this is the number of tokens the template adds on
    // its own.
    const auto base = backend.lastPrompt().size();

    // Pads the prompt to exactly 2048 tokens, at one byte per token.
    c.systemPrompt = std::string(2048 - base, 'a');
    backend.addWords("x");
    backend.addWords("x");
    EXPECT_EQ(run(c), "x");
    EXPECT_EQ(backend.lastPrompt().size(), 2048u);

    // One more token makes the prompt 2049 tokens, one over the batch of 2048. The guard refuses
    // it before any decode: the decode count does not change, and the error reports rc=-1.
    c.systemPrompt += "a";
    const int decodes = backend.decodeCount();
    const auto error = failure(c);
    EXPECT_EQ(error.kind(), LocalRewriteError::Kind::decodeFailed);
    EXPECT_EQ(error.errorDescription(), "llama_decode rc=-1");
    EXPECT_EQ(backend.decodeCount(), decodes);
    EXPECT_EQ(only("PREFILL_OVERFLOW_GUARD"),
              "local_rewrite: mode=rewrite PREFILL_OVERFLOW_GUARD prompt_tokens=2049 n_batch=2048 \u2014 refusing decode");
}

TEST_F(GenerationLoop, StopRules) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool stopOnNewline;
        ModelFamily family;
        std::string expected;
    };
    // Traces: five " ha" tokens in a row are cut along with all five repeats, which is 15 bytes,
    // so "Hi" is left. Four in a row are kept. A CR LF pair does not count as a stop line feed
    // even when it arrives as "\r" then "\nSecond"; the later lone "\n" then stops the answer.
    // End-of-turn markers written as text are caught even when split over two tokens, but only the
    // marker of the request's own family.
    const std::vector<Case> cases = {
        {"five identical tokens are cut off", {"Hi", " ha", " ha", " ha", " ha", " ha", " more"}, true,
         ModelFamily::qwen3, "Hi"},
        {"four identical tokens go on", {"Hi", " ha", " ha", " ha", " ha", " more"}, true, ModelFamily::qwen3,
         "Hi ha ha ha ha more"},
        {"a line feed ends the answer", {"First", " line", "\n", "Second"}, true, ModelFamily::qwen3, "First line"},
        {"line feeds kept when asked", {"First", "\n", "Second"}, false, ModelFamily::qwen3, "First\nSecond"},
        // A CR LF pair is one character and not a line feed, also when its two
        // bytes come in two tokens.
        {"a CR LF line end goes on", {"First", "\r\n", "Second"}, true, ModelFamily::qwen3, "First\r\nSecond"},
        {"a CR LF split over two tokens goes on", {"First", "\r", "\nSecond", "\n", "Third"}, true,
         ModelFamily::qwen3, "First\r\nSecond"},
        {"qwen3 marker written as text", {"Done", " now", "<|im_", "end|>", " tail"}, false, ModelFamily::qwen3,
         "Done now"},
        {"gemma marker written as text", {"Done", "<end_of_turn>", " tail"}, false, ModelFamily::gemma2, "Done"},
        {"a qwen3 marker means nothing to gemma", {"Done", "<|im_end|>", " tail"}, false, ModelFamily::gemma3n,
         "Done<|im_end|> tail"},
    };
    for (const auto& k : cases) {
        ScriptedBackend fresh;
        fresh.addReply(k.pieces);
        MemoryCache freshCache;
        GenConfig c = config("some text", k.family);
        c.stopOnNewline = k.stopOnNewline;
        // The mode tags the log lines; only the five-repeat case writes the repeat line checked
        // below.
        c.mode = "cmd_shorten";
        std::vector<std::string> streamed;
        c.onToken = [&](const std::string& piece) { streamed.push_back(piece); };
        EXPECT_EQ(generateText(fresh, handles, freshCache, c, false, nullptr), k.expected) << k.name;
    }
    const auto repeat = only("degenerate_repeat_stopped");
    EXPECT_EQ(repeat, "local_rewrite: mode=cmd_shorten degenerate_repeat_stopped runlen=5 dropped_bytes=15");
}

TEST_F(GenerationLoop, CharacterSplitAcrossTokensIsStreamedWhole) {
    // The first token streams only its blank. The character's lead byte is held back until its two
    // remaining bytes arrive, and then the character is streamed whole.
    backend.addReply({"5", " \xE2", "\x82", "\xAC", " each"});  // the euro sign in three tokens
    GenConfig c = config("text");
    std::vector<std::string> streamed;
    c.onToken = [&](const std::string& piece) { streamed.push_back(piece); };
    EXPECT_EQ(run(c), "5 \u20AC each");
    EXPECT_EQ(streamed, (std::vector<std::string>{"5", " ", "\u20AC", " each"}));
}

TEST_F(GenerationLoop, EndTokenFirstGivesEmptyOutput) {
    // An empty reply means the end token comes first: no tokens, and an empty-output error.
    backend.addReply({});
    EXPECT_EQ(failure(config("text")).errorDescription(), "Local model returned empty output");
    EXPECT_NE(only("tokens_per_sec=").find(" tokens=0 "), std::string::npos);
}

TEST_F(GenerationLoop, TokenLimitEndsTheAnswer) {
    // Each scripted word is one token, so `maxNew` 3 keeps three words.
    backend.addWords("one two three four five six");
    GenConfig c = config("text");
    c.maxNew = 3;
    EXPECT_EQ(run(c), "one two three");
}

TEST_F(GenerationLoop, CancelledBeforeTheCallDecodesNothing) {
    backend.addWords("never");
    RewriteCancellationToken token(42);
    // Cancelled before the call, so the loop stops before any decode and logs `tokens_so_far=0`.
    token.cancelled.set(true);
    EXPECT_EQ(failure(config("text"), false, &token).errorDescription(), "Local rewrite cancelled (superseded)");
    EXPECT_EQ(backend.decodeCount(), 0);
    EXPECT_EQ(only("cancelled=true"), "local_rewrite: mode=rewrite cancelled=true gen_id=42 tokens_so_far=0 decode_ms=0");
}

TEST_F(GenerationLoop, CancelledBetweenTokensKeepsWhatWasStreamed) {
    backend.addWords("one two three four five");
    RewriteCancellationToken token(7);
    GenConfig c = config("text");
    std::string streamed;
    c.onToken = [&](const std::string& piece) {
        streamed += piece;
        // The callback cancels once "one two" (7 bytes) has streamed; the loop notices between
        // tokens, after two tokens.
        if (streamed.size() >= 7) token.cancelled.set(true);  // after "one two"
    };
    EXPECT_EQ(failure(c, true, &token).kind(), LocalRewriteError::Kind::cancelled);
    EXPECT_EQ(streamed, "one two");
    // The cancel line is written in quiet mode too.
    EXPECT_NE(only("cancelled=true").find("gen_id=7 tokens_so_far=2 "), std::string::npos);
}

TEST_F(GenerationLoop, DecodeFailures) {
    backend.addWords("never");
    // The prefill decode fails with rc 3; the preset cache tokens must be emptied as a result.
    backend.failPrefill(0, 3);
    cache.tokens = {1, 2, 3};
    const auto error = failure(config("text"));
    EXPECT_EQ(error.errorDescription(), "llama_decode rc=3");
    EXPECT_TRUE(cache.tokens.empty());

    // A one-token decode that fails ends the answer with what it has.
    backend.addWords("keep this and not that");
    // This time a later single-token decode fails. The run still returns the three words produced
    // before the failure and logs the return code.
    backend.failStep(1, 3, 2);
    EXPECT_EQ(run(config("text"), true), "keep this and");
    EXPECT_EQ(only("decode_loop_failed"), "local_rewrite: decode_loop_failed rc=2");
    EXPECT_TRUE(lines("prefill_done").empty());  // the failed prefill and the quiet run wrote none
}

TEST_F(GenerationLoop, NoModelIsNotReady) {
    // Null handles are refused before any decode.
    GenerationHandles none{};
    try {
        generateText(backend, none, cache, config("text"), false, nullptr);
        FAIL();
    } catch (const LocalRewriteError& e) {
        EXPECT_EQ(e.errorDescription(), "Local model not loaded yet");
    }
    // A reply request needs the reply chain.
    GenerationHandles noReply = handles;
    // Keeps every other handle set but removes the reply sampler, which a `useReplySampler`
    // request needs.
    noReply.replySampler = nullptr;
    GenConfig c = config("text");
    c.useReplySampler = true;
    try {
        generateText(backend, noReply, cache, c, false, nullptr);
        FAIL();
    } catch (const LocalRewriteError& e) {
        EXPECT_EQ(e.kind(), LocalRewriteError::Kind::modelNotReady);
    }
    EXPECT_EQ(backend.decodeCount(), 0);
}

TEST_F(GenerationLoop, AmbientBackstops) {
    struct Case {
        std::string input;
        std::vector<std::string> answer;
        std::string expected;
        bool flipLine;
    };
    // Traces: an English input answered in Devanagari is rejected, the input comes back unchanged,
    // and a flip line is logged. Devanagari in and out is kept. A lowercase sentence start is
    // capitalised. "iPhone" is left alone, so the capitalisation line is written once.
    const std::vector<Case> cases = {
        {"how are you", {"\u0915\u0948\u0938\u0947", " ho"}, "how are you", true},                  // script flip
        {"\u0915\u0948\u0938\u0947 \u0939\u094b", {"\u0915\u0948\u0938\u0947"}, "\u0915\u0948\u0938\u0947", false},  // Devanagari in, Devanagari out
        {"text", {"hello", " there"}, "Hello there", false},
        {"text", {"iPhone", " rocks"}, "iPhone rocks", false},
    };
    for (const auto& k : cases) {
        ScriptedBackend fresh;
        fresh.addReply(k.answer);
        MemoryCache freshCache;
        GenConfig c = config(k.input);
        c.applyAmbientBackstops = true;
        EXPECT_EQ(generateText(fresh, handles, freshCache, c, false, nullptr), k.expected) << k.input;
    }
    EXPECT_EQ(lines("script_flip_rejected").size(), 1u);
    EXPECT_EQ(only("capitalized_sentence_start"), "local_rewrite: mode=rewrite capitalized_sentence_start");

    // Without backstops the answer is only cleaned.
    backend.addReply({"hello"});
    EXPECT_EQ(run(config("text")), "hello");
}

TEST_F(GenerationLoop, NamePlaceholderForComposingModes) {
    // Sets the display name that composing modes put in place of the placeholder.
    platform::foundation::UserDefaults::standard().setString("userDisplayName", "Asha");
    backend.addWords("Thanks, [Your Name]");
    GenConfig c = config("text");
    c.mode = "compose_email";
    c.stopOnNewline = false;
    EXPECT_EQ(run(c), "Thanks, Asha");
    EXPECT_EQ(lines("name_placeholder_substituted").size(), 1u);
    backend.addWords("Thanks, [Your Name]");
    // In rewrite mode the placeholder is left as it is.
    EXPECT_EQ(run(config("text")), "Thanks, [Your Name]");
}

TEST_F(GenerationLoop, QuietModeWritesNoRoutineLines) {
    backend.addWords("fine");
    // Quiet mode writes no log lines at all on a successful run.
    run(config("text"), true);
    EXPECT_TRUE(env.logs().unifiedMessages().empty());
    backend.addWords("fine");
    run(config("text"));
    // A normal run writes one prompt dump, one prefill line and one summary line.
    EXPECT_EQ(lines("prompt_dump='").size(), 1u);
    EXPECT_EQ(lines("prefill_done").size(), 1u);
    EXPECT_EQ(lines("tokens_per_sec=").size(), 1u);
}

TEST_F(GenerationLoop, SummaryLineSanitisesItsValues) {
    backend.addReply({"it's", " fine"});
    // The input has 9 characters, and its line feed must not break the summary onto two lines.
    GenConfig c = config("it's\nfine");
    c.stopOnNewline = false;
    run(c);
    const auto summary = only("tokens_per_sec=");
    // The apostrophe is logged as U+2019 in both the raw answer and the cleaned output.
    EXPECT_EQ(summary.rfind("local_rewrite: mode=rewrite input_len=9 raw='it\u2019s fine' output='it\u2019s fine' ", 0), 0u)
        << summary;
    EXPECT_NE(summary.find(" tokens=2 "), std::string::npos);
    EXPECT_NE(summary.find(" max_tokens=96"), std::string::npos);
    // Values longer than 200 characters are cut to 200 and end with an ellipsis; exactly 200 are
    // kept whole.
    EXPECT_EQ(sanitizeForLog(std::string(201, 'a')), std::string(200, 'a') + "\u2026");
    EXPECT_EQ(sanitizeForLog(std::string(200, 'a')), std::string(200, 'a'));
}

}  // namespace
}  // namespace quor::engines
