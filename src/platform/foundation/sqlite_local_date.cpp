#include "platform/foundation/sqlite_local_date.hpp"

#include "platform/foundation/date.hpp"
#include "platform/foundation/sqlite.hpp"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>

namespace quor::platform::foundation::sqlite {

namespace {

constexpr double kMillisecondsPerDay = 86'400'000.0;
// 1970-01-01 00:00 UTC as a Julian day in milliseconds (2440587.5 days).
constexpr std::int64_t kUnixEpochJulianMilliseconds = 210'866'760'000'000;
// Julian milliseconds no calendar reaches, well inside what an integer holds:
// a number past them (or not a number) is no moment at all.
constexpr double kBeyondAnyDayMilliseconds = 9e18;

void localDate(sqlite3_context* context, int, sqlite3_value** args) {
    auto& reader = *static_cast<calendar::LocalDayReader*>(sqlite3_user_data(context));
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    // SQLite keeps its times in whole milliseconds; rounding gets back the
    // exact millisecond, so a moment at local midnight stays on its day.
    const double julianMs = sqlite3_value_double(args[0]) * kMillisecondsPerDay;
    if (!(std::fabs(julianMs) < kBeyondAnyDayMilliseconds)) {
        sqlite3_result_null(context);
        return;
    }
    const Duration sinceEpoch = milliseconds(std::llround(julianMs) - kUnixEpochJulianMilliseconds);
    // A moment the clock cannot hold (before 1677 or after 2262, where SQLite
    // reads years 0 to 9999) has no day, rather than one wrapped around.
    if (sinceEpoch == Duration::max() || sinceEpoch == Duration::min()) {
        sqlite3_result_null(context);
        return;
    }
    const Date moment{sinceEpoch};
    const YearMonthDay ymd = reader.day(moment);
    if (ymd.month == 0) {
        sqlite3_result_null(context);
        return;
    }
    const std::string day = dayText(ymd);
    sqlite3_result_text(context, day.c_str(), static_cast<int>(day.size()), SQLITE_TRANSIENT);
}

}  // namespace

bool addLocalDateFunction(const Connection& db) {
    // Not deterministic: the answer follows the process time zone. The
    // connection owns the reader and runs on one thread at a time; SQLite
    // destroys the reader with the function, also when adding it fails.
    return sqlite3_create_function_v2(
               db.handle(), kLocalDateFunction, 1, SQLITE_UTF8, new calendar::LocalDayReader(), localDate, nullptr,
               nullptr, [](void* reader) { delete static_cast<calendar::LocalDayReader*>(reader); }) == SQLITE_OK;
}

}  // namespace quor::platform::foundation::sqlite
