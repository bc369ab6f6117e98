#pragma once

#include <filesystem>

namespace quor::platform::foundation {

// The user's standard folders. None of them is created here: each caller
// creates the folders it writes to.

// HOME as ProcessInfo reports it (so a test's override applies); when it is
// unset or empty, the home folder of the user's passwd entry.
std::filesystem::path homeFolder();

std::filesystem::path libraryFolder();                // ~/Library
std::filesystem::path logsFolder();                   // ~/Library/Logs
std::filesystem::path preferencesFolder();            // ~/Library/Preferences
std::filesystem::path applicationSupportDirectory();  // ~/Library/Application Support
std::filesystem::path cachesFolder();                 // ~/Library/Caches

}  // namespace quor::platform::foundation
