#pragma once
// quor-sim's step for the diagnostics:
//   {"probeLog": "caret-probe.log"}   the lines a probe wrote to its file under
//                                     ~/Library/Logs/Quor/, without their time
//                                     stamps, one per timeline line
// Header-only: included by the host's main.cpp alone.

#include "platform/foundation/folders.hpp"
#include "platform/sim/scenario.hpp"

#include <fstream>
#include <string>

namespace quor::sim_host {

inline void addDiagnosticsSteps(platform::sim::ScenarioRunner& runner) {
    using nlohmann::json;
    runner.addStep("probeLog", [](platform::sim::ScenarioRunner&, const json& step) {
        const auto name = step.at("probeLog").get<std::string>();
        // Only a file name: the step reads inside the logs folder and nowhere else.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
            return "probeLog " + name + ": not a file name";
        }
        std::ifstream in(platform::foundation::logsFolder() / "Quor" / name);
        if (!in) return "probeLog " + name + ": no file";
        std::string text = "probeLog " + name + ":";
        for (std::string line; std::getline(in, line);) {
            const auto end = line.find("] ");
            text += "\n  | " + (line.starts_with("[") && end != std::string::npos ? line.substr(end + 2) : line);
        }
        return text;
    });
}

}  // namespace quor::sim_host
