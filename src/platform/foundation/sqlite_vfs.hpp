#pragma once
// The program's default SQLite VFS: the platform's own VFS with two things
// changed. Its current time is the program's wall clock, so 'now' in a query
// follows the manual clock in tests. And a test can make its file writes fail
// with a chosen result code (disk full, I/O error) from a given write on, to
// see what the program does when the disk lets it down.

#include <cstdint>

namespace quor::platform::foundation::sqlite {

// The name the VFS is registered under.
inline constexpr const char* kClockVfsName = "quor-clock";

// Registers the VFS as SQLite's default, once per process. Every connection
// made through sqlite.hpp calls it first.
void installClockVfs();

// From the `afterWrites`-th file write counted from now (0: the next one),
// every write fails with `resultCode` (SQLITE_FULL, SQLITE_IOERR_WRITE, ...).
void failWritesForTesting(int resultCode, std::uint64_t afterWrites = 0);
// Writes succeed again.
void clearWriteFaultForTesting();

}  // namespace quor::platform::foundation::sqlite
