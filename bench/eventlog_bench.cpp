// The event log against bare SQLite on the same data: a rewrite insert
// through the store's queue next to the same INSERT through the C interface
// on a copy of the file, and each statistics statement on a fresh read-only
// connection next to the same statement on a bare read-only connection.
// Files of 10,000 and 100,000 realistic rows; bench/README.md has the figures.

#include "context/event_log_store.hpp"
#include "context/event_timestamp.hpp"
#include "context/stats_repository.hpp"
#include "core/logger.hpp"
#include "engines/model_catalog.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/foundation/sqlite.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace fnd = quor::platform::foundation;
using quor::context::EventLogStore;
using quor::context::RewriteEvent;

// How the generated history looks.
constexpr int kApplications = 40;
constexpr double kAcceptedShare = 0.6;
constexpr int kHistoryDays = 730;
constexpr int kShortestText = 100;
constexpr int kLongestText = 300;

std::string words(std::mt19937& random, int length) {
    static const char* const vocabulary[] = {"thanks", "for", "the", "update", "could", "you", "send", "report",
                                             "by", "friday", "meeting", "tomorrow", "sounds", "good", "let", "me",
                                             "know", "if", "that", "works", "please", "review", "draft", "again"};
    std::string text;
    while (static_cast<int>(text.size()) < length) {
        if (!text.empty()) text += ' ';
        text += vocabulary[random() % std::size(vocabulary)];
    }
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// A rewrite as the tone panel logs it.
RewriteEvent realisticEvent(std::mt19937& random, fnd::Date when) {
    std::uniform_int_distribution<int> length(kShortestText, kLongestText);
    std::uniform_int_distribution<int> app(1, kApplications);
    std::bernoulli_distribution accepted(kAcceptedShare);
    RewriteEvent e;
    e.timestamp = when;
    e.inputText = words(random, length(random));
    e.outputText = words(random, length(random));
    e.outputLen = static_cast<int>(e.outputText->size());
    e.chosenTone = random() % 2 ? quor::engines::ToneChoice::professional : quor::engines::ToneChoice::friendly;
    e.accepted = accepted(random);
    const int a = app(random);
    e.sourceApp = "App " + std::to_string(a);
    e.sourceAppBundleID = "com.example.app" + std::to_string(a);
    e.detectedRegister = "neutral";
    return e;
}

constexpr const char* kBareInsert =
    "INSERT INTO rewrite_events (timestamp, input_text, chosen_tone, accepted, source_app, "
    "source_app_bundle_id, reverted_within_10s, detected_languages, input_len, output_len, "
    "detected_register, recipient, recipient_source, recipient_confidence, output_text) "
    "VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?);";

// The same INSERT through the C interface, with the values the store binds.
bool bareInsert(sqlite3* db, const RewriteEvent& e, const std::string& timestamp) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, kBareInsert, -1, &stmt, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_text(stmt, 1, timestamp.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, e.inputText.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 3, quor::engines::toneString(*e.chosenTone), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 4, e.accepted ? 1 : 0);
    sqlite3_bind_text(stmt, 5, e.sourceApp->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 6, e.sourceAppBundleID->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 7, "[\"en\"]", -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 8, static_cast<int>(e.inputText.size()));
    sqlite3_bind_int(stmt, 9, *e.outputLen);
    sqlite3_bind_text(stmt, 10, e.detectedRegister->c_str(), -1, SQLITE_TRANSIENT);
    for (int i = 11; i <= 13; ++i) sqlite3_bind_null(stmt, i);
    sqlite3_bind_text(stmt, 14, e.outputText->c_str(), -1, SQLITE_TRANSIENT);
    const bool done = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
    return done;
}

// A home folder whose events.db holds `rows` rows over two years, written by
// the store's schema and then filled in one transaction; and a copy of it.
struct Fixture {
    fs::path home;
    fs::path storeFile;
    fs::path bareFile;
};

const Fixture& fixture(int rows) {
    static std::map<int, Fixture> made;
    if (auto it = made.find(rows); it != made.end()) return it->second;
    Fixture f;
    f.home = fs::temp_directory_path() / ("quor-eventlog-bench-" + std::to_string(rows));
    fs::remove_all(f.home);
    fs::create_directories(f.home);
    fnd::ProcessInfo::shared().setEnvironmentOverride("HOME", f.home.string());
    EventLogStore::resetSharedForTesting();
    f.storeFile = EventLogStore::shared().dbURL();
    EventLogStore::resetSharedForTesting();

    sqlite3* db = nullptr;
    sqlite3_open_v2(f.storeFile.c_str(), &db, SQLITE_OPEN_READWRITE, "unix");
    std::mt19937 random(static_cast<unsigned>(rows));
    const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * kHistoryDays);
    const auto step = std::chrono::hours(24 * kHistoryDays) / rows;
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < rows; ++i) {
        const fnd::Date when(std::chrono::duration_cast<fnd::Duration>((start + step * i).time_since_epoch()));
        const RewriteEvent e = realisticEvent(random, when);
        bareInsert(db, e, quor::context::eventTimestampFormatter().string(e.timestamp));
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    f.bareFile = f.home / "bare.db";
    fs::copy_file(f.storeFile, f.bareFile, fs::copy_options::overwrite_existing);
    return made.emplace(rows, f).first->second;
}

