// Voice examples: the user's recent messages to a high-confidence recipient
// become the prompt's voice block, with the two trace lines, and nothing
// happens for any other recipient.

#include "context/event_log_store.hpp"
#include "context/voice_examples.hpp"
#include "engines/voice_samples.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "support/sim_desktop.hpp"

#include <gtest/gtest.h>

namespace quor::context {
namespace {

namespace fnd = platform::foundation;

// The shared store is reset on both sides of each test so rows never carry over between tests.
class VoiceExamplesTest : public testing::DesktopTest {
protected:
    VoiceExamplesTest() { EventLogStore::resetSharedForTesting(); }
    ~VoiceExamplesTest() override { EventLogStore::resetSharedForTesting(); }

    // This running application gives the channel imessage, so lookups use the key imessage:Ann
    // Lee, as the trace lines show.
    platform::workspace::RunningApplicationRef messages =
        addApp({{"name", "Messages"}, {"bundleId", "com.apple.MobileSMS"}, {"pid", 901}})->running();

    // Stores `count` harvested messages to Ann in Messages, one second apart,
    // the last one newest; returns their texts, newest first.
    std::vector<std::string> storeMessagesToAnn(int count) {
        std::vector<std::string> newestFirst;
        for (int i = 0; i < count; ++i) {
            const std::string text = "message number " + std::to_string(i) + " to Ann";
            // Timestamps rise one second per message, and inserting each text at the front returns
            // them newest first.
            EventLogStore::shared().insertHarvestedTurns("imessage:Ann Lee", "Ann Lee", "imessage", "com.apple.MobileSMS",
                                                        {text}, fnd::dateFromSeconds(1'700'000'000 + i));
            newestFirst.insert(newestFirst.begin(), text);
        }
        return newestFirst;
    }
    // Only unified log messages containing fewshot_inject are counted, so other logging does not
    // disturb the expected lines.
    std::vector<std::string> traceLines() { return env.logs().unifiedMessagesContaining("fewshot_inject"); }
    // The switch is read on each call, so turning it off between two calls stops the second call's
    // line.
    void setTracing(bool on) { fnd::UserDefaults::standard().setBool(kFewShotInjectionTraceKey, on); }
};

TEST_F(VoiceExamplesTest, FiveStoredMessagesGiveABlockOfTheThreeNewest) {
    const auto texts = storeMessagesToAnn(5);
    // A message of another source does not count.
    RewriteEvent event;
    event.timestamp = fnd::dateFromSeconds(1'800'000'000);
    event.inputText = "a backfilled message to Ann";
    event.sourceApp = "Messages";
    event.recipient = "Ann Lee";
    // This rewrite event is newer than every harvested message, yet it must not appear in the
    // block.
    EventLogStore::shared().insertRewriteEvent(event);
    // The backfill runs and the store is drained before the lookup, so whatever they add is
    // present and still excluded.
    EventLogStore::shared().runSentTurnsBackfillOnce();
    EventLogStore::shared().drain();

    setTracing(true);
    const auto block = injectVoiceFewShot("Ann Lee", RecipientConfidence::high, messages, "hotkey");
    ASSERT_TRUE(block.has_value());
    // Of five messages, the block holds the three newest, newest first. The trace's token figure
    // is the block's character count divided by 4, rounded down, so 203 characters report 50.
    EXPECT_EQ(engines::parseVoiceSamples(*block), (std::vector<std::string>{texts[0], texts[1], texts[2]}));
    EXPECT_EQ(traceLines(), std::vector<std::string>{
                                "fewshot_inject fired=true recipient=imessage:Ann Lee channel=imessage k=3 tokens\u2248" +
                                std::to_string(fnd::text::characterCount(*block) / 4) +
                                " latency_query=0ms trace=hotkey"});
}

TEST_F(VoiceExamplesTest, OneHarvestSharesItsTimeAndItsLastMessagesAreTheNewest) {
    // A harvest stores the conversation's sent messages in screen order,
    // oldest first, all with the moment of the harvest.
    std::vector<std::string> onScreen;
    for (int i = 0; i < 5; ++i) onScreen.push_back("message number " + std::to_string(i) + " to Ann");
    // With one shared timestamp, insertion order decides: the last message on screen counts as
    // newest.
    EventLogStore::shared().insertHarvestedTurns("imessage:Ann Lee", "Ann Lee", "imessage", "com.apple.MobileSMS",
                                                onScreen, fnd::dateFromSeconds(1'700'000'000));
    const auto block = injectVoiceFewShot("Ann Lee", RecipientConfidence::high, messages, "hotkey");
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(engines::parseVoiceSamples(*block), (std::vector<std::string>{onScreen[4], onScreen[3], onScreen[2]}));
}

TEST_F(VoiceExamplesTest, TwoStoredMessagesAreAColdStart) {
    storeMessagesToAnn(2);
    setTracing(true);
    // Two stored messages are too few, giving a cold start that is still traced with k=2.
    EXPECT_EQ(injectVoiceFewShot("Ann Lee", RecipientConfidence::high, messages, "ambient"), std::nullopt);
    EXPECT_EQ(traceLines(), std::vector<std::string>{
                                "fewshot_inject fired=false reason=cold_start recipient=imessage:Ann Lee k=2 trace=ambient"});
    setTracing(false);
    EXPECT_EQ(injectVoiceFewShot("Ann Lee", RecipientConfidence::high, messages, "ambient"), std::nullopt);
    EXPECT_EQ(traceLines().size(), 1u) << "no line without tracing";
}

TEST_F(VoiceExamplesTest, OnlyAHighConfidenceKnownRecipientWithTheSwitchOnGetsExamples) {
    // Five messages are enough for a block, so every false case comes from the switch, the
    // confidence or the recipient.
    storeMessagesToAnn(5);
    setTracing(true);
    struct Case {
        const char* name;
        std::optional<nlohmann::json> enabled;  // the stored switch; none: absent
        std::optional<std::string> recipient;
        RecipientConfidence confidence;
        bool block;
    };
    // Only a stored false turns the switch off: absent, the text no and the number 0 leave it on.
    // Low or no confidence, no recipient, an application name, or a name of only spaces and a
    // direction mark give no block and no trace line.
    const Case cases[] = {
        {"absent switch", std::nullopt, "Ann Lee", RecipientConfidence::high, true},
        {"switch stored as the text no", "no", "Ann Lee", RecipientConfidence::high, true},
        {"switch stored as a number", 0, "Ann Lee", RecipientConfidence::high, true},
        {"switch off", false, "Ann Lee", RecipientConfidence::high, false},
        {"low confidence", true, "Ann Lee", RecipientConfidence::low, false},
        {"no confidence", true, "Ann Lee", RecipientConfidence::none, false},
        {"no recipient", true, std::nullopt, RecipientConfidence::high, false},
        {"an application name", true, "WhatsApp", RecipientConfidence::high, false},
        {"a blank name", true, " \u200e ", RecipientConfidence::high, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& defaults = fnd::UserDefaults::standard();
        // Each case sets or removes the switch, since the stored value would otherwise carry into
        // the next case.
        if (c.enabled) {
            defaults.set(kFewShotInjectionEnabledKey, *c.enabled);
        } else {
            defaults.removeObjectForKey(kFewShotInjectionEnabledKey);
        }
        // Counting lines before each call keeps that call's trace apart from earlier cases.
        const std::size_t before = traceLines().size();
        EXPECT_EQ(injectVoiceFewShot(c.recipient, c.confidence, messages, "hotkey").has_value(), c.block);
        // Only a call that reached the store traces.
        EXPECT_EQ(traceLines().size(), before + (c.block ? 1u : 0u));
    }
}

TEST_F(VoiceExamplesTest, TheKeyComesFromTheFrontmostApplicationsName) {
    EventLogStore::shared().insertHarvestedTurns("unknown:Ann Lee", "Ann Lee", "unknown", std::nullopt,
                                                {"first long message to Ann", "second long message to Ann",
                                                 "third long message to Ann"},
                                                fnd::now());
    // Without an application the name alone gives the channel "unknown".
    EXPECT_TRUE(injectVoiceFewShot("Ann Lee", RecipientConfidence::high, nullptr, "hotkey").has_value());
    // With Messages passed in, the key becomes imessage:Ann Lee, which has no rows, so no block.
    EXPECT_FALSE(injectVoiceFewShot("Ann Lee", RecipientConfidence::high, messages, "hotkey").has_value());
}

}  // namespace
}  // namespace quor::context
