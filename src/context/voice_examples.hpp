#pragma once
// Voice examples: when the recipient of a rewrite is known with high
// confidence, a few messages the user really sent to that person go into the
// prompt, so that the rewrite sounds like the user. The hot-key route calls
// this once per rewrite and the ambient flow once per proposal, each with
// its own trace word.
//
// Main thread; blocks for one query on the event log's queue. Never fails:
// every failure means no examples.

#include "context/recipient_probe.hpp"
#include "platform/workspace/workspace.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace quor::context {

// The switch (absent, or not a Boolean, counts as on) and the trace switch
// of the two "fewshot_inject" lines.
inline constexpr const char* kFewShotInjectionEnabledKey = "fewShotInjectionEnabled";
inline constexpr const char* kFewShotInjectionTraceKey = "fewShotInjectionTrace";
// The stored messages one call asks for: harvested ones only.
inline constexpr int kVoiceExampleQueryLimit = 24;

bool isFewShotInjectionEnabled();

// The prompt block of the user's recent messages to the recipient, or none:
// when the switch is off, the confidence is not high, there is no recipient,
// no key can be made of it with the application's name, or fewer than three
// usable messages are stored. With tracing on, a call that reached the store
// logs "fewshot_inject fired=true ..." or "fewshot_inject fired=false
// reason=cold_start ...".
std::optional<std::string> injectVoiceFewShot(const std::optional<std::string>& recipient,
                                              RecipientConfidence confidence,
                                              const platform::workspace::RunningApplicationRef& frontmost,
                                              std::string_view trace);

}  // namespace quor::context
