#pragma once
// The narrow seam between the on-device engine and llama.cpp: the calls of a
// model load (model, vocabulary, context, sampler chains, and freeing them)
// and of a generation (the vocabulary's tokenizer seam for tokenising, token
// text and the end-of-generation test; the context memory, decode, sample). `LlamaBackend` makes the real calls; tests put a
// scripted backend in its place to force exact token sequences and failures.
//
// The handles are llama.cpp's own opaque pointer types. A scripted backend
// hands out addresses of its own that nobody dereferences but itself.

#include "engines/generation_settings.hpp"
#include "engines/llama_tokenizer.hpp"
#include "engines/tokenizer.hpp"

#include <llama.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quor::engines {

// One sampler of a chain, in the order it is added.
struct SamplerStep {
    enum class Kind { penalties, topK, topP, minP, temperature, distribution };
    Kind kind = Kind::distribution;
    std::int32_t lastN = 0;       // penalties
    float repeat = 1.0f;          // penalties
    float frequency = 0.0f;       // penalties
    float presence = 0.0f;        // penalties
    std::int32_t k = 0;           // top-k
    float p = 1.0f;               // top-p, min-p
    std::size_t minKeep = 1;      // top-p, min-p
    float temperature = 1.0f;     // temperature
    std::uint32_t seed = 0;       // distribution

    static SamplerStep penalties(std::int32_t lastN, float repeat, float frequency, float presence);
    static SamplerStep topK(std::int32_t k);
    static SamplerStep topP(float p, std::size_t minKeep);
    static SamplerStep minP(float p, std::size_t minKeep);
    static SamplerStep temp(float t);
    static SamplerStep dist(std::uint32_t seed);

    friend bool operator==(const SamplerStep&, const SamplerStep&) = default;
};

// The main chain of a family: qwen3 samples (penalties, top-k 20, top-p 0.95,
// min-p 0.05, temperature 0.6); the gemma families decode greedily.
std::vector<SamplerStep> mainSamplerSteps(ModelFamily family);
// The chain of reply drafts, the same for every family.
std::vector<SamplerStep> replySamplerSteps();

// "penalties(64,1.10,0.00,1.50)", "top_k(20)", ... for logs and tests.
std::string describe(const SamplerStep& step);

class InferenceBackend {
public:
    virtual ~InferenceBackend() = default;

    // ---- Loading. Every failure is a null handle.
    // Silences llama.cpp's own log and initialises its backend (every load).
    virtual void initialize() = 0;
    // All layers on the GPU, the file memory-mapped.
    virtual llama_model* loadModel(const std::string& path) = 0;
    virtual const llama_vocab* modelVocab(llama_model* model) = 0;
    // A context of 2048 tokens that takes a whole prompt in one batch.
    virtual llama_context* createContext(llama_model* model) = 0;
    // An empty chain without performance counters.
    virtual llama_sampler* createChain() = 0;
    // The vocabulary sizes the penalties sampler.
    virtual void addToChain(llama_sampler* chain, const SamplerStep& step, const llama_vocab* vocab) = 0;
    virtual void freeChain(llama_sampler* chain) = 0;
    virtual void freeContext(llama_context* ctx) = 0;
    virtual void freeModel(llama_model* model) = 0;

    // ---- Generation.
    // The tokenizer of the vocabulary: prompt tokens, token text (special
    // tokens not rendered) and the end-of-generation test.
    virtual const Tokenizer& tokenizer(const llama_vocab* vocab) = 0;
    // Removes positions [from, end) of sequence 0; false when it cannot.
    virtual bool removeFromMemory(llama_context* ctx, std::int32_t from) = 0;
    // Clears the whole memory, data included.
    virtual void clearMemory(llama_context* ctx) = 0;
    // Decodes the tokens as one batch after what the memory holds; 0 = success.
    virtual std::int32_t decode(llama_context* ctx, const llama_token* tokens, std::int32_t count) = 0;
    // Samples from the last output of the context.
    virtual llama_token sample(llama_sampler* chain, llama_context* ctx) = 0;
    virtual void resetChain(llama_sampler* chain) = 0;
    // Before each request: sizes the context's generating team for the
    // processors that the rest of the machine leaves free at this moment.
    virtual void fitThreadsToLoad(llama_context* ctx) = 0;
};

