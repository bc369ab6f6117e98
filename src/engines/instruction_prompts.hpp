#pragma once
// The system prompts of the on-device engine: one per rewrite instruction,
// the sentences built from the user's name, the identity preamble of a reply
// draft, and the joining of the final system prompt from the instruction
// prompt, the voice-sample block and the caller's extra context. All texts
// are English whatever the language of the user's text, and depend only on
// their arguments, the stored display name and the system's user name.

#include "engines/rewrite_types.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quor::engines {

// Fixed prompts. The warm-up uses the ambient prompt as well.
extern const std::string_view kAmbientPrompt;
extern const std::string_view kGrammarPrompt;
extern const std::string_view kShortenPrompt;
// Tone sentences of the two tone rewrites.
extern const std::string_view kProfessionalToneSentence;
extern const std::string_view kFriendlyToneSentence;

// The system prompt of an instruction.
std::string instructionSystemPrompt(const RewriteInstruction& instruction);

std::string tonePrompt(std::string_view toneSentence);
std::string translatePrompt(std::string_view language);
std::string askPrompt(std::string_view instruction);
std::string composeEmailPrompt(std::string_view instruction, const std::optional<std::string>& recipient);

// "The email is addressed to <recipient>; open with an appropriate greeting
// to them. " for a present, non-empty recipient (not trimmed); else "".
std::string recipientGreetingLine(const std::optional<std::string>& recipient);

// The name the prompts use for the user: the stored display name, else the
// system's full user name trimmed; "" means no name, and the name sentences
// are then left out.
std::string promptUserName();

// The reply-draft prompt with the user's identity in front of it; logs one
// "reply_assist:" line with the tier word. Without a name the base prompt is
// returned unchanged.
std::string replyAssistNamePreamble(std::string_view basePrompt, std::string_view tier);

// Instruction prompt, then the voice-sample block, then the extra context,
// each after a blank line; absent or empty parts are left out with their
// separators.
std::string composeSystemPrompt(std::string_view instructionPrompt, const std::optional<std::string>& voiceBlock,
                                const std::optional<std::string>& extraContext);

}  // namespace quor::engines
