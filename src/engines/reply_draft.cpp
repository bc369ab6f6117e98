/*
 * Streams one reply draft. It clears the model memory and the prompt cache, builds a chat prompt
 * within the context budget, and prefills it. It then samples token by token with the reply chain,
 * passing text to onPiece through emitReplyText until end of generation, a stop marker,
 * cancellation or maxNew tokens. After the timings are logged, a draft whose language differs from
 * the thread gets one non-streamed retry with the main sampler chain, and a draft that still
 * differs is returned as a failure. finishReplyText shapes the returned text.
 */
#include "engines/reply_draft.hpp"

#include "core/log_fields.hpp"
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
using core::boolWord;

const std::string_view kDefaultReplyPrompt =
    "You are drafting a reply to the email thread below, written as if from the person who received the latest "
    "message. Write a complete, natural reply that a thoughtful person would actually send.\n"
    "\n"
    "How to write it:\n"
    "- Open by acknowledging the specific content of the latest message \u2014 show you read it.\n"
    "- Address each point or question it raises with a full sentence or two, with the natural detail and reasoning "
    "a real person would include \u2014 not one-line fragments.\n"
    "- Write in flowing, natural prose: a short paragraph or two. Only use bullet points if the message itself is a "
    "list of discrete items.\n"
    "- Match the tone and formality of the thread (warm if it's warm, professional if it's formal).\n"
    "- Close naturally with a next step or a brief sign-off line. Do not add a name or signature.\n"
    "- CRITICAL \u2014 LANGUAGE: write your reply in the SAME LANGUAGE as the most recent message in the thread. If "
    "the thread is in French, reply in French; if Spanish, reply in Spanish; if Hinglish, reply in Hinglish; if "
    "Hindi, reply in Hindi. NEVER translate to English unless the thread itself is in English. Match the written "
    "language exactly.\n"
    "- Use ONLY the facts, names, dates, and commitments that appear in the thread. Never invent specifics, "
    "promises, numbers, or details. If a reply needs a fact you don't have, defer it the way the sender would "
    "(\"I'll confirm that and get back to you\") rather than making it up.\n"
    "- Output ONLY the reply body. No subject line, no \"Here is a draft\", no quoting the original, no signature.\n"
    "\n"
    "Example \u2014\n"
    "Thread:\n"
    "\"Hi, following up on the Q3 numbers \u2014 are we still on track to close the Henderson account by end of "
    "month? And did the new dashboard go live? Thanks, Sam\"\n"
    "Reply:\n"
    "\"Hi Sam, thanks for checking in. Yes, we're still on track to close Henderson by the end of the month \u2014 "
    "the contract is with their legal team now and we expect it back this week. The new dashboard went live on "
    "Tuesday and early feedback has been positive; I'll send round the usage numbers once we have a full week of "
    "data. Happy to jump on a quick call before the month-end review if it'd help to walk through either.\"\n"
    "\n"
    "(The example above is in English ONLY to show format and richness \u2014 do NOT copy its language.)\n"
    "\n"
    "FIRST detect the language of the thread below, then write your ENTIRE reply in THAT language. The thread is "
    "the source of truth for language, never the English example above. If the thread is in French, reply entirely "
    "in French; if Spanish, entirely in Spanish. A greeting like \"Hi\" does not make the thread English \u2014 "
    "judge by the body.\n"
    "\n"
    "Now draft the reply to this thread:";

namespace {


// The trailing space lets log fields follow the prefix directly.
std::string prefix(const std::string& mode) { return "local_rewrite_stream: mode=" + mode + " "; }

// The Devanagari drift check runs first and needs no expected language. Without an expected
// language nothing else is checked. A draft whose language cannot be detected counts as a match.
bool languageMismatch(const std::string& thread, const std::string& draft, const std::optional<std::string>& expected) {
    if (devanagariDrift(thread, draft)) return true;
    if (!expected) return false;
    const auto detected = detectLanguage(draft, 40, 0.7);
    return detected && *detected != *expected;
}

// The non-streamed retry with the family's main chain.
std::string greedyRetry(InferenceBackend& backend, const GenerationHandles& h, const std::vector<llama_token>& prompt,
                        const GenConfig& config, const StreamingDraftHandle& handle) {
    const Tokenizer& tokenizer = backend.tokenizer(h.vocab);
    // Clearing the memory and resetting the main chain makes the retry start again from the same
    // prompt instead of continuing the first draft.
    backend.clearMemory(h.ctx);
    backend.resetChain(h.sampler);
    // A failed prefill returns an empty string, and the caller then keeps the first draft.
    if (backend.decode(h.ctx, prompt.data(), static_cast<std::int32_t>(prompt.size())) != 0) return {};
    llama_token token = backend.sample(h.sampler, h.ctx);
    if (handle.cancelled.get() || tokenizer.isEndOfGeneration(token)) return {};
    std::string bytes = tokenizer.tokenToPiece(token);
    // The first sampled piece is already kept, so the loop stops once maxNew tokens in total are
    // kept.
    std::int32_t kept = 1;
    while (kept < config.maxNew) {
        if (handle.cancelled.get()) break;
        if (backend.decode(h.ctx, &token, 1) != 0) break;
        token = backend.sample(h.sampler, h.ctx);
        if (tokenizer.isEndOfGeneration(token)) break;
        bytes += tokenizer.tokenToPiece(token);
        ++kept;
        // The stop check runs after the piece is appended, so the marker is still in the bytes;
        // finishReplyText cuts it off later.
        if (containsStopMarker(bytes, config.family)) break;
    }
    // The bytes are decoded once, as a whole, because a single piece may hold only part of a
    // multi-byte character.
    return decodeLossy(bytes);
}

}  // namespace