// llama.cpp's worker threads are an OpenMP team (libgomp), and ggml makes them
// meet at a barrier after every operation of a graph. By default a worker that
// arrives first spins for 300,000 rounds (milliseconds) before it sleeps, so
// on a busy machine, where the scheduler has taken one worker off its core,
// the others burn their time slices waiting for it, and a generation slows by
// far more than the share of the cores that is taken (measured beside about
// 50 runnable processes on 8 cores: 0.11 tokens a second instead of 14 with a
// sleeping wait). With a bounded spin a waiting worker sleeps after a few
// hundred microseconds: longer than a barrier takes on a quiet machine, where
// a shorter spin costs a wake-up at most barriers (a third of the generation
// speed at 1,000 rounds), and short enough that a misjudged busy machine costs
// a worker milliseconds, not its whole time slice.
//
// The number of rounds a waiting worker spins before it sleeps.
inline constexpr const char* kOpenMPSpinCount = "10000";
inline constexpr const char* kOpenMPSpinCountVariable = "GOMP_SPINCOUNT";
inline constexpr const char* kOpenMPWaitPolicyVariable = "OMP_WAIT_POLICY";

// libgomp reads the wait from the environment once, while the program loads
// and before main() runs, so setting it later changes nothing. Called first
// thing in main(): when neither the spin count nor a wait policy is set, sets
// the spin count and starts the program again in place (the same process, the
// same arguments); returns when the environment already holds one of them, or
// when the new start fails (the wait then stays libgomp's own).
void startWithBoundedOpenMPWait(char** argv);

// The program's models run on 4 threads, for batches and, while the machine
// leaves them free, for generation (`threadsForLoad`). A tiny model (the fixed-reply models of tests and scenarios, embedding 64)
// runs on one: its work per token is so small that the threads' barriers
// would cost more than they share out, and on a busy machine they would wait
// for each other at every step.
inline constexpr std::int32_t kModelThreads = 4;
inline constexpr std::int32_t kTinyModelThreads = 1;
// Below this embedding width a model counts as tiny (the smallest real model
// in use is several times wider).
inline constexpr std::int32_t kTinyModelEmbeddingLimit = 256;
std::int32_t threadsForModel(std::int32_t embeddingWidth);

// Generating a token crosses several hundred barriers, tens of microseconds
// apart. A worker that shares its processor with another program's work is
// taken off it for a whole time slice now and then, and the rest of the team
// waits for it at the next barrier: beside many busy processes a team of 4
// generated several times slower than one thread alone, which needs no
// barrier at all. So each request generates on no more workers than there are
// processors free at its start, at least one and at most the model's count.
// A prompt's batch keeps the model's count: its barriers come after large
// matrix products, and more workers get it a larger share of a busy machine.
std::int32_t threadsForLoad(std::int32_t modelThreads, int processors, int othersRunnable);

// The real thing: llama.cpp's public C functions.
class LlamaBackend final : public InferenceBackend {
public:
    // Without a count the context gets the threads that suit its model
    // (`threadsForModel`); tests may fix the count.
    explicit LlamaBackend(std::optional<std::int32_t> threads = std::nullopt) : threads_(threads) {}

    void initialize() override;
    llama_model* loadModel(const std::string& path) override;
    const llama_vocab* modelVocab(llama_model* model) override;
    llama_context* createContext(llama_model* model) override;
    llama_sampler* createChain() override;
    void addToChain(llama_sampler* chain, const SamplerStep& step, const llama_vocab* vocab) override;
    void freeChain(llama_sampler* chain) override;
    void freeContext(llama_context* ctx) override;
    void freeModel(llama_model* model) override;

    const Tokenizer& tokenizer(const llama_vocab* vocab) override;
    bool removeFromMemory(llama_context* ctx, std::int32_t from) override;
    void clearMemory(llama_context* ctx) override;
    std::int32_t decode(llama_context* ctx, const llama_token* tokens, std::int32_t count) override;
    llama_token sample(llama_sampler* chain, llama_context* ctx) override;
    void resetChain(llama_sampler* chain) override;
    // Generation on the team of `threadsForLoad`, batches on the model's
    // count; a fixed count stays as it is.
    void fitThreadsToLoad(llama_context* ctx) override;

private:
    std::optional<std::int32_t> threads_;
    std::unique_ptr<LlamaTokenizer> tokenizer_;
};

}  // namespace quor::engines
