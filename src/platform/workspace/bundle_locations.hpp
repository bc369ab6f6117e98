#pragma once
// Where application bundles live: the program's own bundle, the system's
// Applications folder, the folder disk images are mounted under, and the
// user's own Applications folder; and the bundle identifier of a bundle on disk.
//
// The system's fixed folders lie under a file-system root: "/" on a real
// desktop, a temporary folder that the simulated desktop (or a test) sets.
// The folders are real; copying, renaming and removing bundles in them are
// real file operations.
//
// A bundle on disk is a folder whose Contents/Info.plist (an XML property
// list) carries its CFBundleIdentifier.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quor::platform::workspace {

std::filesystem::path fileSystemRoot();
std::filesystem::path applicationsFolder();      // <root>/Applications
std::filesystem::path volumesFolder();           // <root>/Volumes: mounted disk images
std::filesystem::path userApplicationsFolder();  // ~/Applications

// The path of the bundle the program was started from.
std::filesystem::path mainBundlePath();
// The program's own bundle identifier (that of its running application).
std::optional<std::string> mainBundleIdentifier();

// The CFBundleIdentifier of the bundle at `path`; none when there is no
// bundle there or it names none.
std::optional<std::string> bundleIdentifierAtPath(const std::filesystem::path& path);
// The string under `key` in the Info.plist of the bundle at `bundle`; none
// when the key is missing or its value is not a string.
std::optional<std::string> infoPlistString(const std::filesystem::path& bundle, const std::string& key);

// Whether the program may write into the item at `path` (isWritableFileAtPath:).
// A missing item is not writable.
bool isWritableFileAtPath(const std::filesystem::path& path);

// ---- The desktop's side.
void setFileSystemRoot(std::filesystem::path root);
// Where the program was started from; without it, its running application's bundle path.
void setMainBundlePath(std::filesystem::path path);
// Writes Contents/Info.plist into `bundle` (created when missing) naming the
// identifier, with more string entries after it.
void writeBundleInfo(const std::filesystem::path& bundle, const std::string& bundleIdentifier,
                     const std::vector<std::pair<std::string, std::string>>& moreStrings = {});
// The program's account may not write into this folder (permissions do not
// stop a privileged test process, so the desktop says so instead).
void setReadOnlyFolder(const std::filesystem::path& folder, bool readOnly);
// Root "/", no bundle path or read-only folders set.
void resetBundleLocationsForTesting();

}  // namespace quor::platform::workspace
