#include "app/move_to_applications.hpp"

#include "core/logger.hpp"
#include "platform/foundation/main_loop.hpp"
#include "platform/ui/application.hpp"
#include "platform/ui/menu.hpp"
#include "platform/workspace/bundle_locations.hpp"
#include "platform/workspace/workspace.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace quor::app {

namespace fs = std::filesystem;
namespace ui = platform::ui;
namespace ws = platform::workspace;

namespace {

constexpr const char* kTranslocationMarker = "/AppTranslocation/";
constexpr const char* kDiskImageTool = "/usr/bin/hdiutil";

void logCopyFailed(const fs::path& folder, const std::string& description) {
    core::appLog("ERROR", "relocate: copy into " + folder.string() + " failed: " + description);
}

// A new, empty, hidden folder beside `destination` to build the copy in.
std::optional<fs::path> makeSiblingFolder(const fs::path& destination, std::error_code& ec) {
    std::string hidden(1, '.');
    hidden += destination.filename().string();
    hidden += ".XXXXXX";
    std::string pattern = (destination.parent_path() / hidden).string();
    if (!::mkdtemp(pattern.data())) {
        ec = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    return fs::path(pattern);
}

// Puts the finished copy at `destination`, in place of the older copy there
// when `replacing`. On failure the destination is as it was.
bool installCopy(const fs::path& copy, const fs::path& destination, bool replacing, std::error_code& ec) {
    if (!replacing) {
        fs::rename(copy, destination, ec);
        return !ec;
    }
    // Swap the two in one step; the old copy ends up at the sibling's name.
    if (::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) {
        std::error_code ignored;
        fs::remove_all(copy, ignored);
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    // A file system that cannot swap: move the old copy aside, then the new
    // one in, and put the old one back if that fails.
    const fs::path aside = copy.string() + "-previous";
    fs::rename(destination, aside, ec);
    if (ec) return false;
    fs::rename(copy, destination, ec);
    std::error_code ignored;
    if (ec) {
        fs::rename(aside, destination, ignored);
        return false;
    }
    fs::remove_all(aside, ignored);
    return true;
}

}  // namespace

bool offerMoveToApplications() {
    const fs::path bundle = ws::mainBundlePath();
    const std::string path = bundle.string();
    const bool mounted = path.starts_with((ws::volumesFolder() / "").string());
    const bool translocated = path.find(kTranslocationMarker) != std::string::npos;
    if (!mounted && !translocated) return false;

    core::appLog("INFO", std::string("relocate: running from ") + (mounted ? "mounted DMG" : "translocated path") +
                       ", offering move to /Applications");
    ui::Application::shared().activate();

    ui::Alert offer;
    offer.messageText = "Move Quor to your Applications folder?";
    offer.informativeText =
        "Quor needs to live in your Applications folder to work properly. It will move itself and reopen "
        "automatically.";
    offer.addButtonWithTitle("Move to Applications");
    offer.addButtonWithTitle("Quit");
    if (offer.runModal() != ui::kAlertFirstButtonReturn) {
        core::appLog("INFO", "relocate: user declined, quitting");
        ui::Application::shared().terminate();
        return true;
    }

    const auto destination = copyToApplications(bundle);
    if (!destination) {
        ui::Alert failure;
        failure.alertStyle = ui::Alert::Style::Warning;
        failure.messageText = "Couldn't move Quor";
        failure.informativeText = "Drag Quor to your Applications folder manually, then open it from there.";
        failure.runModal();
        return false;
    }

    core::appLog("INFO", "relocate: copied to " + destination->string() + ", relaunching");
    ws::Workspace::OpenConfiguration configuration;
    configuration.createsNewApplicationInstance = true;
    ws::Workspace::shared().openApplicationAtURL(
        *destination, configuration, [mounted, bundle](std::optional<std::string> error) {
            relaunchFromApplications(error, mounted, bundle);
        });
    return true;
}

std::optional<fs::path> copyToApplications(const fs::path& source) {
    const auto ownIdentifier = ws::mainBundleIdentifier();
    for (const fs::path& folder : {ws::applicationsFolder(), ws::userApplicationsFolder()}) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(folder, ec))) {
            fs::create_directory(folder, ec);
            if (ec) {
                logCopyFailed(folder, ec.message());
                continue;
            }
        }
        if (!ws::isWritableFileAtPath(folder)) continue;

        const fs::path destination = folder / source.filename();
        const bool replacing = fs::exists(fs::symlink_status(destination, ec));
        if (replacing && ws::bundleIdentifierAtPath(destination) != ownIdentifier) {
            core::appLog("ERROR", "relocate: " + destination.string() + " exists but is not Quor, skipping folder");
            continue;
        }

        const auto copy = makeSiblingFolder(destination, ec);
        if (!copy) {
            logCopyFailed(folder, ec.message());
            continue;
        }
        fs::copy(source, *copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (!ec) {
            // mkdtemp leaves the folder private; the bundle keeps the source's permissions.
            const auto status = fs::status(source, ec);
            if (!ec) fs::permissions(*copy, status.permissions(), ec);
        }
        if (!ec) installCopy(*copy, destination, replacing, ec);
        if (ec) {
            std::error_code ignored;
            fs::remove_all(*copy, ignored);
            logCopyFailed(folder, ec.message());
            continue;
        }
        return destination;
    }
    return std::nullopt;
}

void relaunchFromApplications(const std::optional<std::string>& error, bool cameFromDiskImage,
                              const fs::path& source) {
    // The user has to open the copy by hand then; quitting anyway leaves no
    // instance running from the disk image.
    if (error) core::appLog("ERROR", "relocate: relaunch failed: " + *error);
    platform::foundation::mainLoop().async([cameFromDiskImage, source] {
        if (cameFromDiskImage) detachDiskImage(source);
        ui::Application::shared().terminate();
    });
}

void detachDiskImage(const fs::path& source) {
    const fs::path volume = source.parent_path();
    // Only a volume directly inside the mount folder: a bundle in a subfolder
    // of an image leaves the image mounted.
    if (volume.parent_path() != ws::volumesFolder() || volume.filename().empty()) return;
    ws::Workspace::shared().launchProcess(kDiskImageTool, {"detach", volume.string()});
}

}  // namespace quor::app
