/*
 * Registers a VFS that passes every file and system call through to the VFS that was SQLite's
 * default at install time, changing two things: the current time comes from the program's clock,
 * and file writes can be made to fail. shimOpen places the base VFS's file object directly after
 * the ShimFile header, inside the one block SQLite allocates from szOsFile. It then offers a
 * method table whose version matches the base file's. The fault switch is three process-wide
 * atomics shared by every file of every connection; failWritesForTesting rearms it and
 * clearWriteFaultForTesting disarms it.
 */
#include "platform/foundation/sqlite_vfs.hpp"

#include "platform/foundation/clock.hpp"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace quor::platform::foundation::sqlite {

namespace {

// SQLite's time is milliseconds since noon on 24 November 4714 BC (the
// Julian day epoch); this many of them lie before 1970-01-01.
constexpr sqlite3_int64 kUnixEpochJulianMs = 210866760000000LL;

// The fault switch: writes counted since the switch was set; failing from
// writesBeforeFault on, with faultCode. faultCode 0 means no fault.
std::atomic<int> faultCode{0};
// How many writes may still succeed after the switch is set before every later one fails.
std::atomic<std::uint64_t> writesBeforeFault{0};
// Counts only while a fault code is set, because shimWrite bumps it only then;
// failWritesForTesting resets it to 0.
std::atomic<std::uint64_t> writesSeen{0};

// Set once by installClockVfs; every VFS-level shim dereferences it, so none of them may run
// before installation.
sqlite3_vfs* baseVfs = nullptr;
// Has static storage because SQLite keeps the registered pointer for the life of the process.
sqlite3_vfs clockVfs{};

// Our file wraps the base VFS's file, which lives right after it in the same
// allocation (szOsFile covers both).
struct ShimFile {
    // Must stay the first member so that the sqlite3_file* SQLite hands back has the ShimFile's
    // address, which realOf relies on.
    sqlite3_file base;
    // Points just past this struct, at the base VFS's file in the same allocation.
    sqlite3_file* real;
};

// Recovers the base VFS's file from the pointer SQLite passes to every method.
sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->real; }

int shimClose(sqlite3_file* f) {
    sqlite3_file* real = realOf(f);
    // Guards against a real file whose open left it without methods; such a file has nothing to
    // close.
    return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}
int shimRead(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
    return realOf(f)->pMethods->xRead(realOf(f), buf, amount, offset);
}
int shimWrite(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
    if (const int code = faultCode.load(); code != 0) {
        // fetch_add returns the count before this write. Example: failWritesForTesting(code, 2)
        // lets writes 0 and 1 through (0 >= 2 and 1 >= 2 are false); write 2 fails, as does every
        // later one.
        if (writesSeen.fetch_add(1) >= writesBeforeFault.load()) return code;
    }
    return realOf(f)->pMethods->xWrite(realOf(f), buf, amount, offset);
}
// This method and the ones below pass each call through unchanged to the real file.
int shimTruncate(sqlite3_file* f, sqlite3_int64 size) { return realOf(f)->pMethods->xTruncate(realOf(f), size); }
int shimSync(sqlite3_file* f, int flags) { return realOf(f)->pMethods->xSync(realOf(f), flags); }
int shimFileSize(sqlite3_file* f, sqlite3_int64* size) { return realOf(f)->pMethods->xFileSize(realOf(f), size); }
int shimLock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xLock(realOf(f), level); }
int shimUnlock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xUnlock(realOf(f), level); }
int shimCheckReservedLock(sqlite3_file* f, int* out) {
    return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}
int shimFileControl(sqlite3_file* f, int op, void* arg) {
    return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
}
int shimSectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int shimDeviceCharacteristics(sqlite3_file* f) {
    return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
}
int shimShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return realOf(f)->pMethods->xShmMap(realOf(f), region, size, extend, out);
}
int shimShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void shimShmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
int shimShmUnmap(sqlite3_file* f, int deleteFlag) { return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag); }
int shimFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    return realOf(f)->pMethods->xFetch(realOf(f), offset, amount, out);
}
int shimUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
    return realOf(f)->pMethods->xUnfetch(realOf(f), offset, p);
}

// The methods offered to SQLite follow the version of the base file's: a
// file without shared memory (a journal) must not claim to have it.
const sqlite3_io_methods kMethodsV1 = {1, shimClose, shimRead, shimWrite, shimTruncate, shimSync, shimFileSize,
                                       shimLock, shimUnlock, shimCheckReservedLock, shimFileControl, shimSectorSize,
                                       shimDeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr};
const sqlite3_io_methods kMethodsV2 = {2, shimClose, shimRead, shimWrite, shimTruncate, shimSync, shimFileSize,
                                       shimLock, shimUnlock, shimCheckReservedLock, shimFileControl, shimSectorSize,
                                       shimDeviceCharacteristics, shimShmMap, shimShmLock, shimShmBarrier,
                                       shimShmUnmap, nullptr, nullptr};
const sqlite3_io_methods kMethodsV3 = {3, shimClose, shimRead, shimWrite, shimTruncate, shimSync, shimFileSize,
                                       shimLock, shimUnlock, shimCheckReservedLock, shimFileControl, shimSectorSize,
                                       shimDeviceCharacteristics, shimShmMap, shimShmLock, shimShmBarrier,
                                       shimShmUnmap, shimFetch, shimUnfetch};

int shimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* shim = reinterpret_cast<ShimFile*>(f);
    // The extra szOsFile bytes beyond sizeof(ShimFile) hold the base VFS's file.
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    // Cleared before the base open so that the shim has methods only if the real file does. SQLite
    // calls xClose after a failed open only when pMethods is non-null, so a close reaches the real
    // file exactly when the real file needs one.
    shim->base.pMethods = nullptr;
    const int rc = baseVfs->xOpen(baseVfs, name, shim->real, flags, outFlags);
    const sqlite3_io_methods* realMethods = shim->real->pMethods;
    if (realMethods) {
        // A base version of 3 or higher gets the version-3 table, version 2 gets version 2, and
        // anything else gets version 1. The file is then never offered shared-memory or fetch
        // methods that its real file lacks.
        shim->base.pMethods = realMethods->iVersion >= 3 ? &kMethodsV3
                              : realMethods->iVersion == 2 ? &kMethodsV2
                                                            : &kMethodsV1;
    }
    // The base VFS's result is returned as is, including failures.
    return rc;
}

// Each VFS-level call ignores its own vfs argument and forwards to baseVfs.
int shimDelete(sqlite3_vfs*, const char* name, int syncDir) { return baseVfs->xDelete(baseVfs, name, syncDir); }
int shimAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return baseVfs->xAccess(baseVfs, name, flags, out);
}
int shimFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return baseVfs->xFullPathname(baseVfs, name, n, out);
}
void* shimDlOpen(sqlite3_vfs*, const char* name) { return baseVfs->xDlOpen(baseVfs, name); }
void shimDlError(sqlite3_vfs*, int n, char* out) { baseVfs->xDlError(baseVfs, n, out); }
void (*shimDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return baseVfs->xDlSym(baseVfs, handle, symbol);
}
void shimDlClose(sqlite3_vfs*, void* handle) { baseVfs->xDlClose(baseVfs, handle); }
int shimRandomness(sqlite3_vfs*, int n, char* out) { return baseVfs->xRandomness(baseVfs, n, out); }
int shimSleep(sqlite3_vfs*, int micros) { return baseVfs->xSleep(baseVfs, micros); }
int shimGetLastError(sqlite3_vfs*, int n, char* out) {
    // A base VFS without xGetLastError reports 0.
    return baseVfs->xGetLastError ? baseVfs->xGetLastError(baseVfs, n, out) : 0;
}

// 'now' is the program's wall clock.
int shimCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    // floor rounds toward the earlier millisecond, so a moment before 1970 is not rounded toward
    // zero. Example: a wall time of exactly 1970-01-01 gives 210866760000000, which is Julian day
    // 2440587.5 in milliseconds.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(clock().wallTime()).count();
    *out = kUnixEpochJulianMs + ms;
    return SQLITE_OK;
}
int shimCurrentTime(sqlite3_vfs* vfs, double* out) {
    // The double form is derived from the integer form: ms / 86400000 gives Julian days, so
    // 210866760000000 becomes 2440587.5.
    sqlite3_int64 ms = 0;
    shimCurrentTimeInt64(vfs, &ms);
    *out = static_cast<double>(ms) / 86400000.0;
    return SQLITE_OK;
}

}  // namespace

// call_once makes concurrent first callers wait until registration is finished, and later calls do
// nothing.
void installClockVfs() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Initializes SQLite so that its built-in VFSes are registered before the default one is
        // looked up.
        sqlite3_initialize();
        baseVfs = sqlite3_vfs_find(nullptr);
        // Version 2 makes SQLite ask xCurrentTimeInt64 for the time.
        clockVfs.iVersion = 2;
        // Example: if the base file needs 120 bytes, SQLite allocates sizeof(ShimFile) + 120
        // bytes, and shimOpen puts the real file at the end of that block.
        clockVfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + baseVfs->szOsFile;
        clockVfs.mxPathname = baseVfs->mxPathname;
        clockVfs.zName = kClockVfsName;
        clockVfs.xOpen = shimOpen;
        clockVfs.xDelete = shimDelete;
        clockVfs.xAccess = shimAccess;
        clockVfs.xFullPathname = shimFullPathname;
        clockVfs.xDlOpen = shimDlOpen;
        clockVfs.xDlError = shimDlError;
        clockVfs.xDlSym = shimDlSym;
        clockVfs.xDlClose = shimDlClose;
        clockVfs.xRandomness = shimRandomness;
        clockVfs.xSleep = shimSleep;
        clockVfs.xCurrentTime = shimCurrentTime;
        clockVfs.xGetLastError = shimGetLastError;
        clockVfs.xCurrentTimeInt64 = shimCurrentTimeInt64;
        // The second argument makes this the default VFS, so a connection opened without naming a
        // VFS uses it.
        sqlite3_vfs_register(&clockVfs, 1);
    });
}

// The switch is disarmed first and the code stored last. Writes in between therefore never see a
// new code paired with an old counter or threshold.
void failWritesForTesting(int resultCode, std::uint64_t afterWrites) {
    faultCode.store(0);
    writesSeen.store(0);
    writesBeforeFault.store(afterWrites);
    faultCode.store(resultCode);
}

// Only the code is cleared; the counters stay until the next failWritesForTesting resets them.
void clearWriteFaultForTesting() { faultCode.store(0); }

}  // namespace quor::platform::foundation::sqlite
