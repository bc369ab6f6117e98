/*
 * Pins the settings and text handling around local model runs: it checks how the model family is
 * read from a file name, how answers are sized, how each request's configuration is built, how the
 * chat template is rendered per family, how text is tokenised with a qwen2 vocabulary, how prompts
 * are trimmed to a token budget and how raw output is cleaned. The tokenizer and prompt-building
 * tests share one vocabulary, loaded lazily by qwen(). The text from chatPromptText is the
 * reference that buildChatPrompt's tokens are compared against. One test writes a modified
 * vocabulary file to the temp directory, loads it and deletes it at once.
 */
#include "engines/generation_settings.hpp"

#include "engines/instruction_prompts.hpp"
#include "engines/llama_tokenizer.hpp"

#include <gguf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace quor::engines {
namespace {

using I = RewriteInstruction;

// QUOR_LLAMA_VOCAB_DIR is a macro that must be defined at compile time; every vocabulary path here
// is resolved against it, including the source of the written copy.
const std::filesystem::path kVocabDir = QUOR_LLAMA_VOCAB_DIR;

// The qwen2 vocabulary, loaded once for the whole program (loading takes a
// noticeable fraction of a second).
const LlamaTokenizer& qwen() {
    // A function-local static runs the load on the first call only. A failed load stays null, so
    // every later call throws again instead of retrying.
    static const std::unique_ptr<LlamaVocabulary> vocabulary = LlamaVocabulary::load(kVocabDir / "ggml-vocab-qwen2.gguf");
    if (!vocabulary) throw std::runtime_error("cannot load ggml-vocab-qwen2.gguf");
    return vocabulary->tokenizer();
}

// Ids of the qwen2 special markers named here; the tokenizer tests compare tokens against them
// directly.
constexpr Token kImStart = 151644;
constexpr Token kImEnd = 151645;
constexpr Token kEndOfText = 151643;

TEST(ModelFamilyTest, FamilyFromFileName) {
    struct Case {
        const char* path;
        ModelFamily family;
    };
    // Detection reads only the final path component and ignores case (GEMMA2 matches). Any
    // unrecognised name, the empty path included, falls back to gemma3n.
    const Case cases[] = {
        {"Qwen3-1.7B-Q4_K_M.gguf", ModelFamily::qwen3},
        {"gemma-2-2b-it-Q4_K_M.gguf", ModelFamily::gemma2},
        {"GEMMA2-custom.gguf", ModelFamily::gemma2},
        {"gemma-3n-E2B-it-Q4_K_M.gguf", ModelFamily::gemma3n},
        {"mistral-7b.gguf", ModelFamily::gemma3n},
        {"", ModelFamily::gemma3n},
        // Only the file's name is read: a folder with "wen" in it changes nothing.
        {"/Users/gwen/models/gemma-2-2b-it-Q4_K_M.gguf", ModelFamily::gemma2},
        {"/opt/WENDY/gemma-3n.gguf", ModelFamily::gemma3n},
        {"/home/owen/Qwen3-1.7B-Q4_K_M.gguf", ModelFamily::qwen3},
    };
    for (const auto& c : cases) EXPECT_EQ(familyFromFileName(c.path), c.family) << c.path;
    EXPECT_STREQ(familyName(ModelFamily::gemma3n), "gemma3n");
    EXPECT_STREQ(familyName(ModelFamily::gemma2), "gemma2");
    EXPECT_STREQ(familyName(ModelFamily::qwen3), "qwen3");
}

TEST(ModelFamilyTest, ToneRewriteLengthAcrossItsBands) {
    // The cases trace the bands. Below 150 characters the answer is the 96 floor. From 150 it
    // rises by about 0.43 tokens per character, so 300 gives 97 + 150 × 0.433 ≈ 162. It peaks near
    // 2238–2241 at 1001, then falls by about a third of a token per character (2244 → 1000, 3000 →
    // 748). It is back at 96 from 4957 on.
    const std::pair<std::size_t, std::int32_t> cases[] = {
        {0, 96},    {100, 96},  {149, 96},  {150, 97},   {300, 162},  {1000, 464}, {2235, 1000},
        {2238, 1001}, {2241, 1001}, {2244, 1000}, {3000, 748}, {4955, 97}, {4957, 96}, {4958, 96},  {4959, 96},  {100000, 96},
    };
    for (auto [characters, expected] : cases) {
        EXPECT_EQ(maxNewForToneRewrite(characters), expected) << characters;
    }
    // Scanning every length below 6000 shows that no length yields more than 1001.
    std::int32_t largest = 0;
    for (std::size_t n = 0; n < 6000; ++n) largest = std::max(largest, maxNewForToneRewrite(n));
    EXPECT_EQ(largest, 1001);
}

TEST(GenConfigTest, RewriteSettingsPerInstruction) {
    struct Case {
        I instruction;
        const char* mode;
        bool backstops;
        bool neverStopsOnNewline;
    };
    // Two switches separate the modes. askQuor and composeEmail never stop at a line break. The
    // ambient, grammar, shorten and tone modes apply the ambient backstops. Translate does
    // neither.
    const Case cases[] = {
        {I::translate("French", "fr"), "cmd_translate", false, false},
        {I::askQuor("x"), "cmd_ask_quor", false, true},
        {I::composeEmail("x"), "compose_email", false, true},
        {I::ambient(), "rewrite", true, false},
        {I::fixGrammar(), "cmd_fix_grammar", true, false},
        {I::shorten(), "cmd_shorten", true, false},
        {I::toneProfessional(), "tone_professional", true, false},
        {I::toneFriendly(), "tone_friendly", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        int tokens = 0;
        // "one line" has no line feed, so stopOnNewline here depends only on the instruction. The
        // lambda counts calls to show that onToken is the sink passed in.
        auto config = makeRewriteGenConfig(c.instruction, "S", "one line", ModelFamily::qwen3,
                                           [&](const std::string&) { ++tokens; });
        EXPECT_EQ(config.mode, c.mode);
        EXPECT_EQ(config.applyAmbientBackstops, c.backstops);
        EXPECT_EQ(config.stopOnNewline, !c.neverStopsOnNewline);
        // With a short text every mode gets the 96 floor; only the tone modes grow past it, from
        // 150 characters on.
        EXPECT_EQ(config.maxNew, 96);
        EXPECT_TRUE(config.wrapInput);
        EXPECT_FALSE(config.useReplySampler);
        EXPECT_EQ(config.expectedLanguage, std::nullopt);
        EXPECT_EQ(config.family, ModelFamily::qwen3);
        ASSERT_TRUE(config.onToken);
        config.onToken("a");
        EXPECT_EQ(tokens, 1);
        // A text with a line feed never stops at one; a CR LF pair is not a line feed.
        EXPECT_FALSE(makeRewriteGenConfig(c.instruction, "S", "two\nlines", ModelFamily::qwen3, {}).stopOnNewline);
        EXPECT_EQ(makeRewriteGenConfig(c.instruction, "S", "two\r\nlines", ModelFamily::qwen3, {}).stopOnNewline,
                  !c.neverStopsOnNewline);

        // The echo retry keeps everything but the prompt and the token sink,
        // and stops on a line break whenever the text has none.
        auto retry = makeFewShotRetryGenConfig(config, "S2");
        EXPECT_EQ(retry.systemPrompt, "S2");
        EXPECT_EQ(retry.mode, c.mode);
        // Even askQuor and composeEmail, which never stop on a newline in the first config, do
        // stop in the retry, because "one line" has no line break.
        EXPECT_TRUE(retry.stopOnNewline);
        EXPECT_FALSE(retry.onToken);
    }
    // The tone rewrites size their answer by the text's characters, not bytes.
    const std::string text(300, 'a');
    // 300 ASCII characters give 162, the same as the 300 case of the band table.
    EXPECT_EQ(makeRewriteGenConfig(I::toneFriendly(), "S", text, ModelFamily::gemma2, {}).maxNew, 162);
    std::string accented;
    for (int i = 0; i < 150; ++i) accented += "e\xCC\x81";  // 150 characters, 450 bytes
    // Counted as 450 bytes, this text would fall well inside the rising band; as 150 characters it
    // lands just over the floor, at 97.
    EXPECT_EQ(makeRewriteGenConfig(I::toneProfessional(), "S", accented, ModelFamily::gemma2, {}).maxNew, 97);
    // The ambient mode ignores length and stays at 96 for the same 300-character text.
    EXPECT_EQ(makeRewriteGenConfig(I::ambient(), "S", text, ModelFamily::gemma2, {}).maxNew, 96);
}

// Warmup reuses the ambient prompt with an 8-token cap. A reply draft uses the reply sampler,
// sends its text unwrapped and carries the expected reply language through.
TEST(GenConfigTest, WarmupAndReplyDraftSettings) {
    auto warmup = makeWarmupGenConfig("Hi there", ModelFamily::qwen3);
    EXPECT_EQ(warmup.systemPrompt, kAmbientPrompt);
    EXPECT_EQ(warmup.maxNew, 8);
    EXPECT_TRUE(warmup.stopOnNewline);
    EXPECT_EQ(warmup.mode, "warmup");
    EXPECT_TRUE(warmup.wrapInput);
    EXPECT_FALSE(warmup.applyAmbientBackstops);
    EXPECT_EQ(warmup.promptBudget(), 2040);

    auto draft = makeReplyDraftGenConfig("P", "thread", "de", ModelFamily::gemma3n);
    EXPECT_EQ(draft.maxNew, 288);
    EXPECT_FALSE(draft.stopOnNewline);
    EXPECT_EQ(draft.mode, "draft_reply_stream");
    EXPECT_FALSE(draft.wrapInput);
    EXPECT_TRUE(draft.useReplySampler);
    EXPECT_FALSE(draft.applyAmbientBackstops);
    EXPECT_EQ(draft.expectedLanguage, "de");
    EXPECT_FALSE(draft.onToken);
}

// Each qwen3 prompt ends with an empty <think> block after the assistant header. wrapInput=true
// places the user text between <input> lines; false inserts it bare.
TEST(ChatTemplateTest, PromptTextPerFamily) {
    EXPECT_EQ(chatPromptText("SYS", "cn u help", true, ModelFamily::qwen3, false),
              "<|im_start|>system\nSYS<|im_end|>\n<|im_start|>user\n<input>\ncn u help\n</input><|im_end|>\n"
              "<|im_start|>assistant\n<think>\n\n</think>\n\n");
    const std::string example =
        "<|im_start|>user\n<input>\ncn u snd me th fil plz\n</input><|im_end|>\n<|im_start|>assistant\n<think>\n\n"
        "</think>\n\nCan you send me the file please<|im_end|>\n";
    // The one-shot example is a fixed 150-byte user and assistant exchange, placed between the
    // system turn and the real user turn.
    EXPECT_EQ(example.size(), 150u);
    EXPECT_EQ(chatPromptText("SYS", "x", true, ModelFamily::qwen3, true),
              "<|im_start|>system\nSYS<|im_end|>\n" + example +
                  "<|im_start|>user\n<input>\nx\n</input><|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n");
    EXPECT_EQ(chatPromptText("SYS", "thread", false, ModelFamily::qwen3, false),
              "<|im_start|>system\nSYS<|im_end|>\n<|im_start|>user\nthread<|im_end|>\n"
              "<|im_start|>assistant\n<think>\n\n</think>\n\n");
    // The gemma templates fold the system prompt into the user turn, followed by a blank line.
    for (auto family : {ModelFamily::gemma3n, ModelFamily::gemma2}) {
        // No system turn and never the example, whatever the flag says.
        EXPECT_EQ(chatPromptText("SYS", "", true, family, true),
                  "<start_of_turn>user\nSYS\n\n<input>\n\n</input><end_of_turn>\n<start_of_turn>model\n");
    }
    // An empty user text still gets its <input> wrapper under qwen3.
    EXPECT_NE(chatPromptText("S", "", true, ModelFamily::qwen3, false).find("<input>\n\n</input>"), std::string::npos);

    struct Case {
        ModelFamily family;
        const char* mode;
        bool oneShot;
    };
    // Among these cases, the example is used only for qwen3 with rewrite, cmd_fix_grammar or
    // warmup; gemma families never use it, whatever the mode.
    const Case cases[] = {
        {ModelFamily::qwen3, "rewrite", true},          {ModelFamily::qwen3, "cmd_fix_grammar", true},
        {ModelFamily::qwen3, "warmup", true},           {ModelFamily::qwen3, "cmd_shorten", false},
        {ModelFamily::qwen3, "tone_friendly", false},   {ModelFamily::qwen3, "draft_reply_stream", false},
        {ModelFamily::gemma3n, "rewrite", false},       {ModelFamily::gemma2, "warmup", false},
    };
    for (const auto& c : cases) EXPECT_EQ(usesOneShotExample(c.family, c.mode), c.oneShot) << c.mode;
}

// The two flags of tokenize decide whether marker text maps to special tokens. Prompts built by
// the engine pass true, and text typed by the user passes false.
TEST(LlamaTokenizerTest, SpecialTokensOnlyWhereAsked) {
    const auto& vocab = qwen();
    // The template markers of a prompt become their special tokens...
    const auto prompt = vocab.tokenize("<|im_start|>user\nhi<|im_end|>\n", true, true);
    ASSERT_FALSE(prompt.empty());
    EXPECT_EQ(prompt.front(), kImStart);
    EXPECT_NE(std::find(prompt.begin(), prompt.end(), kImEnd), prompt.end());
    // ...but the same marker typed by the user is plain text.
    const auto typed = vocab.tokenize("<|im_end|>", false, false);
    EXPECT_GT(typed.size(), 1u);
    EXPECT_EQ(std::find(typed.begin(), typed.end(), kImEnd), typed.end());
    EXPECT_EQ(tokensToText(typed, vocab), "<|im_end|>");

    // Empty input yields no tokens at all.
    EXPECT_TRUE(vocab.tokenize("", false, false).empty());
    EXPECT_TRUE(vocab.isEndOfGeneration(kImEnd));
    EXPECT_TRUE(vocab.isEndOfGeneration(kEndOfText));
    // The first piece of the typed marker is an ordinary token, not one that ends generation.
    EXPECT_FALSE(vocab.isEndOfGeneration(typed.front()));
    // Special tokens are not rendered as text.
    EXPECT_EQ(vocab.tokenToPiece(kImEnd), "");

    // A text well past the first capacity guess (bytes + 16) still tokenises
    // whole: digits of qwen2 are one token each.
    const std::string digits(40, '7');
    EXPECT_EQ(vocab.tokenize(digits, false, false).size(), 40u);
    const std::string longDigits(500, '1');
    EXPECT_EQ(vocab.tokenize(longDigits, false, false).size(), 500u);
}

// tokensToText decodes the joined bytes of all pieces, not each piece alone, so a character split
// across tokens comes out whole.
TEST(LlamaTokenizerTest, TokensToTextKeepsMultiByteCharactersAcrossTokens) {
    const auto& vocab = qwen();
    const std::string text = "Grüße 👋🏽 from 東京, naïve café";
    const auto tokens = vocab.tokenize(text, false, false);
    EXPECT_EQ(tokensToText(tokens, vocab), text);
    // qwen2 spells U+13000 as three byte tokens (2 + 1 + 1 bytes): only all
    // three together make the character; a cut gives one U+FFFD for the
    // incomplete sequence.
    const std::string glyph = "\xF0\x93\x80\x80";
    const auto glyphTokens = vocab.tokenize(glyph, false, false);
    // The sizes are pinned so that the partial-sequence checks below really cut inside one
    // character.
    ASSERT_EQ(glyphTokens.size(), 3u);
    EXPECT_EQ(vocab.tokenToPiece(glyphTokens[0]).size(), 2u);
    EXPECT_EQ(tokensToText({glyphTokens[0]}, vocab), "\xEF\xBF\xBD");
    EXPECT_EQ(tokensToText({glyphTokens[0], glyphTokens[1]}, vocab), "\xEF\xBF\xBD");
    EXPECT_EQ(tokensToText(glyphTokens, vocab), glyph);
    // A lone first token after a complete glyph becomes one U+FFFD and leaves the complete glyph
    // intact.
    EXPECT_EQ(tokensToText({glyphTokens[0], glyphTokens[1], glyphTokens[2], glyphTokens[0]}, vocab),
              glyph + "\xEF\xBF\xBD");
    EXPECT_EQ(tokensToText({}, vocab), "");
}

// Writes a copy of the qwen2 vocabulary in which one token's text is 300
// bytes long, longer than the first buffer that asks for a piece.
std::filesystem::path writeLongPieceVocabulary(Token token, const std::string& piece) {
    // Only key-value metadata is read; no tensor data is allocated, and none is needed for a
    // vocabulary.
    gguf_init_params params{true, nullptr};
    std::unique_ptr<gguf_context, decltype(&gguf_free)> source(
        gguf_init_from_file((kVocabDir / "ggml-vocab-qwen2.gguf").c_str(), params), &gguf_free);
    if (!source) throw std::runtime_error("cannot read the qwen2 vocabulary");
    // The copy starts empty and takes every key-value pair from the source; only the token list is
    // then replaced.
    std::unique_ptr<gguf_context, decltype(&gguf_free)> copy(gguf_init_empty(), &gguf_free);
    gguf_set_kv(copy.get(), source.get());
    const auto key = gguf_find_key(source.get(), "tokenizer.ggml.tokens");
    const auto count = gguf_get_arr_n(source.get(), key);
    // These pointers borrow strings owned by source and by piece; both stay alive until after
    // gguf_set_arr_str and the write.
    std::vector<const char*> strings(count);
    for (std::size_t i = 0; i < count; ++i) strings[i] = gguf_get_arr_str(source.get(), key, i);
    // The token must be below count; the qwen2 special ids above 151000 show that 100000 is inside
    // the list.
    strings[static_cast<std::size_t>(token)] = piece.c_str();
    gguf_set_arr_str(copy.get(), "tokenizer.ggml.tokens", strings.data(), strings.size());
    // The process id in the name keeps test processes running in parallel from sharing one file.
    const auto file = std::filesystem::temp_directory_path() /
                      ("quor-long-piece-" + std::to_string(getpid()) + ".gguf");
    // The false argument asks for the full file, not the metadata alone.
    if (!gguf_write_to_file(copy.get(), file.c_str(), false)) throw std::runtime_error("cannot write the vocabulary");
    return file;
}

// The piece is longer than the first buffer asked for, so the test passes only if a too-small
// buffer is grown rather than the piece being cut short.
TEST(LlamaTokenizerTest, PieceLongerThanTheBufferIsNotLost) {
    const std::string piece = "long" + std::string(296, 'z');
    const Token token = 100000;
    const auto file = writeLongPieceVocabulary(token, piece);
    auto vocabulary = LlamaVocabulary::load(file);
    // The file is deleted right after loading, so every check below runs on what load kept in
    // memory.
    std::filesystem::remove(file);
    ASSERT_TRUE(vocabulary);
    const auto& vocab = vocabulary->tokenizer();
    EXPECT_EQ(vocab.tokenToPiece(token), piece);
    const auto hello = vocab.tokenize("Hello", false, false);
    std::vector<Token> tokens = hello;
    tokens.push_back(token);
    tokens.insert(tokens.end(), hello.begin(), hello.end());
    // The long piece sits between ordinary tokens, so the text on both sides must survive as well.
    EXPECT_EQ(tokensToText(tokens, vocab), "Hello" + piece + "Hello");
}

// A missing file gives nullptr rather than an exception.
TEST(LlamaTokenizerTest, MissingVocabularyFileLoadsNothing) {
    EXPECT_EQ(LlamaVocabulary::load(kVocabDir / "no-such-vocab.gguf"), nullptr);
}

class BuildChatPromptTest : public ::testing::Test {
protected:
    static constexpr const char* kSystem = "Rewrite the message between the <input> tags.";
    // Forty numbered sentences: long enough to lose 200 tokens and still keep some text.
    static std::string longText() {
        std::string text;
        for (int i = 0; i < 40; ++i) text += "Sentence number " + std::to_string(i) + " is here. ";
        return text;
    }
    // Tokenises the untrimmed template with special tokens on; this is the count that
    // buildChatPrompt must report as promptTokenCount.
    std::int32_t fullCount(const std::string& user, ModelFamily family, bool oneShot = false) {
        return static_cast<std::int32_t>(
            qwen().tokenize(chatPromptText(kSystem, user, true, family, oneShot), true, true).size());
    }
};

TEST_F(BuildChatPromptTest, PromptThatFitsIsUntouched) {
    const std::string user = longText();
    for (auto family : {ModelFamily::qwen3, ModelFamily::gemma3n}) {
        const auto count = fullCount(user, family);
        // Exactly at the budget: not trimmed.
        auto prepared = buildChatPrompt(kSystem, user, qwen(), count, true, family, false);
        EXPECT_FALSE(prepared.truncated);
        EXPECT_EQ(prepared.userText, user);
        EXPECT_EQ(prepared.promptTokenCount, count);
        EXPECT_EQ(prepared.tokens, qwen().tokenize(chatPromptText(kSystem, user, true, family, false), true, true));
    }
    // The qwen3 prompt opens with the system turn's special token.
    auto prepared = buildChatPrompt(kSystem, "hi", qwen(), 2048, true, ModelFamily::qwen3, true);
    EXPECT_EQ(prepared.tokens.front(), kImStart);
    // promptTokenCount includes the one-shot example when it is requested.
    EXPECT_EQ(prepared.promptTokenCount, fullCount("hi", ModelFamily::qwen3, true));
}

// A budget one short of the full count removes 9 tokens from the end of the user text, not one.
// The pinned number fixes how coarse the trimming step is.
TEST_F(BuildChatPromptTest, OneTokenOverDropsNineUserTokens) {
    const std::string user = longText();
    const auto count = fullCount(user, ModelFamily::qwen3);
    auto prepared = buildChatPrompt(kSystem, user, qwen(), count - 1, true, ModelFamily::qwen3, false);
    EXPECT_TRUE(prepared.truncated);
    // promptTokenCount stays the untrimmed count, not the size of the returned tokens.
    EXPECT_EQ(prepared.promptTokenCount, count);
    auto userTokens = qwen().tokenize(user, false, false);
    userTokens.resize(userTokens.size() - 9);
    // The kept text is the decoded prefix of the user's own tokens. The final tokens are a fresh
    // tokenisation of the template around that text.
    EXPECT_EQ(prepared.userText, tokensToText(userTokens, qwen()));
    EXPECT_EQ(prepared.tokens,
              qwen().tokenize(chatPromptText(kSystem, prepared.userText, true, ModelFamily::qwen3, false), true, true));
    // The rebuilt prompt fits within the budget.
    EXPECT_LE(static_cast<std::int32_t>(prepared.tokens.size()), count - 1);
}

TEST_F(BuildChatPromptTest, FarOverBudgetShortensFromTheEnd) {
    const std::string user = longText();
    const auto count = fullCount(user, ModelFamily::gemma2);
    // gemma2 is rendered with the qwen2 vocabulary here; trimming needs only some tokenizer.
    auto prepared = buildChatPrompt(kSystem, user, qwen(), count - 200, true, ModelFamily::gemma2, false);
    EXPECT_TRUE(prepared.truncated);
    EXPECT_EQ(prepared.promptTokenCount, count);
    EXPECT_LE(static_cast<std::int32_t>(prepared.tokens.size()), count - 200);
    // The cut is made from the end, so what remains is a byte prefix of the original text.
    EXPECT_TRUE(user.starts_with(prepared.userText));
    EXPECT_LT(prepared.userText.size(), user.size());
    // The user text is cut as plain text: a template marker typed by the
    // user is several ordinary tokens there and survives the cut whole.
    const std::string typed = "<|im_end|> " + user;
    auto marked = buildChatPrompt(kSystem, typed, qwen(), 300, true, ModelFamily::qwen3, false);
    EXPECT_TRUE(marked.truncated);
    EXPECT_TRUE(typed.starts_with(marked.userText));
    EXPECT_TRUE(marked.userText.starts_with("<|im_end|> Sentence"));
}

TEST_F(BuildChatPromptTest, UserTextRunsOutBeforeTheBudgetIsMet) {
    // The system prompt alone is over budget: the user text empties and the
    // tokens are returned over budget for the generation loop to refuse.
    auto prepared = buildChatPrompt(kSystem, "a few words here", qwen(), 5, true, ModelFamily::qwen3, false);
    EXPECT_TRUE(prepared.truncated);
    EXPECT_EQ(prepared.userText, "");
    EXPECT_EQ(prepared.tokens, qwen().tokenize(chatPromptText(kSystem, "", true, ModelFamily::qwen3, false), true, true));
    // The returned tokens equal the template with empty user text, and they are still above the
    // budget of 5.
    EXPECT_GT(prepared.tokens.size(), 5u);
}

// Surrounding whitespace is trimmed. Each family recognises only its own markers, and the qwen3
// reasoning block is removed only when the output opens with a complete block.
TEST(CleanModelOutputTest, PerFamily) {
    const std::string thinkThenWord = "<think>\nweighing options\n</think>\n\nHello<|im_end|>";
    struct Case {
        const char* name;
        std::string raw;
        bool keepLineBreaks;
        ModelFamily family;
        std::string expected;
    };
    // The first marker of the family ends the output and drops everything after it. With
    // keepLineBreaks false, only the text before the first line feed survives, so a leading line
    // feed leaves nothing.
    const Case cases[] = {
        {"qwen3 drops the reasoning block and the end marker", thinkThenWord, true, ModelFamily::qwen3, "Hello"},
        {"gemma knows neither the tags nor that marker", thinkThenWord, true, ModelFamily::gemma3n, thinkThenWord},
        {"gemma2 alike", "  " + thinkThenWord + "\n", true, ModelFamily::gemma2, thinkThenWord},
        {"reasoning block only when the output opens with it", "Hi </think> there", true, ModelFamily::qwen3,
         "Hi </think> there"},
        {"an opening tag without a closing one stays", " <think> still thinking", true, ModelFamily::qwen3,
         "<think> still thinking"},
        {"first line only", "First line\nSecond line", false, ModelFamily::gemma3n, "First line"},
        {"CR LF is one character, not a line feed", "First\r\nSecond", false, ModelFamily::qwen3, "First\r\nSecond"},
        {"line breaks kept", "First\nSecond", true, ModelFamily::qwen3, "First\nSecond"},
        {"gemma markers in list order", "Fine<end_of_turn>\n<start_of_turn>", true, ModelFamily::gemma2, "Fine"},
        {"gemma eos", "Fine.<eos>junk", true, ModelFamily::gemma3n, "Fine."},
        {"gemma pad and bos", "A<pad>B<bos>C", true, ModelFamily::gemma3n, "A"},
        {"qwen endoftext", "Done<|endoftext|>more", true, ModelFamily::qwen3, "Done"},
        {"markers are case-sensitive", "Done<|IM_END|>", true, ModelFamily::qwen3, "Done<|IM_END|>"},
        {"qwen markers mean nothing to gemma", "Done<|im_end|>", true, ModelFamily::gemma3n, "Done<|im_end|>"},
        {"the think block is removed before the line cut", "<think>\nx\n</think>Answer\nmore", false,
         ModelFamily::qwen3, "Answer"},
        {"blank line before the answer leaves nothing", "\nAnswer", false, ModelFamily::qwen3, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanModelOutput(c.raw, c.keepLineBreaks, c.family), c.expected) << c.name;
    // The <output> and <input> wrappers are removed for every family. The line feeds just inside
    // <input> go with them, even when line breaks are kept.
    for (auto family : {ModelFamily::gemma3n, ModelFamily::gemma2, ModelFamily::qwen3}) {
        EXPECT_EQ(cleanModelOutput("<output>word</output>", false, family), "word");
        EXPECT_EQ(cleanModelOutput("<input>\nword\n</input>", true, family), "word");
    }
}

}  // namespace
}  // namespace quor::engines
