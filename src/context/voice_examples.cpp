/*
 * Builds the prompt block of the user's own past messages to one recipient, for the rewrite
 * prompts. It checks the switch and the recipient's confidence, then turns the window-title
 * recipient and the frontmost application's name into a recipient key. It queries the event log
 * store for that key's recent harvested sent turns on the key's channel, and hands their texts to
 * engines::voiceSamplesBlock, which decides whether they make a block. The trace switch affects
 * only logging, never the result.
 */
#include "context/voice_examples.hpp"

#include "context/event_log_store.hpp"
#include "context/recipient_key.hpp"
#include "core/logger.hpp"
#include "engines/voice_samples.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/text.hpp"
#include "platform/foundation/user_defaults.hpp"

#include <algorithm>
#include <chrono>

namespace quor::context {
namespace fnd = platform::foundation;

namespace {
// The block's size in tokens, roughly, for the trace line.
constexpr std::size_t kCharactersPerToken = 4;
// The voice block uses this many messages at most.
constexpr std::size_t kVoiceExamplesShown = 3;
}  // namespace

bool isFewShotInjectionEnabled() {
    const auto stored = fnd::UserDefaults::standard().objectForKey(kFewShotInjectionEnabledKey);
    // A missing value, or one stored as anything but a Boolean such as a string, counts as on, so
    // only a stored false turns injection off.
    if (!stored || !stored->is_boolean()) return true;
    return stored->get<bool>();
}

std::optional<std::string> injectVoiceFewShot(const std::optional<std::string>& recipient,
                                              RecipientConfidence confidence,
                                              const platform::workspace::RunningApplicationRef& frontmost,
                                              std::string_view trace) {
    // Each guard returns before any store work, so a call with the switch off costs one defaults
    // read.
    if (!isFewShotInjectionEnabled() || confidence != RecipientConfidence::high || !recipient) return std::nullopt;
    // With no frontmost application the key is built from the title alone, with no application
    // name.
    const std::optional<std::string> appName = frontmost ? frontmost->localizedName() : std::nullopt;
    const auto key = recipientFromWindowTitle(*recipient, appName ? std::optional<std::string_view>(*appName)
                                                                  : std::nullopt);
    if (!key) return std::nullopt;

    // The clock starts before the query and before the block is built, so latency_query covers
    // both.
    const auto start = fnd::clock().uptime();
    const std::string channel = channelRawValue(key->channel);
    // At most kVoiceExampleQueryLimit (24) turns are asked for, and only those from the harvest
    // source.
    const auto turns = EventLogStore::shared().recentSentTurns(key->key, channel, kVoiceExampleQueryLimit,
                                                               std::string(kSentTurnSourceHarvest));
    std::vector<std::string> texts;
    texts.reserve(turns.size());
    for (const auto& turn : turns) texts.push_back(turn.text);
    // The block builder chooses which texts to use; a missing block is what the trace below calls
    // a cold start.
    auto block = engines::voiceSamplesBlock(texts);

    const bool tracing = fnd::UserDefaults::standard().boolForKey(kFewShotInjectionTraceKey);
    const std::string n = std::to_string(turns.size());
    if (!block) {
        if (tracing) {
            core::appLog("INFO", "fewshot_inject fired=false reason=cold_start recipient=" + key->key + " k=" + n +
                                     " trace=" + std::string(trace));
        }
        return std::nullopt;
    }
    if (tracing) {
        const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(fnd::clock().uptime() - start);
        // k is capped at the shown count, so 24 fetched turns log k=3. The token figure is
        // characters divided by 4 (integer division), so a 410-character block logs tokens≈102.
        core::appLog("INFO", "fewshot_inject fired=true recipient=" + key->key + " channel=" + channel +
                                 " k=" + std::to_string(std::min(turns.size(), kVoiceExamplesShown)) +
                                 " tokens\u2248" + std::to_string(fnd::text::characterCount(*block) / kCharactersPerToken) +
                                 " latency_query=" + std::to_string(elapsedMs.count()) + "ms trace=" + std::string(trace));
    }
    return block;
}

}  // namespace quor::context
