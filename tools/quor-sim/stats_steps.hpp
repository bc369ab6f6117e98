#pragma once
// quor-sim's steps for the event log and the usage statistics:
//   {"logRewrite": {"app": "Slack", "bundle": "com.tinyspeck.slackmacgap",
//                   "accepted": true}}
//                              a rewrite as the tone panel logs it, now
//   {"printStats": true}       the settings panel's figures, as one line
// With the scenario's own waits, rewrites over several days show the streak
// grow and break. Header-only: included by the host's main.cpp alone.

#include "context/event_log_store.hpp"
#include "context/stats_repository.hpp"
#include "platform/foundation/date.hpp"
#include "platform/sim/scenario.hpp"

#include <string>

namespace quor::sim_host {

inline void addStatsSteps(platform::sim::ScenarioRunner& runner) {
    using nlohmann::json;
    runner.addStep("logRewrite", [](platform::sim::ScenarioRunner&, const json& step) {
        const json& rewrite = step.at("logRewrite");
        context::RewriteEvent event;
        event.timestamp = platform::foundation::now();
        event.inputText = rewrite.value("text", std::string("a text to rewrite"));
        event.chosenTone = engines::ToneChoice::professional;
        event.accepted = rewrite.value("accepted", true);
        if (rewrite.contains("app")) event.sourceApp = rewrite.at("app").get<std::string>();
        if (rewrite.contains("bundle")) event.sourceAppBundleID = rewrite.at("bundle").get<std::string>();
        const auto id = context::EventLogStore::shared().insertRewriteEvent(event);
        return std::string("logRewrite accepted=") + (event.accepted ? "true" : "false") +
               " stored=" + (id ? "true" : "false");
    });
    runner.addStep("printStats", [](platform::sim::ScenarioRunner&, const json&) {
        const context::QuorStats s = context::StatsRepository::shared().loadStats();
        return "stats: month=" + std::to_string(s.rewritesThisMonth) + " lifetime=" +
               std::to_string(s.lifetimeRewrites) + " apps=" + std::to_string(s.appsImproved) +
               " chars=" + std::to_string(s.charactersFixed) + " saved_s=" + std::to_string(s.timeSavedSeconds) +
               " streak=" + std::to_string(s.currentStreakDays) + " longest=" + std::to_string(s.longestStreakDays) +
               " reset=" + platform::foundation::dayText(platform::foundation::calendar::components(s.monthlyResetDate));
    });
}

}  // namespace quor::sim_host
