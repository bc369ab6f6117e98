#pragma once
// The local day of a stored moment, computed inside SQL by the date kit.
// SQLite's own date(x, 'localtime') goes through the C library, whose rules
// need not be the ones the date kit uses (see date.hpp); a query that
// groups or compares rows by local day calls local_date instead, so that a
// row's day and the program's "today" always come from the same rules.

namespace quor::platform::foundation::sqlite {

class Connection;

// The SQL name of the function.
inline constexpr const char* kLocalDateFunction = "local_date";

// Adds local_date(x) to the connection: x is a Julian day number (what
// julianday() gives); the result is the day, "yyyy-MM-dd", that holds that
// moment in the process time zone's calendar (the zone as it is when the
// function is added), or NULL when x is NULL or a moment the program's
// clock cannot hold (before 1677 or after 2262).
// False when SQLite refuses the function.
bool addLocalDateFunction(const Connection& db);

}  // namespace quor::platform::foundation::sqlite
