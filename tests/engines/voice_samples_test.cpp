/*
 * Checks the voice-sample helpers. voiceSamplesBlock builds a prompt block from the first three
 * messages that survive cleaning, and parseVoiceSamples reads the sample lines back out of a
 * larger prompt. echoesVoiceSample and driftsFromInput compare a model's output with the samples
 * and with the input against a threshold. The block tests rebuild the exact expected text with
 * block() and compare whole strings, so any change to the header wording or the line layout fails
 * here.
 */
#include "engines/voice_samples.hpp"

#include <gtest/gtest.h>

namespace quor::engines {
namespace {

// The exact text every block must start with, ending in the opening tag and a newline.
const std::string kHeader =
    "Here are recent messages this user has actually sent to this person. Match their wording, tone, punctuation, "
    "slang, and level of formality. These are voice references only \u2014 do NOT reply to them or reuse their "
    "content; only rewrite the message between the <input> tags.\n<voice_samples>\n";

// The expected block for three cleaned samples: each on its own line after "- ", in the order
// given, then the closing tag with no newline after it.
std::string block(const std::string& a, const std::string& b, const std::string& c) {
    return kHeader + "- " + a + "\n- " + b + "\n- " + c + "\n</voice_samples>";
}

TEST(VoiceSamplesBlockTest, ThreeUsableMessagesMakeTheBlock) {
    // Pinning both lengths makes an edit to the header or to the own-domain constant fail here,
    // even if the block comparisons were changed with it.
    EXPECT_EQ(kHeader.size(), 288u);
    EXPECT_EQ(kOwnMailDomain.size(), 8u);
    const std::string a = "hey, running 10 late!!", b = "sounds good, see u there", c = "ok cool thanks a lot :)";
    EXPECT_EQ(voiceSamplesBlock({a, b, c}), block(a, b, c));
    // A fourth is left out; the order given (newest first) is kept.
    EXPECT_EQ(voiceSamplesBlock({c, b, a, "another long enough message"}), block(c, b, a));
    // Two, however long, make no block.
    EXPECT_EQ(voiceSamplesBlock({std::string(500, 'x'), std::string(500, 'y')}), std::nullopt);
    // An empty list gives no block either: three usable messages are needed.
    EXPECT_EQ(voiceSamplesBlock({}), std::nullopt);
}

TEST(VoiceSamplesBlockTest, CleaningOfEachMessage) {
    const std::string filler1 = "filler message one", filler2 = "filler message two";
    std::string accented;
    for (int i = 0; i < 400; ++i) accented += "e\xCC\x81";  // 400 characters, 1200 bytes
    struct Case {
        const char* name;
        std::string message;
        std::optional<std::string> sample;  // none: dropped
    };
    // Worked: in the removal case both "@quor.ai" go, leaving "x abcdef", 8 characters, so it is
    // dropped. The long case is 318 a's, three blanks, "tail" and 80 b's, 405 characters; its
    // first 320 end in two blanks, which are stripped before the ellipsis is added.
    const Case cases[] = {
        {"14 characters is too short", "abcdefghijklmn", std::nullopt},
        {"15 characters is enough", "abcdefghijklmno", "abcdefghijklmno"},
        {"trimmed before counting", "  \n abcdefghijklmn \t", std::nullopt},
        {"line feeds become blanks", "first line\nsecond line", "first line second line"},
        {"own domain removed from addresses", "write to ann@quor.ai or bob@example.com",
         "write to ann or bob@example.com"},
        {"the removal can make a message too short", "x@quor.ai@quor.ai abcdef", std::nullopt},
        {"400 characters cut to 320, blanks before the cut removed", std::string(318, 'a') + "   tail" +
             std::string(80, 'b'),
         std::string(318, 'a') + "\u2026"},
        {"320 characters are kept whole", std::string(320, 'q'), std::string(320, 'q')},
        {"the cut counts characters, not bytes", accented,
         [&] {
             // The expected sample is the first 320 three-byte characters and then the ellipsis,
             // so a cut made by bytes would split a character and fail.
             std::string s;
             for (int i = 0; i < 320; ++i) s += "e\xCC\x81";
             return s + "\u2026";
         }()},
    };
    for (const auto& c : cases) {
        // The case's message goes first with three fillers after it, so the block exists either
        // way. A kept message takes the first slot; a dropped one lets the third filler move up.
        auto result = voiceSamplesBlock({c.message, filler1, filler2, "filler message three"});
        ASSERT_TRUE(result) << c.name;
        if (c.sample) {
            EXPECT_EQ(*result, block(*c.sample, filler1, filler2)) << c.name;
        } else {
            EXPECT_EQ(*result, block(filler1, filler2, "filler message three")) << c.name;
        }
    }
}

TEST(ParseVoiceSamplesTest, ReadsBackWhatTheBlockHolds) {
    const std::vector<std::string> messages = {"hey there, how are you doing", "line one\nline two here",
                                               "mail me at me@quor.ai today"};
    auto made = voiceSamplesBlock(messages);
    ASSERT_TRUE(made);
    const std::vector<std::string> expected = {"hey there, how are you doing", "line one line two here",
                                               "mail me at me today"};
    // The block sits between other prompt text, so parsing must find it anywhere. The samples come
    // back cleaned, not as they were passed in.
    EXPECT_EQ(parseVoiceSamples("Instruction prompt\n\n" + *made + "\n\nExtra context"), expected);

    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> samples;
    };
    // Only lines that start with "- " and have text after it count, once blanks and tabs are
    // trimmed. They are read only when the first closing tag comes after the first opening tag;
    // otherwise the result is empty.
    const Case cases[] = {
        {"no tags", "- one\n- two", {}},
        {"no closing tag", "<voice_samples>\n- one\n", {}},
        {"closing before opening", "</voice_samples><voice_samples>\n- one\n</voice_samples>", {}},
        {"tags only", "<voice_samples></voice_samples>", {}},
        {"other lines ignored, blanks and tabs trimmed",
         "<voice_samples>\nnot a sample\n\t-  spaced out \t\n-tight\n- \n\n  - last\n</voice_samples>",
         {"spaced out", "last"}},
        {"first tags win", "<voice_samples>\n- a\n</voice_samples>\n<voice_samples>\n- b\n</voice_samples>", {"a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseVoiceSamples(c.text), c.samples) << c.name;
}

TEST(FewShotGuardTest, EchoOfASample) {
    const std::vector<std::string> samples = {"totally unrelated words", "see you at the cafe tomorrow"};
    // Surrounding whitespace is trimmed, and a copy that differs only in case and a final "!"
    // still scores at least 0.85.
    EXPECT_TRUE(echoesVoiceSample("  see you at the cafe tomorrow\n", samples, 0.85));
    EXPECT_TRUE(echoesVoiceSample("See you at the cafe tomorrow!", samples, 0.85));
    EXPECT_FALSE(echoesVoiceSample("Please send the quarterly report", samples, 0.85));
    // Five characters or fewer never count as an echo, even when equal.
    EXPECT_FALSE(echoesVoiceSample(" hello ", {"hello"}, 0.85));
    // Six characters clear the length floor, so an exact copy counts even at a threshold of 1.0.
    EXPECT_TRUE(echoesVoiceSample("hello!", {"hello!"}, 1.0));
    // With no samples there is nothing to echo, even at a threshold of 0.
    EXPECT_FALSE(echoesVoiceSample("anything at all", {}, 0.0));
}

TEST(FewShotGuardTest, DriftFromTheInput) {
    // Drift is reported when similarity to the input falls below the threshold. An unrelated
    // sentence drifts; a recased copy with a few added words does not.
    EXPECT_TRUE(driftsFromInput("can you send me the file", "Quarterly budget review pending", 0.2));
    EXPECT_FALSE(driftsFromInput("can you send me the file", "Can you send me the file, please?", 0.2));
    // Inputs of five characters or fewer and empty outputs never drift.
    EXPECT_FALSE(driftsFromInput("  hey!  ", "completely different words", 0.2));
    EXPECT_FALSE(driftsFromInput("can you send me the file", " \n ", 0.2));
    // "abcdef" is six characters, past the floor, and the two-letter output is too unlike it, so
    // it drifts.
    EXPECT_TRUE(driftsFromInput("abcdef", "zz", 0.2));
}

}  // namespace
}  // namespace quor::engines