std::string finishReplyText(std::string_view value, ModelFamily family) {
    std::string cut(value);
    for (const auto& marker : stopMarkers(family)) {
        // Each marker is searched in text that earlier markers have already cut, so the result
        // ends before the earliest marker. Example: markers found at 10 and 4 cut the text first
        // to 10 and then to 4.
        if (const auto at = cut.find(marker); at != std::string::npos) cut.resize(at);
    }
    const std::string trimmed = text::trimmed(cut);
    return substituteNamePlaceholder(trimmed, promptUserName());
}

ReplyDraftResult streamReplyDecode(InferenceBackend& backend, const GenerationHandles& h, PromptCache& cache,
                                   const GenConfig& config, const StreamingDraftHandle& handle,
                                   const std::function<void(const std::string&)>& onPiece) {
    // The clock starts before the readiness checks and tokenizing, so first_token_ms includes that
    // setup time.
    const fnd::Duration start = fnd::clock().uptime();
    const std::string& mode = config.mode;
    // The main chain h.sampler is not required here; it only decides whether a language retry can
    // run.
    if (!h.ctx || !h.vocab || !h.replySampler) return ReplyDraftResult::failed(LocalRewriteError::modelNotReady());

    // A draft never reuses a cached prompt, and the next rewrite starts from nothing.
    backend.clearMemory(h.ctx);
    backend.resetChain(h.replySampler);
    // Emptying the cache keeps a later rewrite from treating the memory, which now holds the draft
    // prompt, as its cached prefix.
    cache.setCachedPromptTokens({});

    // The budget leaves room for maxNew generated tokens within kContextTokens. For example, with
    // 2048 and 288 the prompt may take 1760 tokens.
    const std::int32_t budget = kContextTokens - config.maxNew;
    const Tokenizer& tokenizer = backend.tokenizer(h.vocab);
    const PreparedPrompt prepared = buildChatPrompt(config.systemPrompt, config.userText, tokenizer, budget, false, config.family, false);
    const std::vector<llama_token>& prompt = prepared.tokens;
    const auto n = static_cast<std::int32_t>(prompt.size());
    if (prompt.empty()) {
        return ReplyDraftResult::failed(LocalRewriteError::loadFailed("tokenize returned empty token list"));
    }
    // Truncation is only logged; decoding goes on with the shortened prompt.
    if (prepared.truncated) {
        core::appLog("INFO", prefix(mode) + "input_truncated_tokens original_tokens=" +
                                std::to_string(prepared.promptTokenCount) + " budgeted_tokens=" + std::to_string(n) +
                                " budget=" + std::to_string(budget) + " n_ctx=2048");
    }
    // A prompt longer than the context is refused with decodeFailed(-1) and never reaches the
    // backend.
    if (n > kContextTokens) {
        core::appLog("ERROR", prefix(mode) + "PREFILL_OVERFLOW_GUARD prompt_tokens=" + std::to_string(n) +
                                 " n_batch=2048 \u2014 refusing decode");
        return ReplyDraftResult::failed(LocalRewriteError::decodeFailed(-1));
    }

    backend.fitThreadsToLoad(h.ctx);
    const fnd::Duration prefillStart = fnd::clock().uptime();
    if (const std::int32_t rc = backend.decode(h.ctx, prompt.data(), n); rc != 0) {
        return ReplyDraftResult::failed(LocalRewriteError::decodeFailed(rc));
    }
    // The first token comes from the prefill, and its arrival time defines both prefill_ms and
    // first_token_ms.
    llama_token token = backend.sample(h.replySampler, h.ctx);
    const fnd::Duration firstToken = fnd::clock().uptime();
    const std::int64_t prefillMs = fnd::wholeMilliseconds(firstToken - prefillStart);
    const std::int64_t firstTokenMs = fnd::wholeMilliseconds(firstToken - start);
    core::appLog("INFO", prefix(mode) + "prefill_done prompt_tokens=" + std::to_string(n) +
                            " prefill_ms=" + std::to_string(prefillMs) + " first_token_ms=" +
                            std::to_string(firstTokenMs) + " starting_decode max_new=" + std::to_string(config.maxNew));
    const fnd::Duration decodeStart = fnd::clock().uptime();

    std::string bytes;
    std::string accumulated;
    // emitted, bytes and accumulated are state that emitReplyText carries from one call to the
    // next; kept counts the tokens kept so far.
    std::size_t emitted = 0;
    std::int32_t kept = 0;
    bool wasCancelled = false;
    const auto keep = [&](llama_token t) {
        bytes += tokenizer.tokenToPiece(t);
        ++kept;
        core::appLog("DEBUG", "local_rewrite_stream: token idx=" + std::to_string(kept) +
                                 " t_ms=" + std::to_string(fnd::millisecondsSince(decodeStart)));
        emitReplyText(false, emitted, bytes, accumulated, onPiece);
    };

    // If cancellation comes before the first token, nothing is kept and the draft ends as
    // cancelled with empty text.
    if (handle.cancelled.get()) {
        wasCancelled = true;
    } else if (!tokenizer.isEndOfGeneration(token)) {
        keep(token);
        // The bound counts the first kept token, so at most maxNew tokens are kept.
        while (kept < config.maxNew) {
            if (handle.cancelled.get()) {
                wasCancelled = true;
                break;
            }
            if (const std::int32_t rc = backend.decode(h.ctx, &token, 1); rc != 0) {
                core::appLog("ERROR", "local_rewrite_stream: decode_loop_failed rc=" + std::to_string(rc));
                // A decode failure inside the loop only ends the draft early; what was kept so far
                // is still returned.
                break;
            }
            token = backend.sample(h.replySampler, h.ctx);
            if (tokenizer.isEndOfGeneration(token)) break;
            keep(token);
            // The piece holding a stop marker has already gone through emitReplyText; only the
            // returned final text is cut at the marker.
            if (containsStopMarker(bytes, config.family)) break;
        }
    }
    // The final flush runs on every way out of the loop, including cancellation and decode
    // failure.
    emitReplyText(true, emitted, bytes, accumulated, onPiece);

    const fnd::Duration end = fnd::clock().uptime();
    const std::int64_t decodeMs = fnd::wholeMilliseconds(end - decodeStart);
    double tokensPerSecond = 0;
    // The first token came from the prefill, so the rate counts only the tokens after it, with the
    // time floored at 1 ms. Example: 11 tokens in 500 ms give 10 / 0.5 = 20.0.
    if (kept >= 2) tokensPerSecond = (kept - 1) / std::max(static_cast<double>(decodeMs) / 1000.0, 0.001);
    char tps[32];
    // Written with one decimal place; the 32-byte buffer leaves ample room.
    std::snprintf(tps, sizeof tps, "%.1f", tokensPerSecond);
    core::appLog("INFO", prefix(mode) + "done cancelled=" + boolWord(wasCancelled) +
                            " tokens=" + std::to_string(kept) + " prompt_tokens=" + std::to_string(n) +
                            " prefill_ms=" + std::to_string(prefillMs) + " first_token_ms=" +
                            std::to_string(firstTokenMs) + " decode_ms=" + std::to_string(decodeMs) +
                            " total_ms=" + std::to_string(fnd::wholeMilliseconds(end - start)) +
                            " tokens_per_sec=" + tps + " output='" + sanitizeForLog(accumulated) + "'");

    // A retry needs both a draft that was not cancelled and the main chain. Without h.sampler a
    // mismatched draft is returned as it is.
    if (!wasCancelled && h.sampler && languageMismatch(config.userText, accumulated, config.expectedLanguage)) {
        // The "?" appears in the log only when the mismatch came from Devanagari drift with no
        // expected language.
        const std::string expected = config.expectedLanguage.value_or("?");
        core::appLog("INFO", prefix(mode) + "reply_lang_mismatch=true expected=" + expected +
                                " regenerating_greedy first_len=" + std::to_string(text::characterCount(accumulated)));
        // The retry reuses the same prompt tokens and does not call onPiece, so the pieces already
        // shown came from the first draft.
        const std::string retry = greedyRetry(backend, h, prompt, config, handle);
        // An empty retry leaves the first draft in place, and the check below runs again on
        // whichever text was kept.
        if (!retry.empty()) accumulated = retry;
        const bool still = languageMismatch(config.userText, accumulated, config.expectedLanguage);
        core::appLog("INFO", prefix(mode) + "reply_lang_retry_done retry_len=" +
                                std::to_string(text::characterCount(retry)) + " still_mismatch=" +
                                boolWord(still));
        if (still) {
            core::appLog("INFO", prefix(mode) + "reply_lang_suppressed=true expected=" + expected);
            return ReplyDraftResult::failed(LocalRewriteError::languageMismatch());
        }
    }

    std::string final = finishReplyText(accumulated, config.family);
    // A cancelled draft is returned even when its text is empty; only a completed draft must have
    // text.
    if (wasCancelled) return ReplyDraftResult::cancelled(std::move(final));
    if (final.empty()) return ReplyDraftResult::failed(LocalRewriteError::emptyOutput());
    return ReplyDraftResult::completed(std::move(final));
}

}  // namespace quor::engines
