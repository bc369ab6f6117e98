/*
 * Implements the sampler chain descriptions, the thread-count rules, the restart that bounds the
 * OpenMP wait, and LlamaBackend's thin wrappers over llama.cpp's C functions. The load calls
 * depend on one another through the handles they return: a model gives the vocabulary and the
 * context, and the chain's steps are added one by one from mainSamplerSteps or replySamplerSteps.
 * Between calls the backend keeps only the optional fixed thread count and a tokenizer cached per
 * vocabulary.
 */
#include "engines/llama_backend.hpp"

#include "core/logger.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/foundation/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace quor::engines {

// Each factory starts from SamplerStep's defaults and sets only its own kind's fields, so equal
// factory calls compare equal under the defaulted operator==.
SamplerStep SamplerStep::penalties(std::int32_t lastN, float repeat, float frequency, float presence) {
    SamplerStep s;
    s.kind = Kind::penalties;
    s.lastN = lastN;
    s.repeat = repeat;
    s.frequency = frequency;
    s.presence = presence;
    return s;
}

SamplerStep SamplerStep::topK(std::int32_t k) {
    SamplerStep s;
    s.kind = Kind::topK;
    s.k = k;
    return s;
}

SamplerStep SamplerStep::topP(float p, std::size_t minKeep) {
    SamplerStep s;
    s.kind = Kind::topP;
    s.p = p;
    s.minKeep = minKeep;
    return s;
}

SamplerStep SamplerStep::minP(float p, std::size_t minKeep) {
    SamplerStep s;
    s.kind = Kind::minP;
    s.p = p;
    s.minKeep = minKeep;
    return s;
}

SamplerStep SamplerStep::temp(float t) {
    SamplerStep s;
    s.kind = Kind::temperature;
    s.temperature = t;
    return s;
}

SamplerStep SamplerStep::dist(std::uint32_t seed) {
    SamplerStep s;
    s.kind = Kind::distribution;
    s.seed = seed;
    return s;
}

std::vector<SamplerStep> mainSamplerSteps(ModelFamily family) {
    if (family == ModelFamily::qwen3) {
        return {SamplerStep::penalties(64, 1.1f, 0.0f, 1.5f), SamplerStep::topK(20), SamplerStep::topP(0.95f, 1),
                SamplerStep::minP(0.05f, 1), SamplerStep::temp(0.6f), SamplerStep::dist(0)};
    }
    // top_k(1) keeps only the most likely token, so the gemma chain is greedy, and the steps after
    // it have a single candidate.
    return {SamplerStep::topK(1), SamplerStep::topP(1.0f, 1), SamplerStep::temp(0.0f), SamplerStep::dist(0)};
}

std::vector<SamplerStep> replySamplerSteps() {
    // Compared with the qwen3 chain this one has no presence penalty and no min_p, a wider top_k
    // of 64 and a lower temperature of 0.3.
    return {SamplerStep::penalties(64, 1.1f, 0.0f, 0.0f), SamplerStep::topK(64), SamplerStep::topP(0.9f, 1),
            SamplerStep::temp(0.3f), SamplerStep::dist(0)};
}

std::string describe(const SamplerStep& s) {
    // 96 bytes hold the penalties form with its four numbers, and snprintf truncates rather than
    // writing past the buffer.
    char buffer[96];
    switch (s.kind) {
    case SamplerStep::Kind::penalties:
        std::snprintf(buffer, sizeof buffer, "penalties(%d,%.2f,%.2f,%.2f)", s.lastN, static_cast<double>(s.repeat),
                      static_cast<double>(s.frequency), static_cast<double>(s.presence));
        break;
    case SamplerStep::Kind::topK:
        std::snprintf(buffer, sizeof buffer, "top_k(%d)", s.k);
        break;
    case SamplerStep::Kind::topP:
        // %zu matches minKeep's size_t: topP(0.95f, 1) prints "top_p(0.95,1)".
        std::snprintf(buffer, sizeof buffer, "top_p(%.2f,%zu)", static_cast<double>(s.p), s.minKeep);
        break;
    case SamplerStep::Kind::minP:
        std::snprintf(buffer, sizeof buffer, "min_p(%.2f,%zu)", static_cast<double>(s.p), s.minKeep);
        break;
    case SamplerStep::Kind::temperature:
        std::snprintf(buffer, sizeof buffer, "temp(%.2f)", static_cast<double>(s.temperature));
        break;
    case SamplerStep::Kind::distribution:
        std::snprintf(buffer, sizeof buffer, "dist(%u)", s.seed);
        break;
    }
    return buffer;
}

