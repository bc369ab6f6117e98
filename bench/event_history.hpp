#pragma once
// A realistic history of rewrites for the benchmarks that read or write
// events.db: texts of 100 to 300 characters, 40 applications, a share of
// them accepted, spread evenly over a span of days up to now. The same
// arguments give the same rows.

#include "context/event_log_store.hpp"
#include "platform/foundation/date.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <string>

namespace quor::bench {

// Rewrites of the tone panel: 6 in 10 accepted.
inline constexpr double kAcceptedShare = 0.6;

// A rewrite as the tone panel logs it, at `when`.
context::RewriteEvent realisticEvent(std::mt19937& random, platform::foundation::Date when,
                                     double acceptedShare = kAcceptedShare);

// The store's INSERT of a rewrite through the C interface, with the values the store binds.
bool bareInsert(sqlite3* db, const context::RewriteEvent& event);

// Makes `home` afresh and the program's home folder, has the store create its
// events.db there, and fills it with `rows` realistic rewrites over the
// `days` before now in one transaction (the same rows for the same count).
// Returns the file.
std::filesystem::path historyIn(const std::filesystem::path& home, int rows, int days, double acceptedShare);

}  // namespace quor::bench
