#pragma once
// The reply-draft stream: a whole reply to a thread, streamed piece by piece
// with the reply sampler chain from an empty model memory, up to 288 tokens,
// and checked against the thread's language (one greedy retry, then
// suppression).

#include "engines/generation_loop.hpp"
#include "engines/generation_settings.hpp"
#include "engines/llama_backend.hpp"
#include "engines/rewrite_types.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace quor::engines {

// The prompt a draft uses when the caller gives none.
extern const std::string_view kDefaultReplyPrompt;

// Decodes one draft with the settings (reply chain, no wrap, the expected
// language), handing pieces to `onPiece` on the main loop. Leaves the model
// memory holding the draft's prompt and the prompt cache empty. The result is
// never thrown: failures come back as ReplyDraftResult::failed.
ReplyDraftResult streamReplyDecode(InferenceBackend& backend, const GenerationHandles& handles, PromptCache& cache,
                                   const GenConfig& config, const StreamingDraftHandle& handle,
                                   const std::function<void(const std::string&)>& onPiece);

// The final draft text: what precedes the first stop marker of the family,
// trimmed, with the name placeholder replaced by the user's name.
std::string finishReplyText(std::string_view text, ModelFamily family);

}  // namespace quor::engines
