/*
 * Checks the shared value types of the rewrite engines. These cover local errors with their user
 * texts and log names, instructions and scopes compared by case and payload, cancellation flags
 * shared between threads, draft results, tone strings, stream events, and the JSON records sent to
 * the worker. Each test builds values through the types' factory functions and compares accessors,
 * equality or encoded output.
 */
#include "engines/rewrite_stream.hpp"
#include "engines/rewrite_types.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <unordered_set>

namespace quor::engines {
namespace {

using StreamEvent = RewriteClientTypes::StreamEvent;
using RewriteError = RewriteClientTypes::RewriteError;

// errorDescription and what() give the same user text. plainDescription names the case as log
// lines print it, quoting string payloads and showing decode return codes as signed numbers.
TEST(LocalRewriteErrorTest, UserTextAndLogNameOfEveryCase) {
    struct Case {
        LocalRewriteError error;
        const char* text;
        const char* plain;  // the case as log lines name it
    };
    const Case cases[] = {
        {LocalRewriteError::modelMissing("/m/a.gguf"), "GGUF not found at /m/a.gguf", "modelMissing(\"/m/a.gguf\")"},
        {LocalRewriteError::loadFailed("tokenize returned empty token list"),
         "Local model load failed: tokenize returned empty token list",
         "loadFailed(\"tokenize returned empty token list\")"},
        {LocalRewriteError::decodeFailed(-1), "llama_decode rc=-1", "decodeFailed(-1)"},
        {LocalRewriteError::decodeFailed(5), "llama_decode rc=5", "decodeFailed(5)"},
        {LocalRewriteError::modelNotReady(), "Local model not loaded yet", "modelNotReady"},
        {LocalRewriteError::emptyOutput(), "Local model returned empty output", "emptyOutput"},
        {LocalRewriteError::languageMismatch(), "Reply draft language did not match the thread", "languageMismatch"},
        {LocalRewriteError::cancelled(), "Local rewrite cancelled (superseded)", "cancelled"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.text);
        EXPECT_STREQ(c.error.what(), c.text);
        EXPECT_EQ(c.error.plainDescription(), c.plain);
    }
    // Thrown and caught as a standard exception, the text travels along.
    try {
        // The user text survives the throw, so callers catching std::exception still see it.
        throw LocalRewriteError::decodeFailed(-1);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "llama_decode rc=-1");
    }
}

TEST(RewriteInstructionTest, EqualityComparesCaseAndPayload) {
    using I = RewriteInstruction;
    EXPECT_EQ(I::ambient(), I::ambient());
    EXPECT_NE(I::ambient(), I::fixGrammar());
    EXPECT_NE(I::toneProfessional(), I::toneFriendly());
    EXPECT_EQ(I::translate("French", "fr"), I::translate("French", "fr"));
    // Translate compares both the language name and its code.
    EXPECT_NE(I::translate("French", "fr"), I::translate("French", "fr-CA"));
    EXPECT_NE(I::askQuor("a"), I::askQuor("b"));
    EXPECT_NE(I::askQuor("x"), I::composeEmail("x"));
    // An absent recipient equals only an absent one; an empty one is present.
    EXPECT_EQ(I::composeEmail("hi", std::nullopt), I::composeEmail("hi", std::nullopt));
    EXPECT_NE(I::composeEmail("hi", std::nullopt), I::composeEmail("hi", std::string()));
    EXPECT_EQ(I::composeEmail("hi", "Ann"), I::composeEmail("hi", "Ann"));
    EXPECT_NE(I::composeEmail("hi", "Ann"), I::composeEmail("hi", "Bob"));
    // Texts compare as the platform's strings do: canonically.
    EXPECT_EQ(I::askQuor("caf\xC3\xA9"), I::askQuor("cafe\xCC\x81"));
    // Although equal texts compare canonically, the stored recipient keeps exactly the bytes it
    // was given.
    EXPECT_EQ(I::composeEmail("x", "Jos\xC3\xA9").asComposeEmail()->recipient, "Jos\xC3\xA9");
    // Accessors for a case other than the value's own return nullptr.
    EXPECT_EQ(I::ambient().asTranslate(), nullptr);
}

TEST(RewriteCancellationTokenTest, FlagIsSharedAcrossThreads) {
    // The token keeps the generation id it was made with. The flag set on the other thread is read
    // only after join, which orders the write before the read.
    auto token = std::make_shared<RewriteCancellationToken>(42);
    EXPECT_FALSE(token->cancelled.get());
    EXPECT_EQ(token->genID, 42u);
    std::thread([token] { token->cancelled.set(true); }).join();
    EXPECT_TRUE(token->cancelled.get());

    // Cancelling through the base handle sets the streaming handle's own flag, which the cast
    // reads back.
    std::shared_ptr<ReplyDraftHandle> handle = std::make_shared<StreamingDraftHandle>();
    auto* streaming = static_cast<StreamingDraftHandle*>(handle.get());
    EXPECT_FALSE(streaming->cancelled.get());
    handle->cancel();
    EXPECT_TRUE(streaming->cancelled.get());
}

// A completed result carries text and no error; a failed one carries its LocalRewriteError.
TEST(ReplyDraftResultTest, CarriesTextOrError) {
    auto done = ReplyDraftResult::completed("Hi there");
    EXPECT_EQ(done.kind(), ReplyDraftResult::Kind::completed);
    EXPECT_EQ(done.text(), "Hi there");
    EXPECT_FALSE(done.error());
    auto failed = ReplyDraftResult::failed(LocalRewriteError::languageMismatch());
    EXPECT_EQ(failed.kind(), ReplyDraftResult::Kind::failed);
    ASSERT_TRUE(failed.error());
    EXPECT_EQ(failed.error()->errorDescription(), "Reply draft language did not match the thread");
}

TEST(ToneChoiceTest, StringFormsAreExact) {
    EXPECT_STREQ(toneString(ToneChoice::light), "light");
    EXPECT_STREQ(toneString(ToneChoice::professional), "professional");
    EXPECT_STREQ(toneString(ToneChoice::friendly), "friendly");
    EXPECT_EQ(toneFromString("light"), ToneChoice::light);
    EXPECT_EQ(toneFromString("friendly"), ToneChoice::friendly);
    // toneFromString accepts only the exact lowercase words. There is no case folding or trimming,
    // and empty or unknown text gives nullopt.
    for (const char* text : {"Light", "LIGHT", " light", "light ", "", "neutral"}) {
        EXPECT_EQ(toneFromString(text), std::nullopt) << '"' << text << '"';
    }
    EXPECT_EQ(toneFromString(std::nullopt), std::nullopt);
    // ToneChoice is hashable, and duplicate values collapse in the set.
    std::unordered_set<ToneChoice> set{ToneChoice::light, ToneChoice::light, ToneChoice::friendly};
    EXPECT_EQ(set.size(), 2u);
}

TEST(RewriteScopeTest, PayloadsAndLogWords) {
    auto full = RewriteScope::full("all of it");
    EXPECT_EQ(full.kind(), RewriteScope::Kind::full);
    EXPECT_EQ(full.text(), "all of it");
    EXPECT_STREQ(full.logWord(), "full");
    // A clause scope splits into prefix and active text, and its text() is empty, so a full and a
    // clause scope over the same words differ.
    auto clause = RewriteScope::clause("Before, ", "the last bit");
    EXPECT_EQ(clause.prefix(), "Before, ");
    EXPECT_EQ(clause.active(), "the last bit");
    EXPECT_EQ(clause.text(), "");
    EXPECT_STREQ(clause.logWord(), "clause");
    EXPECT_NE(RewriteScope::full("a"), RewriteScope::clause("", "a"));
}

TEST(RewriteErrorTest, UserTexts) {
    // The status prints as given, even 0.
    EXPECT_EQ(RewriteError::http(0).errorDescription(), "HTTP 0");
    EXPECT_EQ(RewriteError::http(503).errorDescription(), "HTTP 503");
    EXPECT_EQ(RewriteError::network(URLError(platform::foundation::URLErrorCode::cannotConnectToHost, "Could not connect to the server."))
                  .errorDescription(),
              "Network: Could not connect to the server.");
    EXPECT_EQ(RewriteError::missingConfiguration().errorDescription(), "Worker URL or secret not set");
    EXPECT_EQ(RewriteError::timedOut().errorDescription(), "Request timed out");
    EXPECT_EQ(RewriteError::decoding().errorDescription(), "Could not decode response");
    EXPECT_STREQ(RewriteError::cancelled().what(), "Cancelled");
}

TEST(StreamEventTest, CasesKeepTheirPayloads) {
    // An empty token text is kept. Token and replace events with equal payloads still differ by
    // kind.
    auto token = StreamEvent::token(ToneChoice::friendly, "");
    EXPECT_EQ(token.kind(), StreamEvent::Kind::token);
    EXPECT_EQ(token.tone(), ToneChoice::friendly);
    EXPECT_EQ(token.text(), "");
    // Error events may carry no tone.
    auto error = StreamEvent::error(std::nullopt, "Upstream error");
    EXPECT_EQ(error.tone(), std::nullopt);
    EXPECT_EQ(error.message(), "Upstream error");
    auto meta = StreamEvent::metadata(RewriteClientTypes::Metadata::registerValue("casual"));
    ASSERT_TRUE(meta.metadata());
    EXPECT_EQ(meta.metadata()->value(), "casual");
    EXPECT_NE(StreamEvent::token(ToneChoice::light, "a"), StreamEvent::replace(ToneChoice::light, "a"));
}

TEST(WorkerRecordsTest, EncodeBothKeysAlways) {
    // Both keys are written even for empty strings, and quotes inside text are escaped.
    EXPECT_EQ(nlohmann::json(VoiceExample{"", ""}).dump(), R"({"input":"","output":""})");
    EXPECT_EQ(nlohmann::json(VoiceExample{"cn u", "Can you"}).dump(), R"({"input":"cn u","output":"Can you"})");
    EXPECT_EQ(nlohmann::json(ReplyThreadMessage{"incoming", "Hi \"you\""}).dump(),
              R"({"direction":"incoming","text":"Hi \"you\""})");
}

}  // namespace
}  // namespace quor::engines