std::int32_t threadsForModel(std::int32_t embeddingWidth) {
    // Example: an embedding width of 64 gives kTinyModelThreads (1), and 2048 gives kModelThreads
    // (4).
    return embeddingWidth < kTinyModelEmbeddingLimit ? kTinyModelThreads : kModelThreads;
}

std::int32_t threadsForLoad(std::int32_t modelThreads, int processors, int othersRunnable) {
    // free is zero or negative when other runnable threads outnumber the processors, and the clamp
    // still gives one worker.
    const int free = processors - othersRunnable;
    // The upper bound is at least 1, so std::clamp's low bound never exceeds its high one. With
    // modelThreads 4 and 8 processors: 6 others give 2, 1 other gives 4 (capped), and 12 others
    // give 1.
    return std::clamp<std::int32_t>(free, 1, std::max(modelThreads, 1));
}

void startWithBoundedOpenMPWait(char** argv) {
    // Either variable already set ends the function. This includes the GOMP_SPINCOUNT set just
    // before the restart, so the restarted program does not exec again.
    if (std::getenv(kOpenMPSpinCountVariable) || std::getenv(kOpenMPWaitPolicyVariable)) return;
    // Overwrite flag 0 keeps any value set in between. A failed setenv leaves libgomp's own wait,
    // with no restart.
    if (::setenv(kOpenMPSpinCountVariable, kOpenMPSpinCount, 0) != 0) return;
    ::execv("/proc/self/exe", argv);
    // Still here: the program runs on with libgomp's own wait, and the variable
    // goes, so that nothing it starts believes the wait was bounded.
    const int error = errno;
    ::unsetenv(kOpenMPSpinCountVariable);
    core::appLog("ERROR", std::string("llama_threads: restart_with_bounded_wait_failed error=\"") +
                              std::strerror(error) + "\"");
}

// ---------------------------------------------------------------------------

void LlamaBackend::initialize() {
    // The callback drops every llama.cpp log message.
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    llama_backend_init();
}

llama_model* LlamaBackend::loadModel(const std::string& path) {
    llama_model_params params = llama_model_default_params();
    // A layer count larger than the model has offloads every layer.
    params.n_gpu_layers = 999;
    params.load_mode = LLAMA_LOAD_MODE_MMAP;
    return llama_model_load_from_file(path.c_str(), params);
}

const llama_vocab* LlamaBackend::modelVocab(llama_model* model) {
    return llama_model_get_vocab(model);
}

llama_context* LlamaBackend::createContext(llama_model* model) {
    llama_context_params params = llama_context_default_params();
    // This matches kContextTokens, and n_batch equals it, so a prompt that fits the context
    // decodes in one call.
    params.n_ctx = 2048;
    params.n_batch = 2048;
    // A count fixed in the constructor wins. Otherwise the model's embedding width picks 4 or 1,
    // used for both generation and batches.
    const std::int32_t threads = threads_.value_or(threadsForModel(llama_model_n_embd(model)));
    params.n_threads = threads;
    params.n_threads_batch = threads;
    params.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_ENABLED;
    params.offload_kqv = true;
    params.no_perf = true;
    return llama_init_from_model(model, params);
}

llama_sampler* LlamaBackend::createChain() {
    llama_sampler_chain_params params = llama_sampler_chain_default_params();
    params.no_perf = true;
    return llama_sampler_chain_init(params);
}

