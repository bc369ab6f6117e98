// Opening the settings panel on its main page: what the main thread does, as
// `show` does it (the refresh, which hands the statistics read off, the layout
// and the fitting size), once as a plain reopening (texts only) and once with
// a rebuild of the page (as after a sign-in change); and the time from the
// opening until the figures read from events.db are on the cards. Files of
// 10,000, 100,000 and 300,000 accepted rewrites of realistic length;
// bench/README.md has the figures.

#include "account/auth_controller.hpp"
#include "account/settings_window.hpp"
#include "context/event_log_store.hpp"
#include "context/stats_repository.hpp"
#include "event_history.hpp"
#include "platform/ax/accessibility.hpp"
#include "platform/foundation/background_work.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/ui/testing.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace fnd = quor::platform::foundation;
using quor::account::SettingsWindowController;

constexpr int kHistoryDays = 365;
// Every row of the file is an accepted rewrite, so its size is the figures' worst case.
constexpr double kEveryRowAccepted = 1.0;
// A statistics read of 300,000 rows takes about a second on a busy machine.
constexpr auto kReadLimit = std::chrono::seconds(60);

// A home folder whose events.db (the store's schema) holds `rows` accepted
// rewrites of realistic length over a year.
fs::path homeWith(int rows) {
    static std::map<int, fs::path> made;
    if (auto it = made.find(rows); it != made.end()) return it->second;
    const fs::path home = fs::temp_directory_path() / ("quor-settings-bench-" + std::to_string(rows));
    quor::bench::historyIn(home, rows, kHistoryDays, kEveryRowAccepted);
    return made.emplace(rows, home).first->second;
}

// The panel signed in, the model ready, access granted.
std::shared_ptr<SettingsWindowController> panelOver(int rows) {
    fnd::ProcessInfo::shared().setEnvironmentOverride("HOME", homeWith(rows).string());
    quor::context::StatsRepository::resetSharedForTesting();
    quor::platform::ui::resetUserInterfaceForTesting();
    quor::platform::ax::setProcessTrusted(true);
    auto& auth = quor::account::AuthController::shared();
    auth.applyAuthEvent(quor::account::AuthEvent::signedIn, quor::account::AuthSession{"user-1", "ada@example.com"});
    auto panel = SettingsWindowController::make();
    using State = quor::engines::ModelDownloadManager::State;
    panel->content().modelState = [] { return State::alreadyDownloaded({"m.gguf", "", "", 0, "qwen3", ""}); };
    return panel;
}

// What `show` does on the main thread before the fade: refresh, layout, fitting size.
void openOnce(SettingsWindowController& panel) {
    panel.content().refresh();
    auto& glass = panel.glass();
    glass.layoutSubtreeIfNeeded();
    benchmark::DoNotOptimize(glass.fittingSize());
}

// The statistics read that the opening handed off, and its figures shown.
void figuresArrive() {
    if (!fnd::settleBackgroundWork(fnd::mainLoop(), kReadLimit).empty()) std::abort();
}

// The main thread's share of each opening, the page rebuilt first or not;
// the read it hands off is waited for outside the timing.
void measureOpenings(benchmark::State& state, bool rebuildFirst) {
    auto panel = panelOver(static_cast<int>(state.range(0)));
    openOnce(*panel);
    figuresArrive();
    for (auto _ : state) {
        if (rebuildFirst) panel->content().rebuild();
        openOnce(*panel);
        state.PauseTiming();
        figuresArrive();
        state.ResumeTiming();
    }
}

void BM_OpenRefreshOnly(benchmark::State& state) { measureOpenings(state, false); }

void BM_OpenWithRebuild(benchmark::State& state) { measureOpenings(state, true); }

// From the opening until the figures are on the cards (the read runs off the
// main thread, which stays free meanwhile).
void BM_OpenUntilFiguresShow(benchmark::State& state) {
    auto panel = panelOver(static_cast<int>(state.range(0)));
    openOnce(*panel);
    figuresArrive();
    for (auto _ : state) {
        openOnce(*panel);
        figuresArrive();
    }
}

void rowCounts(benchmark::internal::Benchmark* b) {
    for (int rows : {10'000, 100'000, 300'000}) b->Arg(rows);
}

// Fixed counts: every opening waits for a read of up to a second or more.
BENCHMARK(BM_OpenRefreshOnly)->Apply(rowCounts)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWithRebuild)->Apply(rowCounts)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenUntilFiguresShow)->Apply(rowCounts)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
