// quor-sim SCENARIO: builds the simulated desktop a scenario describes, plays
// its steps on a manual clock and prints the timeline on standard output.
// Everything the run writes (settings, logs) goes to a temporary home folder.

#include "platform/foundation/clock.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/sim/scenario.hpp"
#include "platform/sim/tree_builder.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace fnd = quor::platform::foundation;
namespace sim = quor::platform::sim;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quor-sim SCENARIO.json\n";
        return 2;
    }
    nlohmann::json scenario;
    try {
        std::ifstream in(argv[1]);
        if (!in) {
            std::cerr << "quor-sim: cannot read " << argv[1] << "\n";
            return 2;
        }
        scenario = nlohmann::json::parse(in);
    } catch (const std::exception& e) {
        std::cerr << "quor-sim: " << argv[1] << ": " << e.what() << "\n";
        return 2;
    }

    std::string pattern = (std::filesystem::temp_directory_path() / "quor-sim-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::cerr << "quor-sim: cannot create a temporary home folder\n";
        return 1;
    }
    const std::filesystem::path home = pattern;
    fnd::ProcessInfo::shared().setEnvironmentOverride("HOME", home.string());
    auto clock = std::make_shared<fnd::ManualClock>();
    fnd::installClock(clock);
    fnd::MainLoop::install(std::make_unique<fnd::MainLoop>(clock));
    fnd::UserDefaults::resetStandardForTesting();
    fnd::NotificationCenter::resetDefaultForTesting();

    int status = 0;
    try {
        sim::ScenarioRunner runner(std::move(scenario));
        runner.run(std::cout);
    } catch (const std::exception& e) {
        std::cerr << "quor-sim: " << e.what() << "\n";
        status = 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return status;
}