// p50 and p99 of the measured iterations, in microseconds.
void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

template <typename F>
double timedMicros(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

void BM_StoreInsert(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    fnd::ProcessInfo::shared().setEnvironmentOverride("HOME", f.home.string());
    EventLogStore::resetSharedForTesting();
    auto& store = EventLogStore::shared();
    std::mt19937 random(7);
    std::vector<double> micros;
    for (auto _ : state) {
        const RewriteEvent e = realisticEvent(random, fnd::now());
        micros.push_back(timedMicros([&] { benchmark::DoNotOptimize(store.insertRewriteEvent(e)); }));
    }
    reportPercentiles(state, micros);
    EventLogStore::resetSharedForTesting();
}

void BM_BareInsert(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    sqlite3* db = nullptr;
    sqlite3_open_v2(f.bareFile.c_str(), &db, SQLITE_OPEN_READWRITE, "unix");
    sqlite3_exec(db, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
    std::mt19937 random(7);
    std::vector<double> micros;
    for (auto _ : state) {
        const RewriteEvent e = realisticEvent(random, fnd::now());
        micros.push_back(timedMicros([&] {
            benchmark::DoNotOptimize(bareInsert(db, e, quor::context::eventTimestampFormatter().string(e.timestamp)));
        }));
    }
    reportPercentiles(state, micros);
    sqlite3_close(db);
}

// The statements of the statistics, as the repository runs them.
const char* const kStatsStatements[] = {
    "SELECT COUNT(*) FROM rewrite_events WHERE accepted = 1;",
    "SELECT COUNT(*) FROM rewrite_events WHERE accepted = 1 "
    "AND date(timestamp, 'localtime') >= date('now', 'localtime', 'start of month');",
    "SELECT COUNT(DISTINCT COALESCE(source_app_bundle_id, source_app)) FROM rewrite_events "
    "WHERE accepted = 1 AND COALESCE(source_app_bundle_id, source_app) IS NOT NULL;",
    "SELECT COALESCE(SUM(ABS(COALESCE(output_len, input_len) - input_len)), 0) FROM rewrite_events "
    "WHERE accepted = 1;",
    "SELECT DISTINCT date(timestamp, 'localtime') AS d FROM rewrite_events WHERE accepted = 1 ORDER BY d DESC;",
};
const char* const kStatsNames[] = {"lifetime", "thisMonth", "apps", "characters", "streakDays"};

// Through the wrapper and the program's VFS, a fresh read-only connection each time.
void BM_StatsStatement(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    const char* sql = kStatsStatements[state.range(1)];
    state.SetLabel(kStatsNames[state.range(1)]);
    for (auto _ : state) {
        auto db = fnd::sqlite::Connection::openReadOnly(f.storeFile);
        auto stmt = db->prepare(sql);
        while (stmt->step() == SQLITE_ROW) benchmark::DoNotOptimize(stmt->columnInt64(0));
    }
}

// The same on a bare read-only connection with SQLite's own VFS.
void BM_BareStatsStatement(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    const char* sql = kStatsStatements[state.range(1)];
    state.SetLabel(kStatsNames[state.range(1)]);
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(f.storeFile.c_str(), &db, SQLITE_OPEN_READONLY, "unix");
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
}

// The whole figure set of the settings panel.
void BM_LoadStats(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    fnd::ProcessInfo::shared().setEnvironmentOverride("HOME", f.home.string());
    quor::context::StatsRepository::resetSharedForTesting();
    for (auto _ : state) benchmark::DoNotOptimize(quor::context::StatsRepository::shared().loadStats());
}

void statsArgs(benchmark::internal::Benchmark* b) {
    for (int rows : {10'000, 100'000}) {
        for (int s = 0; s < static_cast<int>(std::size(kStatsStatements)); ++s) b->Args({rows, s});
    }
}

BENCHMARK(BM_StoreInsert)->Arg(10'000)->Arg(100'000)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareInsert)->Arg(10'000)->Arg(100'000)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatsStatement)->Apply(statsArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareStatsStatement)->Apply(statsArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStats)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Nothing but errors in the log while measuring.
    ::setenv("QUOR_LOG_STDERR", "0", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
