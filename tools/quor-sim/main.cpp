// quor-sim [--pictures DIR] [--model FILE] SCENARIO.json|- [-]: builds the
// simulated desktop a scenario describes, starts Quor in it through the same
// entry function as `quor`, plays the scenario's steps on a manual clock and
// prints the timeline on standard output (src/platform/sim/scenario.hpp).
//
// With "-" the steps come from standard input, one JSON object per line; a
// first line of desktop keys only sets up the desktop, otherwise the demo's
// desktop is used. A "-" after a scenario file adds typed steps once the
// file's steps have run. The end of input quits.
//
// Everything the run writes (settings, logs, the model) goes to a temporary
// home folder, written "~" in the timeline.

#include "app/menu_bar.hpp"
#include "app/pause_manager.hpp"
#include "app/program.hpp"
#include "engines/generation_settings.hpp"
#include "engines/llama_backend.hpp"
#include "engines/local_rewrite_engine.hpp"
#include "engines/model_catalog.hpp"
#include "platform/foundation/clock.hpp"
#include "platform/foundation/crypto.hpp"
#include "platform/foundation/json_text.hpp"
#include "platform/foundation/log_sinks.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/foundation/user_defaults.hpp"
#include "platform/sim/scenario.hpp"
#include "platform/sim/tree_builder.hpp"
#include "ambient_steps.hpp"
#include "diagnostics_steps.hpp"
#include "account_backend.hpp"
#include "harvest_steps.hpp"
#include "recipient_steps.hpp"
#include "settings_steps.hpp"
#include "stats_steps.hpp"
#include "tone_panel_steps.hpp"
#include "pointer_badge_steps.hpp"
#include "test_model.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
namespace fnd = quor::platform::foundation;
namespace sim = quor::platform::sim;
using nlohmann::json;

namespace {

constexpr const char* kUsage = "usage: quor-sim [--pictures DIR] [--model FILE] SCENARIO.json|- [-]\n";
// Where the run's random bytes start.
constexpr std::uint64_t kScenarioRandomSeed = 28;

struct Arguments {
    std::optional<fs::path> pictures;
    std::optional<fs::path> model;
    std::optional<fs::path> scenario;  // none: the steps come from standard input only
    bool typed = false;                // steps are typed on standard input
};

std::optional<Arguments> parseArguments(int argc, char** argv) {
    Arguments a;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--pictures" || arg == "--model") && i + 1 < argc) {
            (arg == "--pictures" ? a.pictures : a.model) = fs::path(argv[++i]);
        } else if (arg.starts_with("--")) {
            return std::nullopt;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.empty() || positional.size() > 2) return std::nullopt;
    if (positional[0] == "-") {
        if (positional.size() > 1) return std::nullopt;
        a.typed = true;
    } else {
        a.scenario = positional[0];
        if (positional.size() == 2) {
            if (positional[1] != "-") return std::nullopt;
            a.typed = true;
        }
    }
    return a;
}

json readJSONFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw sim::BuildError("cannot read " + file.string());
    try {
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return fnd::parseOutsideJson(text);
    } catch (const std::exception& e) {  // a read error, text that is not JSON or nests too deep
        throw sim::BuildError(file.string() + ": " + e.what());
    }
}

// The demo's desktop, for a session typed by hand that sets up none.
json demoDesktop() {
    json demo = readJSONFile(QUOR_DEMO_SCENARIO);
    demo.erase("steps");
    return demo;
}

// The catalogue's file name for this machine's memory (set by the scenario).
std::string catalogueFileName() {
    const auto spec = quor::engines::selectModelForThisMac(quor::engines::ModelCatalog::shared());
    if (!spec) throw sim::BuildError("the model catalogue has no entry");
    return spec->filename;
}

// The scenario's "engine": the fixed-reply test model, a real model file, or none.
void installEngine(const json& engine) {
    if (engine.is_null() || engine == "notReady") return;
    const fs::path destination = quor::engines::modelsFolder() / catalogueFileName();
    if (engine.is_object() && engine.contains("reply")) {
        quor::tools::TestModelOptions options;
        options.kind = quor::tools::TestModelOptions::Kind::reply;
        options.reply = engine["reply"].get<std::string>();
        options.vocabFile = fs::path(QUOR_LLAMA_VOCAB_DIR) / "ggml-vocab-qwen2.gguf";
        std::string error;
        if (!quor::tools::writeTestModel(destination, options, &error)) {
            throw sim::BuildError("cannot write the test model: " + error);
        }
        return;
    }
    if (engine.is_object() && engine.contains("path")) {
        const fs::path model = fs::absolute(engine["path"].get<std::string>());
        if (!fs::exists(model)) throw sim::BuildError("no model file at " + model.string());
        fnd::ProcessInfo::shared().setEnvironmentOverride("QUOR_LLAMA_MODEL", model.string());
        // Linked under the catalogue's name too, so that the program counts it as installed.
        std::error_code ec;
        fs::create_symlink(model, destination, ec);
        if (ec) throw sim::BuildError("cannot link the model into the models folder: " + ec.message());
        return;
    }
    throw sim::BuildError("an engine is {\"reply\": ...}, {\"path\": ...} or \"notReady\": " + engine.dump());
}

