// The event log against bare SQLite on the same data, side by side: a rewrite
// insert through the store's queue next to the same INSERT through the C
// interface on a copy of the file (WAL, as the store sets it, and no other
// pragma), and each statistics statement on a fresh read-only connection
// (wrapper and program VFS) next to the same statement on a bare read-only
// connection. Files of 10,000 and 100,000 realistic rows.
//
// Single figures move with the machine's other work, so the two sides run in
// interleaved rounds: in each round the inserts alternate one by one between
// the two sides, and the two sides of each statement run one after the other
// (which side first alternates from round to round). The program prints each
// case's median and range over the rounds, of each side and of the per-round
// ratio store ÷ bare.
//
//   bench_eventlog [--rounds=N] [Google Benchmark flags]
//
// bench/README.md has the figures.

#include "context/event_log_store.hpp"
#include "context/stats_repository.hpp"
#include "event_history.hpp"
#include "platform/foundation/process_info.hpp"
#include "platform/foundation/sqlite.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace fnd = quor::platform::foundation;
using quor::context::EventLogStore;

// Two years of history.
constexpr int kHistoryDays = 730;
constexpr int kDefaultRounds = 5;
// Inserts per side and round.
constexpr int kInsertsPerRound = 400;
// Runs of a statistics statement per side and round.
constexpr int kStatementRuns = 5;
constexpr int kRowCounts[] = {10'000, 100'000};

// A home folder whose events.db holds `rows` rows, written by the store's
// schema and then filled in one transaction; and a copy of it for the bare side.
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
    f.storeFile = quor::bench::historyIn(f.home, rows, kHistoryDays, quor::bench::kAcceptedShare);
    f.bareFile = f.home / "bare.db";
    fs::copy_file(f.storeFile, f.bareFile, fs::copy_options::overwrite_existing);
    return made.emplace(rows, f).first->second;
}

