/*
 * Builds the English system prompts of the on-device engine as plain strings.
 * instructionSystemPrompt picks a prompt by the instruction's kind: the fixed prompts are copied,
 * while translate, askQuor, composeEmail and the two tones are built by appending sentences. Each
 * builder that names the user calls promptUserName on every call, so nothing is cached and a
 * changed display name reaches the next prompt. composeSystemPrompt joins whichever instruction
 * prompt was chosen with the optional voice block and extra context.
 */
#include "engines/instruction_prompts.hpp"

#include "core/display_name.hpp"
#include "core/logger.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/foundation/text.hpp"

namespace quor::engines {

namespace text = platform::foundation::text;

// The fixed prompts are string_views over literals, so they stay valid for the whole program;
// instructionSystemPrompt copies them into a new string on each call.
const std::string_view kAmbientPrompt =
    "Rewrite the message between the <input> tags. Fix grammar and spelling only. Keep the same language — do not "
    "translate. The message may span multiple lines — rewrite EVERY line, not just the first, and keep the line "
    "breaks exactly as in the input: text on two lines stays on two lines. Output only the rewritten text, without "
    "the <input> tags.";

const std::string_view kGrammarPrompt =
    "Rewrite the message between the <input> tags. Fix only grammar and spelling mistakes. Do not rephrase, reword, "
    "or change the tone or meaning — change only what is grammatically wrong or misspelled. Keep the same language "
    "— do not translate; preserve the language the message is WRITTEN in, not any language mentioned in it. The "
    "message may span multiple lines — handle EVERY line, not just the first, and keep the line breaks exactly as "
    "in the input. Output only the resulting text, without the <input> tags.";

const std::string_view kShortenPrompt =
    "Rewrite the message between the <input> tags. Make it shorter and more concise while keeping its key meaning "
    "and intent. Keep the same language — do not translate; preserve the language the message is WRITTEN in, not "
    "any language mentioned in it. The message may span multiple lines — handle EVERY line, not just the first, "
    "and keep the line breaks exactly as in the input. Output only the resulting text, without the <input> tags.";

// tonePrompt puts each tone sentence between its opening sentence and its fixed rules, so this
// sentence is the only difference between the two tone prompts.
const std::string_view kProfessionalToneSentence =
    "Rewrite it in a professional, polished tone — clear, courteous, and businesslike.";

const std::string_view kFriendlyToneSentence =
    "Rewrite it in a warm, friendly, conversational tone — relaxed and personable, as if writing to someone you "
    "already know.";

std::string instructionSystemPrompt(const RewriteInstruction& instruction) {
    using Kind = RewriteInstruction::Kind;
    // Each branch dereferences the payload accessor of its own kind without a check, which relies
    // on kind() matching the payload the instruction holds.
    switch (instruction.kind()) {
        case Kind::translate: return translatePrompt(instruction.asTranslate()->language);
        case Kind::askQuor: return askPrompt(instruction.asAskQuor()->instruction);
        case Kind::composeEmail: {
            const auto& payload = *instruction.asComposeEmail();
            return composeEmailPrompt(payload.instruction, payload.recipient);
        }
        case Kind::ambient: return std::string(kAmbientPrompt);
        case Kind::fixGrammar: return std::string(kGrammarPrompt);
        case Kind::shorten: return std::string(kShortenPrompt);
        case Kind::toneProfessional: return tonePrompt(kProfessionalToneSentence);
        case Kind::toneFriendly: return tonePrompt(kFriendlyToneSentence);
    }
    // Reached only for a value outside the listed kinds, which then gets an empty prompt.
    return {};
}

// Every piece ends in a space or a full stop, so the sentences stay apart when appended; the tone
// sentence sits between the opening sentence and the rules on meaning, language and line breaks.
std::string tonePrompt(std::string_view toneSentence) {
    std::string prompt = "Rewrite the message between the <input> tags. ";
    prompt += toneSentence;
    prompt += " ";
    prompt += "You may rephrase and restructure sentences, but keep the original meaning and every ";
    prompt += "concrete detail (names, dates, numbers, commitments) — never invent new facts. ";
    prompt += "Keep the SAME language the message is written in — do not translate. ";
    prompt += "The message may span multiple lines — rewrite EVERY line and keep the line breaks exactly as in the input. ";
    prompt += "Output only the rewritten text, without the <input> tags.";
    return prompt;
}

// The language text goes in as given: "German" gives "Translate the message between the <input>
// tags into German. ".
std::string translatePrompt(std::string_view language) {
    std::string prompt = "Translate the message between the <input> tags into ";
    prompt += language;
    prompt += ". ";
    prompt += "Preserve the meaning, tone, names, numbers, and formatting. ";
    prompt += "The message may span multiple lines — translate EVERY line and keep the line breaks exactly as in the input. ";
    prompt += "Do not add notes, explanations, or alternatives. ";
    prompt += "Output only the translated text, without the <input> tags.";
    return prompt;
}

// The instruction is followed by ". ", so "make it shorter" reads "Instruction: make it shorter.
// ". The name sentences appear only when promptUserName returns a non-empty name, and the name is
// placed into them as it is.
std::string askPrompt(std::string_view instruction) {
    std::string prompt = "Apply the user's instruction to the message between the <input> tags. ";
    prompt += "Instruction: ";
    prompt += instruction;
    prompt += ". ";
    const std::string name = promptUserName();
    if (!name.empty()) {
        prompt += "The user's name is " + name + ". If the message needs a sign-off or signature, ";
        prompt += "use " + name + " — never a placeholder like \"[Your name]\". ";
    }
    prompt += "Preserve the user's voice, names, and the language the message is written in, unless the instruction "
              "explicitly asks to change them. ";
    // With this sentence an askQuor request with no selected text can still produce text from the
    // instruction alone.
    prompt += "If the <input> is empty, follow the instruction directly to produce the text. ";
    prompt += "The message may span multiple lines; keep meaningful line breaks. ";
    prompt += "Output only the resulting text, without the <input> tags. ";
    prompt += "Do not add notes, explanations, labels, or alternatives.";
    return prompt;
}

// A recipient made only of spaces is not empty and still produces the line.
std::string recipientGreetingLine(const std::optional<std::string>& recipient) {
    if (!recipient || recipient->empty()) return {};
    return "The email is addressed to " + *recipient + "; open with an appropriate greeting to them. ";
}

// Sentence order: instruction, optional greeting line, optional name sentence, voice and language,
// then the output format of a "Subject: " first line, one blank line and the body.
std::string composeEmailPrompt(std::string_view instruction, const std::optional<std::string>& recipient) {
    std::string prompt = "Write a complete new email based on this instruction: ";
    prompt += instruction;
    prompt += ". ";
    prompt += recipientGreetingLine(recipient);
    const std::string name = promptUserName();
    if (!name.empty()) {
        prompt += "The user's name is " + name + ". Sign off with " + name + " — never a placeholder like \"[Your name]\". ";
    }
    prompt += "Write in the user's voice. Write in the same language as the instruction. ";
    prompt += "Output EXACTLY this format and nothing else: a first line beginning with \"Subject: \" ";
    prompt += "followed by a short subject, then ONE blank line, then the email body over the remaining lines. ";
    prompt += "Do not repeat the instruction. Do not add notes, labels, explanations, or alternatives. ";
    prompt += "Do not invent specific facts (names, dates, numbers) that are not in the instruction.";
    return prompt;
}

// A stored display name is returned as it comes. Only the fallback, the system's full user name,
// is trimmed of spaces and line breaks. An empty result makes every caller drop its name
// sentences.
std::string promptUserName() {
    if (auto stored = core::readUserDisplayName()) return *stored;
    return text::trimming(platform::foundation::ProcessInfo::shared().fullUserName(),
                          text::CharacterSet::whitespacesAndNewlines());
}

std::string replyAssistNamePreamble(std::string_view basePrompt, std::string_view tier) {
    const std::string name = promptUserName();
    // Both branches log one INFO line, so the log shows for each draft whether a name was
    // available.
    if (name.empty()) {
        core::appLog("INFO", "reply_assist: tier=" + std::string(tier) + " user_name_missing=true");
        return std::string(basePrompt);
    }
    core::appLog("INFO", "reply_assist: tier=" + std::string(tier) + " user_name=\"" + name + "\" injected=true");
    // With the name N, the preamble says the draft speaks as N, that thread messages sent by N are
    // the model's own, and that it must never greet N. A blank line separates it from the base
    // prompt.
    std::string prompt = "You are drafting this message AS " + name + " — the user. When the draft says ";
    prompt += "\"I\" or \"me\", that is " + name + ". In the thread below, any message whose ";
    prompt += "sender is " + name + " is your OWN earlier message; everything else is from the ";
    prompt += "other people. Never greet " + name + " or address the message to " + name + " — you ";
    prompt += "ARE " + name + ", writing to someone else.\n\n";
    prompt += basePrompt;
    return prompt;
}

// Example: instruction "P", voice block "V" and no extra context give "P\n\nV". An empty optional
// is treated like an absent one.
std::string composeSystemPrompt(std::string_view instructionPrompt, const std::optional<std::string>& voiceBlock,
                                const std::optional<std::string>& extraContext) {
    std::string prompt(instructionPrompt);
    if (voiceBlock && !voiceBlock->empty()) prompt += "\n\n" + *voiceBlock;
    if (extraContext && !extraContext->empty()) prompt += "\n\n" + *extraContext;
    return prompt;
}

}  // namespace quor::engines