void pauseQuor(const std::string& mode) {
    using quor::app::PauseMode;
    static const std::map<std::string, PauseMode> modes = {{"oneHour", PauseMode::oneHour},
                                                           {"fiveHours", PauseMode::fiveHours},
                                                           {"day", PauseMode::twentyFourHours},
                                                           {"untilResumed", PauseMode::untilResumed},
                                                           {"active", PauseMode::active}};
    const auto it = modes.find(mode);
    if (it == modes.end()) throw sim::BuildError("a pause is oneHour, fiveHours, day, untilResumed or active: " + mode);
    quor::app::PauseManager::shared().pauseFor(it->second);
}

std::string engineState() {
    auto& engine = quor::engines::LocalRewriteEngine::shared();
    if (!engine.isReady()) return "not ready";
    return std::string("ready ") + quor::engines::familyName(engine.stateSnapshot().family);
}

// The menu-bar item as the controller draws it: the badge while the model downloads or is verified.
std::string menuBarState(const std::shared_ptr<quor::app::AppDelegate>& delegate) {
    using quor::app::DownloadBadgeState;
    auto* bar = delegate ? delegate->menuBar() : nullptr;
    if (!bar || !bar->readDownloadState) return "plain";
    const DownloadBadgeState state = bar->readDownloadState();
    switch (state.phase) {
        case DownloadBadgeState::Phase::Downloading:
            return "badge " + quor::app::MenuBarController::badgeText(state.progress);
        case DownloadBadgeState::Phase::Verifying: return "badge " + quor::app::MenuBarController::badgeText(0.99);
        case DownloadBadgeState::Phase::Other: return "plain";
    }
    return "plain";
}

}  // namespace

int main(int argc, char** argv) {
    quor::engines::startWithBoundedOpenMPWait(argv);
    const auto arguments = parseArguments(argc, argv);
    if (!arguments) {
        std::cerr << kUsage;
        return 2;
    }
    json scenario;
    std::optional<json> firstTypedStep;
    try {
        if (arguments->scenario) {
            scenario = readJSONFile(*arguments->scenario);
        } else {
            std::string line;
            while (std::getline(std::cin, line) && line.find_first_not_of(" \t\r") == std::string::npos) {
            }
            json first = fnd::parseOutsideJson(line, false);
            if (sim::ScenarioRunner::isDesktopSetup(first)) {
                scenario = std::move(first);
            } else {
                scenario = demoDesktop();
                if (!line.empty()) firstTypedStep = json(line);  // played (or reported) as typed
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "quor-sim: " << e.what() << "\n";
        return 2;
    }

    std::string pattern = (fs::temp_directory_path() / "quor-sim-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::cerr << "quor-sim: cannot create a temporary home folder\n";
        return 1;
    }
    const fs::path home = pattern;
    fnd::ProcessInfo::shared().setEnvironmentOverride("HOME", home.string());
    auto clock = std::make_shared<fnd::ManualClock>();
    fnd::installClock(clock);
    fnd::MainLoop::install(std::make_unique<fnd::MainLoop>(clock));
    fnd::UserDefaults::resetStandardForTesting();
    fnd::NotificationCenter::resetDefaultForTesting();
    // Standard output is the timeline, which shows the console lines itself.
    fnd::setConsoleToStandardOutput(false);
    // Trace ids and other random names read the same in every run.
    fnd::setRepeatableRandomForTesting(kScenarioRandomSeed);

    int status = 0;
    {
        std::shared_ptr<quor::app::AppDelegate> delegate;  // held for the life of the run
        quor::sim_host::ScenarioAuthBackend authBackend;
        sim::ScenarioRunner runner(std::move(scenario));
        runner.home = home;
        runner.picturesFolder = arguments->pictures;
        runner.standIns.emplace_back(authBackend.address(), "<sign-in service>");
        if (arguments->model) runner.engineOverride = json{{"path", fs::absolute(*arguments->model).string()}};
        runner.program.installEngine = installEngine;
        runner.program.launch = [&delegate] { delegate = quor::app::startQuor(); };
        runner.program.account = [&authBackend](const json& account, bool initial) {
            quor::sim_host::applyScenarioAccount(authBackend, account, initial);
        };
        runner.program.pause = pauseQuor;
        runner.program.engineState = engineState;
        runner.program.menuBarState = [&delegate] { return menuBarState(delegate); };
        quor::sim_host::addTonePanelSteps(runner);
        quor::sim_host::addPointerBadgeSteps(runner);
        quor::sim_host::addAmbientSteps(runner);
        quor::sim_host::addRecipientSteps(runner);
        quor::sim_host::addHarvestSteps(runner);
        quor::sim_host::addDiagnosticsSteps(runner);
        quor::sim_host::addStatsSteps(runner);
        quor::sim_host::addSettingsSteps(runner);
        try {
            runner.start(std::cout);
            runner.playScenarioSteps();
            if (arguments->typed) {
                if (firstTypedStep) {
                    std::istringstream first(firstTypedStep->get<std::string>());
                    runner.playTyped(first);
                }
                runner.playTyped(std::cin);
            }
            runner.finish();
        } catch (const std::exception& e) {
            std::cout << std::flush;
            std::cerr << "quor-sim: " << e.what() << "\n";
            status = 1;
        }
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return status;
}
