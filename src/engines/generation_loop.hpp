#pragma once
// One generation of the on-device engine: the prompt in the family's chat
// template, the prompt cache (a repeated or extended prompt decodes only its
// new tokens), token-by-token sampling under the stop rules (end of
// generation, the family's markers written as text, a line feed when asked,
// five identical tokens, cancellation, the token limit), streaming to the
// caller, output cleanup, the ambient backstops and one summary log line.

#include "engines/generation_settings.hpp"
#include "engines/llama_backend.hpp"
#include "engines/rewrite_types.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quor::engines {

// What a generation uses of the engine's state, read once under its lock.
// A null context, vocabulary or chain means no model is ready.
struct GenerationHandles {
    llama_context* ctx = nullptr;
    const llama_vocab* vocab = nullptr;
    llama_sampler* sampler = nullptr;       // the family's main chain
    llama_sampler* replySampler = nullptr;  // the reply chain
};

// The prompt whose keys and values the context memory holds. The engine keeps
// it in its locked state; every read and write goes through the lock.
class PromptCache {
public:
    virtual ~PromptCache() = default;
    virtual std::vector<llama_token> cachedPromptTokens() const = 0;
    virtual void setCachedPromptTokens(std::vector<llama_token> tokens) = 0;
};

// Runs one generation and returns the answer, or throws LocalRewriteError.
// `quiet` (the warm-up) leaves out the prompt_dump, input_truncated,
// prefill_done and summary lines. Runs on the calling thread.
std::string generateText(InferenceBackend& backend, const GenerationHandles& handles, PromptCache& cache,
                         const GenConfig& config, bool quiet, const RewriteCancellationToken* cancelToken);

// The family's stop markers that the loop watches for in the growing text.
const std::vector<std::string>& stopMarkers(ModelFamily family);
// Whether the text holds any of them.
bool containsStopMarker(std::string_view text, ModelFamily family);

// A value for a log line: line breaks become blanks, apostrophes become
// U+2019, and a text longer than 200 characters is cut to 200 plus "…".
std::string sanitizeForLog(std::string_view text);

}  // namespace quor::engines