// p50 and p99 of the measured inserts, in microseconds, as "<prefix>p50_us" and "<prefix>p99_us".
void reportPercentiles(benchmark::State& state, std::vector<double>& micros, const std::string& prefix) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters[prefix + "p50_us"] = micros[micros.size() / 2];
    state.counters[prefix + "p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

template <typename F>
double timedMicros(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// Inserts through the store and bare inserts one after the other (which
// goes first alternates), so that both meet the same moment of the machine;
// p50 and p99 of each side in microseconds.
void pairedInserts(benchmark::State& state, int rows) {
    const Fixture& f = fixture(rows);
    fnd::ProcessInfo::shared().setEnvironmentOverride("HOME", f.home.string());
    EventLogStore::resetSharedForTesting();
    auto& store = EventLogStore::shared();
    sqlite3* db = nullptr;
    sqlite3_open_v2(f.bareFile.c_str(), &db, SQLITE_OPEN_READWRITE, "unix");
    sqlite3_exec(db, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
    std::mt19937 random(7);
    std::vector<double> storeMicros, bareMicros;
    bool storeFirst = true;
    for (auto _ : state) {
        const auto e = quor::bench::realisticEvent(random, fnd::now());
        const auto storeSide = [&] {
            storeMicros.push_back(timedMicros([&] { benchmark::DoNotOptimize(store.insertRewriteEvent(e)); }));
        };
        const auto bareSide = [&] {
            bareMicros.push_back(timedMicros([&] { benchmark::DoNotOptimize(quor::bench::bareInsert(db, e)); }));
        };
        if (storeFirst) storeSide(), bareSide();
        else bareSide(), storeSide();
        storeFirst = !storeFirst;
    }
    reportPercentiles(state, storeMicros, "store_");
    reportPercentiles(state, bareMicros, "bare_");
    sqlite3_close(db);
    EventLogStore::resetSharedForTesting();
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
void storeStatement(benchmark::State& state, int rows, const char* sql) {
    const Fixture& f = fixture(rows);
    for (auto _ : state) {
        auto db = fnd::sqlite::Connection::openReadOnly(f.storeFile);
        auto stmt = db->prepare(sql);
        while (stmt->step() == SQLITE_ROW) benchmark::DoNotOptimize(stmt->columnInt64(0));
    }
}

// The same on a bare read-only connection with SQLite's own VFS.
void bareStatement(benchmark::State& state, int rows, const char* sql) {
    const Fixture& f = fixture(rows);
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
void loadStats(benchmark::State& state, int rows) {
    const Fixture& f = fixture(rows);
    fnd::ProcessInfo::shared().setEnvironmentOverride("HOME", f.home.string());
    quor::context::StatsRepository::resetSharedForTesting();
    for (auto _ : state) benchmark::DoNotOptimize(quor::context::StatsRepository::shared().loadStats());
}

// A benchmark's name is "<case>/<side>/round:<n>"; the reporter keeps each
// run's figures by case, side and round.
std::string runName(const std::string& kase, const char* side, int round) {
    return kase + "/" + side + "/round:" + std::to_string(round);
}

void registerRounds(int rounds) {
    for (int round = 1; round <= rounds; ++round) {
        // Which side runs first alternates from round to round.
        const bool storeFirst = round % 2 == 1;
        const auto pair = [&](const std::string& kase, auto store, auto bare, int iterations, benchmark::TimeUnit unit) {
            const auto add = [&](const char* side, auto body) {
                benchmark::RegisterBenchmark(runName(kase, side, round).c_str(), body)
                    ->Iterations(iterations)
                    ->Unit(unit);
            };
            if (storeFirst) add("store", store), add("bare", bare);
            else add("bare", bare), add("store", store);
        };
        for (int rows : kRowCounts) {
            benchmark::RegisterBenchmark(runName("insert/" + std::to_string(rows), "paired", round).c_str(),
                                         [rows](benchmark::State& s) { pairedInserts(s, rows); })
                ->Iterations(kInsertsPerRound)
                ->Unit(benchmark::kMicrosecond);
        }
        for (int rows : kRowCounts) {
            for (std::size_t k = 0; k < std::size(kStatsStatements); ++k) {
                const char* sql = kStatsStatements[k];
                pair(
                    std::string(kStatsNames[k]) + "/" + std::to_string(rows),
                    [rows, sql](benchmark::State& s) { storeStatement(s, rows, sql); },
                    [rows, sql](benchmark::State& s) { bareStatement(s, rows, sql); }, kStatementRuns,
                    benchmark::kMillisecond);
            }
            benchmark::RegisterBenchmark(runName("loadStats/" + std::to_string(rows), "store", round).c_str(),
                                         [rows](benchmark::State& s) { loadStats(s, rows); })
                ->Iterations(kStatementRuns)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

// Keeps each run's figures while printing them as usual.
class RoundsReporter : public benchmark::ConsoleReporter {
public:
    struct Figures {
        double p50 = 0, p99 = 0, mean = 0;
    };
    static double counter(const Run& run, const std::string& key) {
        const auto it = run.counters.find(key);
        return it == run.counters.end() ? 0.0 : static_cast<double>(it->second);
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            const std::string name = run.benchmark_name();
            const auto at = name.find("/round:");
            const auto side = name.rfind('/', at - 1);
            if (at == std::string::npos || side == std::string::npos) continue;
            const std::string kase = name.substr(0, side);
            const std::string which = name.substr(side + 1, at - side - 1);
            const int round = std::atoi(name.c_str() + at + 7);
            if (which == "paired") {
                // The inserts: both sides in one run.
                for (const char* side : {"store", "bare"}) {
                    Figures f;
                    f.p50 = counter(run, std::string(side) + "_p50_us");
                    f.p99 = counter(run, std::string(side) + "_p99_us");
                    figures[kase][side][round] = f;
                }
            } else {
                Figures f;
                f.mean = run.GetAdjustedRealTime();
                figures[kase][which][round] = f;
            }
            if (std::find(order.begin(), order.end(), kase) == order.end()) order.push_back(kase);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::map<std::string, std::map<int, Figures>>> figures;
    std::vector<std::string> order;
};

// Three significant digits, without an exponent.
std::string figure(double value) {
    char text[32];
    if (value >= 100) std::snprintf(text, sizeof text, "%.0f", value);
    else if (value >= 10) std::snprintf(text, sizeof text, "%.1f", value);
    else std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// "median 1.02 (0.97-1.10)" of the values.
std::string medianAndRange(std::vector<double> values) {
    if (values.empty()) return "none";
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return "median " + figure(median) + " (" + figure(values.front()) + "-" + figure(values.back()) + ")";
}

void printSummary(const RoundsReporter& reporter) {
    using Figures = RoundsReporter::Figures;
    std::printf("\nPer-round figures and ratios store / bare over %zu rounds:\n",
                reporter.figures.empty() ? 0 : reporter.figures.begin()->second.begin()->second.size());
    for (const std::string& kase : reporter.order) {
        const auto& sides = reporter.figures.at(kase);
        const auto storeIt = sides.find("store");
        if (storeIt == sides.end()) continue;
        const auto bareIt = sides.find("bare");
        const bool insert = kase.rfind("insert/", 0) == 0;
        const auto series = [&](double Figures::*field, const std::map<int, Figures>& side) {
            std::vector<double> out;
            for (const auto& [round, f] : side) out.push_back(f.*field);
            return out;
        };
        const auto ratios = [&](double Figures::*field) {
            std::vector<double> out;
            for (const auto& [round, f] : storeIt->second) {
                const auto other = bareIt->second.find(round);
                if (other != bareIt->second.end() && other->second.*field > 0) out.push_back(f.*field / other->second.*field);
            }
            return out;
        };
        if (insert) {
            std::printf("%-22s p50 store %s us, bare %s us, ratio %s\n", kase.c_str(),
                        medianAndRange(series(&Figures::p50, storeIt->second)).c_str(),
                        medianAndRange(series(&Figures::p50, bareIt->second)).c_str(),
                        medianAndRange(ratios(&Figures::p50)).c_str());
            std::printf("%-22s p99 store %s us, bare %s us, ratio %s\n", kase.c_str(),
                        medianAndRange(series(&Figures::p99, storeIt->second)).c_str(),
                        medianAndRange(series(&Figures::p99, bareIt->second)).c_str(),
                        medianAndRange(ratios(&Figures::p99)).c_str());
        } else if (bareIt != sides.end()) {
            std::printf("%-22s store %s ms, bare %s ms, ratio %s\n", kase.c_str(),
                        medianAndRange(series(&Figures::mean, storeIt->second)).c_str(),
                        medianAndRange(series(&Figures::mean, bareIt->second)).c_str(),
                        medianAndRange(ratios(&Figures::mean)).c_str());
        } else {
            std::printf("%-22s %s ms\n", kase.c_str(), medianAndRange(series(&Figures::mean, storeIt->second)).c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing but errors in the log while measuring.
    ::setenv("QUOR_LOG_STDERR", "0", 1);
    int rounds = kDefaultRounds;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
        else rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    registerRounds(rounds);
    RoundsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
