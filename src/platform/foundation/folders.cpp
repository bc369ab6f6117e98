/*
 * Works out the user's home folder and the standard folders under it. The home folder is HOME as
 * ProcessInfo reports it when that is set and not empty; otherwise it is the home folder in the
 * passwd entry of the real user ID; failing both, it is "/". Every other folder is a fixed path
 * joined onto the one before it, so each one follows whatever the home folder resolves to.
 */
#include "platform/foundation/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/foundation/process_info.hpp"

namespace quor::platform::foundation {

namespace {

std::filesystem::path passwdHome() {
    // sysconf may return -1 when it has no suggested size, so 16384 bytes is used instead of a
    // negative or zero buffer.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return found->pw_dir;
    }
    // Returned when the lookup fails, finds no entry, or the entry's home folder is empty, so
    // callers always get a path to join onto.
    return "/";
}

}  // namespace

std::filesystem::path homeFolder() {
    if (auto home = ProcessInfo::shared().environment("HOME"); home && !home->empty()) {
        return *home;
    }
    return passwdHome();
}

std::filesystem::path libraryFolder() {
    return homeFolder() / "Library";
}

std::filesystem::path logsFolder() {
    return libraryFolder() / "Logs";
}

std::filesystem::path preferencesFolder() {
    return libraryFolder() / "Preferences";
}

std::filesystem::path applicationSupportDirectory() {
    return libraryFolder() / "Application Support";
}

std::filesystem::path cachesFolder() {
    return libraryFolder() / "Caches";
}

}  // namespace quor::platform::foundation
