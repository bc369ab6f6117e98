/*
 * Pins the exact wording of each system prompt built from a rewrite instruction, and how the
 * user's name, a recipient and extra parts are woven into it. The fixture clears the system
 * full-name override before each test, so a name sentence appears only when a test stores a
 * display name or sets the override itself. The display name lives in the standard user defaults.
 * Tests that check log lines read them from the shared test environment.
 */
#include "engines/instruction_prompts.hpp"

#include "platform/foundation/process_info.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "support/test_environment.hpp"

#include <gtest/gtest.h>

namespace quor::engines {
namespace {

using platform::foundation::ProcessInfo;
using platform::foundation::UserDefaults;
using I = RewriteInstruction;

class InstructionPromptsTest : public testing::QuorTest {
protected:
    // An empty override offers no system name, which leaves the stored display name as the only
    // source.
    void SetUp() override { ProcessInfo::shared().setFullUserNameOverride(""); }
    void storeName(const std::string& name) { UserDefaults::standard().setString("userDisplayName", name); }
    // Returns the log lines written during the test, in order; used to check what the reply
    // preamble reports.
    std::vector<std::string> messages() { return env.logFileMessages(); }
};

TEST_F(InstructionPromptsTest, FixedPromptsWordForWord) {
    const std::string ambient =
        "Rewrite the message between the <input> tags. Fix grammar and spelling only. Keep the same language \u2014 "
        "do not translate. The message may span multiple lines \u2014 rewrite EVERY line, not just the first, and "
        "keep the line breaks exactly as in the input: text on two lines stays on two lines. Output only the "
        "rewritten text, without the <input> tags.";
    const std::string grammar =
        "Rewrite the message between the <input> tags. Fix only grammar and spelling mistakes. Do not rephrase, "
        "reword, or change the tone or meaning \u2014 change only what is grammatically wrong or misspelled. Keep "
        "the same language \u2014 do not translate; preserve the language the message is WRITTEN in, not any "
        "language mentioned in it. The message may span multiple lines \u2014 handle EVERY line, not just the "
        "first, and keep the line breaks exactly as in the input. Output only the resulting text, without the "
        "<input> tags.";
    const std::string shorten =
        "Rewrite the message between the <input> tags. Make it shorter and more concise while keeping its key "
        "meaning and intent. Keep the same language \u2014 do not translate; preserve the language the message is "
        "WRITTEN in, not any language mentioned in it. The message may span multiple lines \u2014 handle EVERY "
        "line, not just the first, and keep the line breaks exactly as in the input. Output only the resulting "
        "text, without the <input> tags.";
    // Byte lengths count each em dash as three bytes.
    EXPECT_EQ(ambient.size(), 347u);
    EXPECT_EQ(grammar.size(), 514u);
    EXPECT_EQ(shorten.size(), 435u);
    EXPECT_EQ(kProfessionalToneSentence.size(), 83u);
    EXPECT_EQ(kFriendlyToneSentence.size(), 122u);

    // Neither the name nor anything else changes them.
    storeName("Ada");
    EXPECT_EQ(instructionSystemPrompt(I::ambient()), ambient);
    EXPECT_EQ(instructionSystemPrompt(I::fixGrammar()), grammar);
    EXPECT_EQ(instructionSystemPrompt(I::shorten()), shorten);
    // kAmbientPrompt is the same text that warmup uses as its system prompt.
    EXPECT_EQ(kAmbientPrompt, ambient);
}

// Both tones share the opening and one common tail; they differ only in the tone sentence between
// them.
TEST_F(InstructionPromptsTest, TonePrompts) {
    const std::string tail =
        " You may rephrase and restructure sentences, but keep the original meaning and every concrete detail "
        "(names, dates, numbers, commitments) \u2014 never invent new facts. Keep the SAME language the message is "
        "written in \u2014 do not translate. The message may span multiple lines \u2014 rewrite EVERY line and keep "
        "the line breaks exactly as in the input. Output only the rewritten text, without the <input> tags.";
    EXPECT_EQ(instructionSystemPrompt(I::toneProfessional()),
              "Rewrite the message between the <input> tags. Rewrite it in a professional, polished tone \u2014 "
              "clear, courteous, and businesslike." + tail);
    EXPECT_EQ(instructionSystemPrompt(I::toneFriendly()),
              "Rewrite the message between the <input> tags. Rewrite it in a warm, friendly, conversational tone "
              "\u2014 relaxed and personable, as if writing to someone you already know." + tail);
}

TEST_F(InstructionPromptsTest, TranslatePromptIgnoresTheCode) {
    const std::string expected =
        "Translate the message between the <input> tags into German. Preserve the meaning, tone, names, numbers, "
        "and formatting. The message may span multiple lines \u2014 translate EVERY line and keep the line breaks "
        "exactly as in the input. Do not add notes, explanations, or alternatives. Output only the translated "
        "text, without the <input> tags.";
    EXPECT_EQ(instructionSystemPrompt(I::translate("German", "de")), expected);
    // Even an unknown code changes nothing; only the language name appears.
    EXPECT_EQ(instructionSystemPrompt(I::translate("German", "xx")), expected);
}

TEST_F(InstructionPromptsTest, AskPromptWithAndWithoutName) {
    const std::string head = "Apply the user's instruction to the message between the <input> tags. Instruction: ";
    const std::string tail =
        "Preserve the user's voice, names, and the language the message is written in, unless the instruction "
        "explicitly asks to change them. If the <input> is empty, follow the instruction directly to produce the "
        "text. The message may span multiple lines; keep meaningful line breaks. Output only the resulting text, "
        "without the <input> tags. Do not add notes, explanations, labels, or alternatives.";
    // No stored name and a system name of blanks only: no name sentence.
    ProcessInfo::shared().setFullUserNameOverride("  \t ");
    EXPECT_EQ(instructionSystemPrompt(I::askQuor("make it rhyme")), head + "make it rhyme. " + tail);
    // An empty instruction still leaves the ". " separator after "Instruction:".
    EXPECT_EQ(instructionSystemPrompt(I::askQuor("")), head + ". " + tail);

    // The system's full name, trimmed, stands in for a missing display name.
    ProcessInfo::shared().setFullUserNameOverride(" Sam Doe\n");
    EXPECT_EQ(instructionSystemPrompt(I::askQuor("x")),
              head + "x. The user's name is Sam Doe. If the message needs a sign-off or signature, use Sam Doe "
                     "\u2014 never a placeholder like \"[Your name]\". " + tail);
    // A stored name wins, and is inserted verbatim.
    storeName("O'Brien \"Bo\"");
    EXPECT_EQ(instructionSystemPrompt(I::askQuor("x")),
              head + "x. The user's name is O'Brien \"Bo\". If the message needs a sign-off or signature, use "
                     "O'Brien \"Bo\" \u2014 never a placeholder like \"[Your name]\". " + tail);
}

TEST_F(InstructionPromptsTest, ComposeEmailPromptWithRecipientAndName) {
    const std::string head = "Write a complete new email based on this instruction: ask for the report. ";
    const std::string tail =
        "Write in the user's voice. Write in the same language as the instruction. Output EXACTLY this format and "
        "nothing else: a first line beginning with \"Subject: \" followed by a short subject, then ONE blank line, "
        "then the email body over the remaining lines. Do not repeat the instruction. Do not add notes, labels, "
        "explanations, or alternatives. Do not invent specific facts (names, dates, numbers) that are not in the "
        "instruction.";
    const std::string greeting = "The email is addressed to Dana; open with an appropriate greeting to them. ";
    const std::string name =
        "The user's name is Ada. Sign off with Ada \u2014 never a placeholder like \"[Your name]\". ";
    struct Case {
        std::optional<std::string> recipient;
        bool named;
        std::string expected;
    };
    // An empty recipient counts as none. When both a greeting and a name apply, the greeting comes
    // first.
    const Case cases[] = {
        {std::nullopt, false, head + tail},
        {"", false, head + tail},
        {"Dana", false, head + greeting + tail},
        {std::nullopt, true, head + name + tail},
        {"Dana", true, head + greeting + name + tail},
        // Blanks count as a recipient and are kept as they are.
        {"  ", false, head + "The email is addressed to   ; open with an appropriate greeting to them. " + tail},
    };
    for (const auto& c : cases) {
        // Each case sets or clears the stored name itself, so no case depends on the one before
        // it.
        if (c.named) storeName("Ada");
        else UserDefaults::standard().removeObjectForKey("userDisplayName");
        EXPECT_EQ(instructionSystemPrompt(I::composeEmail("ask for the report", c.recipient)), c.expected)
            << c.recipient.value_or("<none>") << " named=" << c.named;
    }
    // With no recipient, the greeting line is empty rather than a sentence with a blank name.
    EXPECT_EQ(recipientGreetingLine(std::nullopt), "");
}

// Without a name the base text comes back unchanged and the absence is logged. With a name, an
// identity paragraph and a blank line are prepended, and the injected name is logged with its
// tier.
TEST_F(InstructionPromptsTest, ReplyPreambleNamesTheUserOrLogsItsAbsence) {
    EXPECT_EQ(replyAssistNamePreamble("BASE", "reply"), "BASE");
    storeName("Ada");
    EXPECT_EQ(replyAssistNamePreamble("BASE", "reply"),
              "You are drafting this message AS Ada \u2014 the user. When the draft says \"I\" or \"me\", that is "
              "Ada. In the thread below, any message whose sender is Ada is your OWN earlier message; everything "
              "else is from the other people. Never greet Ada or address the message to Ada \u2014 you ARE Ada, "
              "writing to someone else.\n\nBASE");
    // Both calls' lines appear in call order. The first line relies on the test starting with no
    // stored display name.
    const std::vector<std::string> expected = {
        "reply_assist: tier=reply user_name_missing=true",
        "reply_assist: tier=reply user_name=\"Ada\" injected=true",
    };
    EXPECT_EQ(messages(), expected);
}

TEST_F(InstructionPromptsTest, SystemPromptJoining) {
    struct Case {
        std::optional<std::string> voice;
        std::optional<std::string> extra;
        std::string expected;
    };
    // An empty optional counts as absent. Present parts are joined with a blank line in the order
    // voice, then extra, and whitespace inside a part is kept as it is.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "P"},
        {"", "", "P"},
        {std::nullopt, "X", "P\n\nX"},
        {"V", std::nullopt, "P\n\nV"},
        {"V", "X", "P\n\nV\n\nX"},
        {"", " X ", "P\n\n X "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(composeSystemPrompt("P", c.voice, c.extra), c.expected);
    }
}

}  // namespace
}  // namespace quor::engines
