// Opening the settings panel on its main page: the refresh (model status and
// the statistics read from events.db), the layout and the fitting size, as
// `show` does them; once as a plain reopening (texts only) and once with a
// rebuild of the page (as after a sign-in change). Files of 10,000 and 50,000
// accepted rewrites; bench/README.md has the figures.

#include "account/auth_controller.hpp"
#include "account/settings_window.hpp"
#include "context/event_log_store.hpp"
#include "context/event_timestamp.hpp"
#include "context/stats_repository.hpp"
#include "platform/ax/accessibility.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/ui/testing.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace fnd = quor::platform::foundation;
using quor::account::SettingsWindowController;

constexpr int kApplications = 40;
constexpr int kHistoryDays = 365;

// A home folder whose events.db (the store's schema) holds `rows` accepted rewrites over a year.
fs::path homeWith(int rows) {
    static std::map<int, fs::path> made;
    if (auto it = made.find(rows); it != made.end()) return it->second;
    const fs::path home = fs::temp_directory_path() / ("quor-settings-bench-" + std::to_string(rows));
    fs::remove_all(home);
    fs::create_directories(home);
    fnd::ProcessInfo::shared().setEnvironmentOverride("HOME", home.string());
    quor::context::EventLogStore::resetSharedForTesting();
    const fs::path file = quor::context::EventLogStore::shared().dbURL();
    quor::context::EventLogStore::resetSharedForTesting();

    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, "unix");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO rewrite_events (timestamp, input_text, chosen_tone, accepted, source_app, "
                       "source_app_bundle_id, reverted_within_10s, input_len, output_len) "
                       "VALUES (?, 'a text to rewrite', 'professional', 1, ?, ?, 0, 17, ?);",
                       -1, &insert, nullptr);
    std::mt19937 random(static_cast<unsigned>(rows));
    const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * kHistoryDays);
    const auto step = std::chrono::hours(24 * kHistoryDays) / rows;
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < rows; ++i) {
        const fnd::Date when(std::chrono::duration_cast<fnd::Duration>((start + step * i).time_since_epoch()));
        const std::string stamp = quor::context::eventTimestampFormatter().string(when);
        const std::string app = "com.example.app" + std::to_string(random() % kApplications);
        sqlite3_bind_text(insert, 1, stamp.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, app.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, app.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 4, 17 + static_cast<int>(random() % 60));
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    sqlite3_close(db);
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

// What `show` does before the fade: refresh, layout, fitting size.
void openOnce(SettingsWindowController& panel) {
    panel.content().refresh();
    auto& glass = panel.glass();
    glass.layoutSubtreeIfNeeded();
    benchmark::DoNotOptimize(glass.fittingSize());
}

void BM_OpenRefreshOnly(benchmark::State& state) {
    auto panel = panelOver(static_cast<int>(state.range(0)));
    openOnce(*panel);
    for (auto _ : state) openOnce(*panel);
}

void BM_OpenWithRebuild(benchmark::State& state) {
    auto panel = panelOver(static_cast<int>(state.range(0)));
    openOnce(*panel);
    for (auto _ : state) {
        panel->content().rebuild();
        openOnce(*panel);
    }
}

BENCHMARK(BM_OpenRefreshOnly)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWithRebuild)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