void LlamaBackend::addToChain(llama_sampler* chain, const SamplerStep& s, const llama_vocab* vocab) {
    llama_sampler* sampler = nullptr;
    switch (s.kind) {
    case SamplerStep::Kind::penalties:
        sampler = llama_sampler_init_penalties(llama_vocab_n_tokens(vocab), s.lastN, s.repeat, s.frequency, s.presence);
        break;
    case SamplerStep::Kind::topK:
        sampler = llama_sampler_init_top_k(s.k);
        break;
    case SamplerStep::Kind::topP:
        sampler = llama_sampler_init_top_p(s.p, s.minKeep);
        break;
    case SamplerStep::Kind::minP:
        sampler = llama_sampler_init_min_p(s.p, s.minKeep);
        break;
    case SamplerStep::Kind::temperature:
        sampler = llama_sampler_init_temp(s.temperature);
        break;
    case SamplerStep::Kind::distribution:
        sampler = llama_sampler_init_dist(s.seed);
        break;
    }
    // The chain takes ownership of the added sampler, so freeChain releases it with the chain.
    // Samplers run in the order they are added.
    llama_sampler_chain_add(chain, sampler);
}

void LlamaBackend::freeChain(llama_sampler* chain) {
    llama_sampler_free(chain);
}

void LlamaBackend::freeContext(llama_context* ctx) {
    llama_free(ctx);
}

void LlamaBackend::freeModel(llama_model* model) {
    llama_model_free(model);
}

// The cached tokenizer is rebuilt whenever another vocabulary is passed, so a returned reference
// stays valid only until a call with a different vocabulary.
const Tokenizer& LlamaBackend::tokenizer(const llama_vocab* vocab) {
    // Generations run one at a time (the inference queue, or the load's
    // warm-up before any request), so the tokenizer needs no lock.
    if (!tokenizer_ || tokenizer_->vocab() != vocab) tokenizer_ = std::make_unique<LlamaTokenizer>(vocab);
    return *tokenizer_;
}

bool LlamaBackend::removeFromMemory(llama_context* ctx, std::int32_t from) {
    // Sequence 0 with an end of -1 removes positions from `from` to the end of the sequence.
    return llama_memory_seq_rm(llama_get_memory(ctx), 0, from, -1);
}

void LlamaBackend::clearMemory(llama_context* ctx) {
    // true clears the data buffers as well as the metadata.
    llama_memory_clear(llama_get_memory(ctx), true);
}

std::int32_t LlamaBackend::decode(llama_context* ctx, const llama_token* tokens, std::int32_t count) {
    // llama_batch_get_one only reads the tokens.
    return llama_decode(ctx, llama_batch_get_one(const_cast<llama_token*>(tokens), count));
}

llama_token LlamaBackend::sample(llama_sampler* chain, llama_context* ctx) {
    // Index -1 samples from the logits of the last token of the last decode.
    return llama_sampler_sample(chain, ctx, -1);
}

void LlamaBackend::resetChain(llama_sampler* chain) {
    llama_sampler_reset(chain);
}

void LlamaBackend::fitThreadsToLoad(llama_context* ctx) {
    // A count fixed in the constructor is never changed.
    if (threads_) return;
    const std::int32_t modelThreads = threadsForModel(llama_model_n_embd(llama_get_model(ctx)));
    // A tiny model already runs on one thread, so there is nothing to shrink.
    if (modelThreads <= 1) return;
    const auto& process = platform::foundation::ProcessInfo::shared();
    const std::int32_t team =
        threadsForLoad(modelThreads, process.processorCount(), process.othersRunnableThreadCount());
    // Generation gets the team, and batches keep modelThreads. llama_set_n_threads is called only
    // when the generation count changes.
    if (team != llama_n_threads(ctx)) llama_set_n_threads(ctx, team, modelThreads);
}

}  // namespace quor::engines
