#pragma once
// One on-device generation: its settings (GenConfig), the model family with
// its chat template and end markers, the answer length of the tone rewrites,
// the prompt in the family's template fitted into the token budget, tokens
// back to text, and the cleanup of the model's raw answer.

#include "engines/rewrite_types.hpp"
#include "engines/tokenizer.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::engines {

// The chat-template family of a model. gemma3n and gemma2 share one
// template and one marker list.
enum class ModelFamily { gemma3n, gemma2, qwen3 };

// "gemma3n", "gemma2", "qwen3": the form in logs and in the model catalogue.
const char* familyName(ModelFamily family);

// The context every prompt and answer share, in tokens.
inline constexpr std::int32_t kContextTokens = 2048;

struct GenConfig {
    std::string systemPrompt;
    std::string userText;
    // Most tokens to generate; the prompt budget is kContextTokens - maxNew.
    std::int32_t maxNew = 96;
    // Stop at a generated line break, and cut the output at its first one.
    bool stopOnNewline = false;
    // Short request word for logs and the rules keyed on it.
    std::string mode;
    // Wrap the user text as "<input>\n" + text + "\n</input>".
    bool wrapInput = true;
    bool useReplySampler = false;
    bool applyAmbientBackstops = false;
    // The language code the answer must be in (reply drafts).
    std::optional<std::string> expectedLanguage;
    ModelFamily family = ModelFamily::gemma3n;
    // Receives the answer piece by piece while it is generated.
    std::function<void(const std::string&)> onToken;

    std::int32_t promptBudget() const { return kContextTokens - maxNew; }
};

// The mode word of an instruction: "cmd_translate", "rewrite", ...
const char* modeForInstruction(RewriteInstruction::Kind kind);

// The settings of a rewrite request: maxNew 96 (the tone rule for the two
// tones), stop on a line break when the text has none (never for askQuor and
// composeEmail), wrapped input, backstops for the five rewrite instructions.
GenConfig makeRewriteGenConfig(const RewriteInstruction& instruction, std::string systemPrompt, std::string userText,
                               ModelFamily family, std::function<void(const std::string&)> onToken);
// The few-shot echo retry of a request: the same settings with another
// system prompt, no onToken, and stop on a line break whenever the text has
// none.
GenConfig makeFewShotRetryGenConfig(const GenConfig& request, std::string systemPrompt);
// One warm-up step under the ambient prompt: 8 tokens, mode "warmup".
GenConfig makeWarmupGenConfig(std::string userText, ModelFamily family);
// A reply draft: 288 tokens, mode "draft_reply_stream", unwrapped thread,
// reply sampler.
GenConfig makeReplyDraftGenConfig(std::string systemPrompt, std::string thread,
                                  std::optional<std::string> expectedLanguage, ModelFamily family);

// The family a model file's name tells, its folders left out: qwen3 when the
// lowercased name holds "wen"; gemma2 for "gemma-2"/"gemma2"; gemma3n otherwise.
ModelFamily familyFromFileName(std::string_view fileNameOrPath);

// Answer length of a tone rewrite of a text of `characters` characters:
// grows with the text, then shrinks, and is never below 96.
std::int32_t maxNewForToneRewrite(std::size_t characters);

// Whether the prompt carries the built-in one-shot example: qwen3 with the
// modes "rewrite", "cmd_fix_grammar" and "warmup" only.
bool usesOneShotExample(ModelFamily family, std::string_view mode);

// The prompt text in the family's chat template.
std::string chatPromptText(std::string_view systemPrompt, std::string_view userText, bool wrapInput,
                           ModelFamily family, bool oneShot);

struct PreparedPrompt {
    std::string userText;           // shortened when the prompt had to be trimmed
    std::vector<Token> tokens;      // the prompt's tokens
    std::int32_t promptTokenCount;  // of the first, untrimmed prompt
    bool truncated;                 // that first count was over the budget

    friend bool operator==(const PreparedPrompt&, const PreparedPrompt&) = default;
};

// The tokenised prompt within the budget: when it does not fit, the user text
// is shortened from its end, token-wise, until it does or nothing is left.
PreparedPrompt buildChatPrompt(std::string_view systemPrompt, std::string_view userText, const Tokenizer& vocab,
                               std::int32_t budget, bool wrapInput, ModelFamily family, bool oneShot);

// The bytes of the tokens' pieces joined and read as UTF-8, with U+FFFD for
// each invalid sequence.
std::string tokensToText(const std::vector<Token>& tokens, const Tokenizer& vocab);

// The answer without reasoning block (qwen3), without what follows the first
// line feed (unless line breaks are kept), the family's end markers and
// what follows them, the input/output tags, and outer white space.
std::string cleanModelOutput(std::string_view raw, bool keepLineBreaks, ModelFamily family);

}  // namespace quor::engines
