/*
 * Runs one local generation, from prepared handles to finished text. It renders the prompt within
 * the token budget, reuses the longest token prefix the prompt cache shares with it, and prefills
 * only the rest. It then samples token by token until a stop rule fires, streaming text through
 * the config's callback. The raw bytes are decoded, cleaned, checked by the backstops and logged.
 * Cancellation is polled before prefill, before the loop and before each step, and ends the call
 * by throwing after an info line.
 */
#include "engines/generation_loop.hpp"

#include "core/logger.hpp"
#include "engines/engine_text.hpp"
#include "engines/instruction_prompts.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/text.hpp"

#include <algorithm>
#include <cstdio>

namespace quor::engines {

namespace fnd = platform::foundation;
namespace text = platform::foundation::text;

namespace {

void info(const std::string& mode, const std::string& rest) {
    core::appLog("INFO", "local_rewrite: mode=" + mode + " " + rest);
}

// Logs the progress so far and then throws, so every cancellation point leaves generateText
// without returning.
[[noreturn]] void cancelled(const std::string& mode, const RewriteCancellationToken& token, std::size_t tokens,
                            std::int64_t decodeMs) {
    info(mode, "cancelled=true gen_id=" + std::to_string(token.genID) + " tokens_so_far=" + std::to_string(tokens) +
                   " decode_ms=" + std::to_string(decodeMs));
    throw LocalRewriteError::cancelled();
}

// A null token means the call cannot be cancelled.
bool isCancelled(const RewriteCancellationToken* token) { return token && token->cancelled.get(); }

}  // namespace

const std::vector<std::string>& stopMarkers(ModelFamily family) {
    static const std::vector<std::string> gemma{"<end_of_turn>", "<eos>"};
    static const std::vector<std::string> qwen{"<|im_end|>", "<|endoftext|>"};
    // Every family other than qwen3, both gemma families included, gets the gemma markers. Each
    // vector is built once, on first use.
    return family == ModelFamily::qwen3 ? qwen : gemma;
}

bool containsStopMarker(std::string_view value, ModelFamily family) {
    for (const auto& marker : stopMarkers(family)) {
        if (value.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

std::string sanitizeForLog(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\n' || c == '\r') {
            out += ' ';
        } else if (c == '\'') {
            // Apostrophes become U+2019 so a value cannot close the single quotes that log lines
            // put around it.
            out += "\u2019";
        } else {
            out += c;
        }
    }
    // Counts characters, not bytes, so a 250-character value becomes its first 200 characters plus
    // an ellipsis.
    if (text::characterCount(out) > 200) out = text::prefix(out, 200) + "\u2026";
    return out;
}

std::string generateText(InferenceBackend& backend, const GenerationHandles& handles, PromptCache& cache,
                         const GenConfig& config, bool quiet, const RewriteCancellationToken* cancelToken) {
    // ---- Preparation.
    const fnd::Duration start = fnd::clock().uptime();
    // The reply chain is used only when the config asks for it. A missing chain counts as no model
    // ready, the same as a missing context or vocabulary.
    llama_sampler* chain = config.useReplySampler ? handles.replySampler : handles.sampler;
    if (!handles.ctx || !handles.vocab || !chain) throw LocalRewriteError::modelNotReady();
    const std::string& mode = config.mode;

    const std::size_t inputLength = text::characterCount(config.userText);
    backend.resetChain(chain);
    const fnd::Duration prepareStart = fnd::clock().uptime();

    const bool oneShot = usesOneShotExample(config.family, mode);
    // Keeps maxNew tokens of the context free for the answer. buildChatPrompt shortens the user
    // text until the prompt fits this budget, or until no user text is left.
    const std::int32_t budget = kContextTokens - config.maxNew;
    const Tokenizer& tokenizer = backend.tokenizer(handles.vocab);
    const PreparedPrompt prepared = buildChatPrompt(config.systemPrompt, config.userText, tokenizer, budget, config.wrapInput, config.family, oneShot);
    const std::vector<llama_token>& prompt = prepared.tokens;
    const auto n = static_cast<std::int32_t>(prompt.size());
    const std::int64_t prepareMs = fnd::millisecondsSince(prepareStart);

    if (!quiet) {
        if (prepared.truncated) {
            info(mode, "input_truncated_tokens original_tokens=" + std::to_string(prepared.promptTokenCount) +
                           " budgeted_tokens=" + std::to_string(n) + " budget=" + std::to_string(budget) +
                           " n_ctx=2048");
        }
        const std::string dump = chatPromptText(config.systemPrompt, prepared.userText, config.wrapInput,
                                                config.family, oneShot);
        info(mode, "prompt_dump='" + sanitizeForLog(dump) + "'");
    }
    if (prompt.empty()) throw LocalRewriteError::loadFailed("tokenize returned empty token list");
    // Truncation can stop with the prompt still over budget once the user text is gone, so an
    // oversize prompt is refused here before any decode.
    if (n > kContextTokens) {
        core::appLog("ERROR", "local_rewrite: mode=" + mode + " PREFILL_OVERFLOW_GUARD prompt_tokens=" +
                                 std::to_string(n) + " n_batch=2048 \u2014 refusing decode");
        throw LocalRewriteError::decodeFailed(-1);
    }
    if (isCancelled(cancelToken)) cancelled(mode, *cancelToken, 0, 0);

    // ---- Prompt-cache prefix reuse and prefill.
    backend.fitThreadsToLoad(handles.ctx);
    const std::vector<llama_token> cached = cache.cachedPromptTokens();
    std::int32_t reused = 0;
    {
        const std::size_t limit = std::min(cached.size(), prompt.size());
        std::size_t l = 0;
        while (l < limit && cached[l] == prompt[l]) ++l;
        reused = static_cast<std::int32_t>(l);
    }
    // The first new token is sampled from the last prompt token's output, so
    // that token is always decoded again.
    if (reused >= n) reused = n - 1;
    // If the backend cannot drop the memory from the reused position onward, the whole memory is
    // cleared and the full prompt is decoded from position zero.
    if (!backend.removeFromMemory(handles.ctx, reused)) {
        backend.clearMemory(handles.ctx);
        reused = 0;
    }
    const fnd::Duration prefillStart = fnd::clock().uptime();
    const std::int32_t rc = backend.decode(handles.ctx, prompt.data() + reused, n - reused);
    if (rc != 0) {
        cache.setCachedPromptTokens({});  // the memory no longer matches any prompt
        throw LocalRewriteError::decodeFailed(rc);
    }
    // Only the prompt is recorded, not the tokens generated below, so the next call's shared
    // prefix can reach at most the end of this prompt.
    cache.setCachedPromptTokens(prompt);
    llama_token token = backend.sample(chain, handles.ctx);
    const std::int64_t promptMs = fnd::millisecondsSince(prefillStart);
    if (!quiet) {
        info(mode, "prefill_done prompt_tokens=" + std::to_string(n) + " reused_prefix=" + std::to_string(reused) +
                       " decoded=" + std::to_string(n - reused) + " prompt_ms=" + std::to_string(promptMs) +
                       " starting_decode max_new=" + std::to_string(config.maxNew));
    }

    // ---- Token loop.
    const fnd::Duration decodeStart = fnd::clock().uptime();
    std::vector<llama_token> generated;
    generated.reserve(static_cast<std::size_t>(std::max(config.maxNew, 0)));
    std::string bytes;
    std::size_t emitted = 0;
    if (isCancelled(cancelToken)) cancelled(mode, *cancelToken, 0, fnd::millisecondsSince(decodeStart));
    // If the token right after prefill ends generation, nothing is generated, the text stays
    // empty, and the call normally ends in the empty-output error below.
    if (!tokenizer.isEndOfGeneration(token)) {
        generated.push_back(token);
        bytes += tokenizer.tokenToPiece(token);
        emitPendingText(config.onToken, emitted, bytes);
        std::size_t runLength = 1;
        llama_token lastToken = token;
        // runStart is the byte offset where the current run of identical tokens began. lastToken
        // is the token being repeated, and runLength is how many times in a row it has appeared.
        std::size_t runStart = 0;
        // The token sampled after prefill already counts toward maxNew.
        while (static_cast<std::int32_t>(generated.size()) < config.maxNew) {
            if (isCancelled(cancelToken)) {
                cancelled(mode, *cancelToken, generated.size(), fnd::millisecondsSince(decodeStart));
            }
            const std::int32_t stepRc = backend.decode(handles.ctx, &token, 1);
            if (stepRc != 0) {
                core::appLog("ERROR", "local_rewrite: decode_loop_failed rc=" + std::to_string(stepRc));
                // A failed step decode ends the loop but keeps whatever was generated so far.
                break;
            }
            token = backend.sample(chain, handles.ctx);
            if (tokenizer.isEndOfGeneration(token)) break;
            if (token == lastToken) {
                ++runLength;
            } else {
                // Set before the new piece is appended, so it marks where that token's text
                // starts.
                runStart = bytes.size();
                lastToken = token;
                runLength = 1;
            }
            generated.push_back(token);
            bytes += tokenizer.tokenToPiece(token);
            emitPendingText(config.onToken, emitted, bytes);
            // On the fifth identical token in a row, the whole run is removed, including its first
            // occurrence. For x y y y y y, both the text and the tokens shrink back to x alone.
            if (runLength > 4) {
                const std::size_t dropped = bytes.size() - runStart;
                bytes.resize(runStart);
                generated.resize(generated.size() - runLength);
                info(mode, "degenerate_repeat_stopped runlen=" + std::to_string(runLength) +
                               " dropped_bytes=" + std::to_string(dropped));
                break;
            }
            // The markers and the line feed are ASCII, which the lossy decode
            // keeps byte for byte: the raw bytes answer the same without
            // decoding the whole answer again at every token.
            if (containsStopMarker(bytes, config.family)) break;
            // A line feed stops generation only when stopOnNewline is set; the markers stop it
            // every time.
            if (config.stopOnNewline && holdsLineFeed(bytes)) break;
        }
    }

    // ---- Post-processing.
    const fnd::Duration postStart = fnd::clock().uptime();
    const std::int64_t decodeMs = fnd::wholeMilliseconds(postStart - decodeStart);
    const std::string raw = decodeLossy(bytes);
    // With stopOnNewline set, cleanModelOutput keeps only the first line; otherwise line breaks
    // survive cleanup.
    std::string result = cleanModelOutput(raw, !config.stopOnNewline, config.family);
    if (config.applyAmbientBackstops) {
        // An answer that contains Devanagari when the input had none is replaced by the input.
        // Otherwise the only change allowed is capitalising the first letter.
        if (!containsDevanagari(config.userText) && containsDevanagari(result)) {
            info(mode, "script_flip_rejected latin_to_devanagari \u2014 keeping original");
            result = config.userText;
        } else {
            std::string capitalized = capitalizeFirstLetter(result);
            if (capitalized != result) {
                info(mode, "capitalized_sentence_start");
                result = std::move(capitalized);
            }
        }
    }
    // Only these three modes replace the name placeholder with the prompt user's name.
    if (mode == "cmd_ask_quor" || mode == "draft_reply" || mode == "compose_email") {
        std::string substituted = substituteNamePlaceholder(result, promptUserName());
        if (substituted != result) {
            info(mode, "name_placeholder_substituted");
            result = std::move(substituted);
        }
    }
    const fnd::Duration end = fnd::clock().uptime();
    const std::int64_t postMs = fnd::wholeMilliseconds(end - postStart);

    double tokensPerSecond = 0;
    // The first token came from prefill, so the rate counts one fewer. For example, 11 tokens in
    // 500 ms give 10 / 0.5 = 20.0 per second. The 1 ms floor avoids dividing by zero.
    if (generated.size() >= 2) {
        tokensPerSecond = static_cast<double>(generated.size() - 1) /
                          std::max(static_cast<double>(decodeMs) / 1000.0, 0.001);
    }
    if (!quiet) {
        char tps[32];
        std::snprintf(tps, sizeof tps, "%.1f", tokensPerSecond);
        info(mode, "input_len=" + std::to_string(inputLength) + " raw='" + sanitizeForLog(raw) + "' output='" +
                       sanitizeForLog(result) + "' latency_ms=" + std::to_string(fnd::wholeMilliseconds(end - start)) +
                       " prompt_ms=" + std::to_string(promptMs) + " decode_ms=" + std::to_string(decodeMs) +
                       " prepare_ms=" + std::to_string(prepareMs) + " postproc_ms=" + std::to_string(postMs) +
                       " tokens=" + std::to_string(generated.size()) + " prompt_tokens=" + std::to_string(n) +
                       " reused_prefix=" + std::to_string(reused) + " decoded=" + std::to_string(n - reused) +
                       " tokens_per_sec=" + tps + " max_tokens=" + std::to_string(config.maxNew));
    }
    // An answer that cleans down to nothing is thrown as an error, never returned empty.
    if (result.empty()) throw LocalRewriteError::emptyOutput();
    return result;
}

}  // namespace quor::engines
