/*
 * Builds the settings for each kind of generation and the text that surrounds it. That covers
 * per-task configs, the model family read from the file name, each family's chat template, prompt
 * truncation to a token budget, and cleanup of raw model output. The template chatPromptText
 * writes is the one buildChatPrompt tokenises and shortens. cleanModelOutput then strips the
 * markers and tags that this template and the model use.
 */
#include "engines/generation_settings.hpp"

#include "engines/engine_text.hpp"
#include "engines/instruction_prompts.hpp"
#include "platform/foundation/text.hpp"

#include <algorithm>

namespace quor::engines {

namespace text = platform::foundation::text;

namespace {

// A fixed example exchange in Qwen's template, inserted before the user turn when
// usesOneShotExample allows. It includes an empty think block like the one the real assistant turn
// opens with.
constexpr std::string_view kQwenOneShotExample =
    "<|im_start|>user\n<input>\ncn u snd me th fil plz\n</input><|im_end|>\n"
    "<|im_start|>assistant\n<think>\n\n</think>\n\nCan you send me the file please<|im_end|>\n";

constexpr std::string_view kGemmaMarkers[] = {"<end_of_turn>", "<eos>", "<bos>", "<pad>"};
constexpr std::string_view kQwenMarkers[] = {"<|im_end|>", "<|endoftext|>"};
constexpr std::string_view kTags[] = {"<input>", "</input>", "<output>", "</output>"};

// Keeps what precedes the first occurrence of a literal needle.
void cutAt(std::string& value, std::string_view needle) {
    const auto at = value.find(needle);
    // With no match, the value stays whole.
    if (at != std::string::npos) value.resize(at);
}

}  // namespace

const char* familyName(ModelFamily family) {
    switch (family) {
        case ModelFamily::gemma3n: return "gemma3n";
        case ModelFamily::gemma2: return "gemma2";
        case ModelFamily::qwen3: return "qwen3";
    }
    // Reached only for a value outside the listed families, and gives an empty name.
    return "";
}

const char* modeForInstruction(RewriteInstruction::Kind kind) {
    using Kind = RewriteInstruction::Kind;
    switch (kind) {
        case Kind::translate: return "cmd_translate";
        case Kind::askQuor: return "cmd_ask_quor";
        case Kind::composeEmail: return "compose_email";
        case Kind::ambient: return "rewrite";
        case Kind::fixGrammar: return "cmd_fix_grammar";
        case Kind::shorten: return "cmd_shorten";
        case Kind::toneProfessional: return "tone_professional";
        case Kind::toneFriendly: return "tone_friendly";
    }
    return "";
}

GenConfig makeRewriteGenConfig(const RewriteInstruction& instruction, std::string systemPrompt, std::string userText,
                               ModelFamily family, std::function<void(const std::string&)> onToken) {
    using Kind = RewriteInstruction::Kind;
    const Kind kind = instruction.kind();
    GenConfig config;
    // Only the two tone rewrites size the limit from the input; every other kind gets 96 tokens.
    config.maxNew = (kind == Kind::toneProfessional || kind == Kind::toneFriendly)
                        ? maxNewForToneRewrite(text::characterCount(userText))
                        : 96;
    // Ask and compose answers may span several lines. Other kinds stop at the first line feed,
    // unless the user's own text already contains one.
    config.stopOnNewline = kind != Kind::askQuor && kind != Kind::composeEmail && !holdsLineFeed(userText);
    config.mode = modeForInstruction(kind);
    config.wrapInput = true;
    config.useReplySampler = false;
    // The backstops run for five kinds; translate, ask and compose are left out.
    config.applyAmbientBackstops = kind == Kind::ambient || kind == Kind::fixGrammar || kind == Kind::shorten ||
                                   kind == Kind::toneProfessional || kind == Kind::toneFriendly;
    config.family = family;
    config.onToken = std::move(onToken);
    config.systemPrompt = std::move(systemPrompt);
    config.userText = std::move(userText);
    return config;
}

GenConfig makeFewShotRetryGenConfig(const GenConfig& request, std::string systemPrompt) {
    GenConfig config = request;
    config.systemPrompt = std::move(systemPrompt);
    config.stopOnNewline = !holdsLineFeed(request.userText);
    // The retry runs without the streaming callback, so its tokens reach no listener. Its newline
    // stop depends on the input alone, whatever the kind.
    config.onToken = nullptr;
    return config;
}

GenConfig makeWarmupGenConfig(std::string userText, ModelFamily family) {
    GenConfig config;
    config.systemPrompt = std::string(kAmbientPrompt);
    config.userText = std::move(userText);
    config.maxNew = 8;
    config.stopOnNewline = true;
    // The mode "warmup" is one of those usesOneShotExample accepts, so a Qwen warm-up includes the
    // example exchange.
    config.mode = "warmup";
    config.wrapInput = true;
    config.family = family;
    return config;
}

GenConfig makeReplyDraftGenConfig(std::string systemPrompt, std::string thread,
                                  std::optional<std::string> expectedLanguage, ModelFamily family) {
    GenConfig config;
    config.systemPrompt = std::move(systemPrompt);
    config.userText = std::move(thread);
    // Reply drafts keep line breaks, pass the thread without input tags, and use the reply sampler
    // chain.
    config.maxNew = 288;
    config.stopOnNewline = false;
    config.mode = "draft_reply_stream";
    config.wrapInput = false;
    config.useReplySampler = true;
    config.expectedLanguage = std::move(expectedLanguage);
    config.family = family;
    return config;
}

ModelFamily familyFromFileName(std::string_view fileNameOrPath) {
    // Only the file's own name: a folder such as the home folder of a user
    // called Gwen must not make a Gemma model run with Qwen's chat template.
    const std::size_t slash = fileNameOrPath.rfind('/');
    const std::string lower =
        text::lowercased(slash == std::string_view::npos ? fileNameOrPath : fileNameOrPath.substr(slash + 1));
    // Any name that contains "wen" after lowercasing, such as qwen3-4b.gguf, counts as qwen3
    // before the gemma-2 checks run. Anything unmatched falls back to gemma3n.
    if (text::contains(lower, "wen")) return ModelFamily::qwen3;
    if (text::contains(lower, "gemma-2") || text::contains(lower, "gemma2")) return ModelFamily::gemma2;
    return ModelFamily::gemma3n;
}

std::int32_t maxNewForToneRewrite(std::size_t characters) {
    if (characters > 4958) return 96;
    // Roughly 1.3 tokens per three characters plus 32, capped at 1748 minus that third, with a
    // floor of 96. So 300 characters give min(162, 1648) = 162, 3000 give min(1332, 748) = 748,
    // and 30 give 45, raised to 96.
    const auto q = static_cast<std::int64_t>(characters / 3);
    const std::int64_t g = static_cast<std::int64_t>(static_cast<double>(q) * 1.3) + 32;
    const std::int64_t m = std::min(g, 1748 - q);
    return static_cast<std::int32_t>(m > 96 ? m : 96);
}

bool usesOneShotExample(ModelFamily family, std::string_view mode) {
    return family == ModelFamily::qwen3 && (mode == "rewrite" || mode == "cmd_fix_grammar" || mode == "warmup");
}

std::string chatPromptText(std::string_view systemPrompt, std::string_view userText, bool wrapInput,
                           ModelFamily family, bool oneShot) {
    std::string input;
    if (wrapInput) {
        input = "<input>\n";
        input += userText;
        input += "\n</input>";
    } else {
        input = userText;
    }
    std::string prompt;
    if (family == ModelFamily::qwen3) {
        prompt = "<|im_start|>system\n";
        prompt += systemPrompt;
        prompt += "<|im_end|>\n";
        // The example sits between the system turn and the real user turn.
        if (oneShot) prompt += kQwenOneShotExample;
        prompt += "<|im_start|>user\n";
        prompt += input;
        prompt += "<|im_end|>\n";
        // The assistant turn opens with an empty think block already written.
        prompt += "<|im_start|>assistant\n<think>\n\n</think>\n\n";
    } else {
        // The gemma templates have no system turn: the system prompt travels
        // inside the user turn, and there is no example.
        prompt = "<start_of_turn>user\n";
        prompt += systemPrompt;
        prompt += "\n\n";
        prompt += input;
        prompt += "<end_of_turn>\n";
        prompt += "<start_of_turn>model\n";
    }
    return prompt;
}

PreparedPrompt buildChatPrompt(std::string_view systemPrompt, std::string_view userText, const Tokenizer& vocab,
                               std::int32_t budget, bool wrapInput, ModelFamily family, bool oneShot) {
    const auto render = [&](std::string_view user) {
        return chatPromptText(systemPrompt, user, wrapInput, family, oneShot);
    };
    std::vector<Token> tokens = vocab.tokenize(render(userText), true, true);
    const auto firstCount = static_cast<std::int32_t>(tokens.size());
    // When the full prompt fits, it is returned with the user text unchanged and truncated set to
    // false.
    if (firstCount <= budget) return PreparedPrompt{std::string(userText), std::move(tokens), firstCount, false};

    // Text typed by the user is tokenised without special tokens, so that it
    // is never read as template markers.
    std::vector<Token> user = vocab.tokenize(userText, false, false);
    std::string shortened(userText);
    auto count = static_cast<std::int64_t>(firstCount);
    do {
        // Each round drops the overflow plus 8 more tokens from the end of the user text. At 2100
        // tokens against a budget of 2000, 108 go. A cut larger than the user's tokens removes
        // them all.
        const std::int64_t cut = std::min<std::int64_t>(count - budget + 8, static_cast<std::int64_t>(user.size()));
        user.resize(user.size() - static_cast<std::size_t>(std::max<std::int64_t>(cut, 0)));
        shortened = tokensToText(user, vocab);
        // The whole prompt is rendered and tokenised again from the shortened text, because only
        // that final tokenisation gives the count that is checked.
        tokens = vocab.tokenize(render(shortened), true, true);
        count = static_cast<std::int64_t>(tokens.size());
    } while (count > budget && !user.empty());
    // promptTokenCount keeps the original, untruncated count for the truncation log line.
    return PreparedPrompt{std::move(shortened), std::move(tokens), firstCount, true};
}

std::string tokensToText(const std::vector<Token>& tokens, const Tokenizer& vocab) {
    std::string bytes;
    for (Token token : tokens) bytes += vocab.tokenToPiece(token);
    // A piece can end partway through a multi-byte character, so all the bytes are joined first
    // and decoded once.
    return decodeLossy(bytes);
}

std::string cleanModelOutput(std::string_view raw, bool keepLineBreaks, ModelFamily family) {
    std::string output(raw);
    if (family == ModelFamily::qwen3) {
        const std::string trimmed = text::trimmed(output);
        const auto close = output.find("</think>");
        // The think block is removed only when the trimmed output starts with it. Everything up to
        // and including the first closing tag is dropped.
        if (trimmed.starts_with("<think>") && close != std::string::npos) {
            output.erase(0, close + std::string_view("</think>").size());
        }
    }
    if (!keepLineBreaks) {
        // The first line-feed character, whole characters at a time: a CR LF
        // pair is one character and does not end the line here.
        const auto bounds = text::characterBoundaries(output);
        for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
            // A one-byte character that is a line feed ends the text. A CR LF pair spans two
            // bytes, so it is skipped.
            if (bounds[i + 1] - bounds[i] == 1 && output[bounds[i]] == '\n') {
                output.resize(bounds[i]);
                break;
            }
        }
    }
    if (family == ModelFamily::qwen3) {
        // Each marker cuts at its first occurrence, one after another, so the text ends before the
        // earliest marker found.
        for (auto marker : kQwenMarkers) cutAt(output, marker);
    } else {
        for (auto marker : kGemmaMarkers) cutAt(output, marker);
    }
    // Input and output tags are removed wherever they occur rather than cut at, and then the
    // result is trimmed.
    for (auto tag : kTags) output = text::replacingOccurrences(output, tag, "");
    return text::trimmed(output);
}

}  // namespace quor::engines
