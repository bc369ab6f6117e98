#pragma once
// quor-sim's steps for the sent-turn harvester:
//   {"startHarvester": true}       starts the harvester (a second start, or
//                                  one after the program's own, does nothing)
//   {"sentTurns": "slack:Contact A"}   the stored messages of a recipient key
//                                  (its channel is the part before ":"),
//                                  newest first, one line each
// With the scenario's activations and pauses the harvest lines show in the
// timeline. Header-only: included by the host's main.cpp alone.

#include "context/event_log_store.hpp"
#include "context/event_timestamp.hpp"
#include "context/sent_turn_harvester.hpp"
#include "platform/sim/scenario.hpp"

#include <string>

namespace quor::sim_host {

// The most rows a sentTurns step prints.
inline constexpr int kPrintedSentTurnLimit = 20;

inline void addHarvestSteps(platform::sim::ScenarioRunner& runner) {
    using nlohmann::json;
    runner.addStep("startHarvester", [](platform::sim::ScenarioRunner&, const json&) {
        auto& harvester = context::SentTurnHarvester::shared();
        harvester.start();
        return std::string("startHarvester started=") + (harvester.isStarted() ? "true" : "false");
    });
    runner.addStep("sentTurns", [](platform::sim::ScenarioRunner&, const json& step) {
        const std::string key = step.at("sentTurns").get<std::string>();
        const std::string channel = key.substr(0, key.find(':'));
        // The harvester's ticks run on its own queue: what it queued is stored first.
        context::SentTurnHarvester::shared().workQueue().drain();
        const auto turns = context::EventLogStore::shared().recentSentTurns(key, channel, kPrintedSentTurnLimit);
        std::string out = "sentTurns " + key + " count=" + std::to_string(turns.size());
        for (const auto& turn : turns) {
            out += "\n           row: \"" + turn.text + "\" source=" + turn.source +
                   " observed_at=" + context::eventTimestampFormatter().string(turn.observedAt);
        }
        return out;
    });
}

}  // namespace quor::sim_host
