#pragma once
// quor-sim's steps for finding the recipient:
//   {"probeRecipient": true}   runs the recipient probe on the frontmost
//                              application; its result line shows in the timeline
//   {"storeSentTurn": {"recipient": "teams:Ann", "display": "Ann",
//                      "channel": "teams", "text": "..."}}
//                              a message the harvester would have stored
// Header-only: included by the host's main.cpp alone.

#include "context/event_log_store.hpp"
#include "context/recipient_probe.hpp"
#include "platform/foundation/date.hpp"
#include "platform/sim/scenario.hpp"

#include <string>

namespace quor::sim_host {

inline void addRecipientSteps(platform::sim::ScenarioRunner& runner) {
    using nlohmann::json;
    runner.addStep("probeRecipient", [](platform::sim::ScenarioRunner&, const json&) {
        context::RecipientProbe::detectRecipient();
        return std::string("probeRecipient");
    });
    runner.addStep("storeSentTurn", [](platform::sim::ScenarioRunner&, const json& step) {
        const json& turn = step.at("storeSentTurn");
        const auto stored = context::EventLogStore::shared().insertHarvestedTurns(
            turn.at("recipient").get<std::string>(), turn.at("display").get<std::string>(),
            turn.at("channel").get<std::string>(), std::nullopt, {turn.at("text").get<std::string>()},
            platform::foundation::now());
        return "storeSentTurn " + turn.at("recipient").get<std::string>() +
               " inserted=" + std::to_string(stored.insertedSent);
    });
}

}  // namespace quor::sim_host
