#pragma once
// The workspace: the running applications, the frontmost one, activation
// with its notification, and opening URLs and applications.
//
// Opening, relaunching and launching processes are recorded rather than
// carried out: there are no other applications on this desktop to start.
// Tests and the timeline read the records; a test can make them fail.

#include "platform/foundation/notification_center.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::platform::workspace {

using ProcessID = std::int32_t;

enum class ActivationPolicy { regular, accessory, prohibited };

// Options of `activateWithOptions`.
inline constexpr unsigned kActivateAllWindows = 1;
inline constexpr unsigned kActivateIgnoringOtherApps = 2;

// Posted on the workspace's notification centre, on the main thread, when an
// application becomes frontmost; the application is under kApplicationKey as
// a RunningApplicationRef.
inline constexpr std::string_view kDidActivateApplicationNotification =
    "NSWorkspaceDidActivateApplicationNotification";
inline constexpr std::string_view kDidTerminateApplicationNotification =
    "NSWorkspaceDidTerminateApplicationNotification";
inline constexpr std::string_view kApplicationKey = "NSWorkspaceApplicationKey";

class Workspace;

class RunningApplication : public std::enable_shared_from_this<RunningApplication> {
public:
    struct Info {
        std::optional<std::string> bundleIdentifier;
        ProcessID processIdentifier = 0;
        std::optional<std::string> localizedName;
        std::optional<std::filesystem::path> bundleURL;
        ActivationPolicy activationPolicy = ActivationPolicy::regular;
    };
    // What an activation request does: the call's answer, and whether the
    // application really comes to the front.
    struct ActivationOutcome {
        bool granted = true;
        bool takesEffect = true;
    };

    const std::optional<std::string>& bundleIdentifier() const { return info_.bundleIdentifier; }
    ProcessID processIdentifier() const { return info_.processIdentifier; }
    const std::optional<std::string>& localizedName() const { return info_.localizedName; }
    const std::optional<std::filesystem::path>& bundleURL() const { return info_.bundleURL; }
    ActivationPolicy activationPolicy() const { return info_.activationPolicy; }
    bool isActive() const;
    bool isTerminated() const;

    // Asks the application to come to the front; the answer is the outcome's
    // `granted`. Nothing happens for a terminated application.
    bool activateWithOptions(unsigned options);

    // The desktop's side.
    void setActivationOutcome(ActivationOutcome outcome);
    ActivationOutcome activationOutcome() const;
    int activationRequestCount() const;

private:
    friend class Workspace;
    explicit RunningApplication(Info info) : info_(std::move(info)) {}
    Info info_;
    mutable std::mutex mutex_;
    ActivationOutcome outcome_;
    int requests_ = 0;
    bool terminated_ = false;
};
using RunningApplicationRef = std::shared_ptr<RunningApplication>;

// The application's bundle identifier; none without an application or when it has none.
inline std::optional<std::string> bundleIdentifierOf(const RunningApplicationRef& app) {
    return app ? app->bundleIdentifier() : std::nullopt;
}

class Workspace {
public:
    static Workspace& shared();

    std::vector<RunningApplicationRef> runningApplications() const;
    RunningApplicationRef frontmostApplication() const;
    // The program itself (its own running application).
    RunningApplicationRef currentApplication() const;
    RunningApplicationRef applicationWithProcessIdentifier(ProcessID pid) const;
    // NSRunningApplication runningApplicationsWithBundleIdentifier:
    std::vector<RunningApplicationRef> runningApplicationsWithBundleIdentifier(const std::string& bundleIdentifier) const;
    foundation::NotificationCenter& notificationCenter();
    // The user's accessibility setting "Reduce motion": animations are replaced by
    // immediate changes. Off on a fresh desktop; tests and scenarios set it.
    bool accessibilityDisplayShouldReduceMotion() const;
    void setAccessibilityDisplayShouldReduceMotion(bool reduce);

    // NSWorkspace openURL: recorded; the answer is set with setOpenURLResult.
    bool openURL(const std::string& url);
    struct OpenConfiguration {
        bool createsNewApplicationInstance = false;
        bool activates = true;
    };
    // Recorded; the completion runs on the main thread with the error (none on success).
    void openApplicationAtURL(const std::filesystem::path& url, OpenConfiguration configuration,
                              std::function<void(std::optional<std::string> error)> completion);
    // Starting an executable without waiting for it: recorded; false when the
    // desktop refuses (setLaunchFails).
    bool launchProcess(const std::filesystem::path& executable, std::vector<std::string> arguments);

    struct Request {
        std::string kind;    // "openURL", "openApplication", "launch"
        std::string target;  // the URL, the application path or the executable
        std::vector<std::string> arguments;
    };
    std::vector<Request> requests() const;
    std::vector<std::string> openedURLs() const;

    // ---- The desktop's side.
    RunningApplicationRef addApplication(RunningApplication::Info info);
    // Terminates the application; it leaves the list (and the front).
    void terminateApplication(ProcessID pid);
    // Brings an application to the front as a user's switch does, and posts
    // the activation notification (none when it already was in front).
    void setFrontmost(const RunningApplicationRef& app);
    void setOpenURLResult(bool result);
    void setOpenApplicationError(std::optional<std::string> error);
    void setLaunchFails(bool fails);
    // The program's own bundle identifier (the main bundle's).
    void setCurrentApplicationBundleIdentifier(std::string bundleIdentifier);

    // Called on every change of the frontmost application (the desktop follows
    // the focus with it) and every recorded request (the timeline).
    std::function<void(const RunningApplicationRef& previous, const RunningApplicationRef& current)> onFrontmostChange;
    std::function<void(const Request&)> onRequest;

    // A fresh workspace: only the program itself runs, nothing is in front.
    void resetForTesting();

private:
    Workspace();
    void record(Request r);

    mutable std::mutex mutex_;
    // Each reset starts a fresh centre; earlier ones stay alive, so a stale
    // reference only reaches a centre nobody posts to.
    std::vector<std::unique_ptr<foundation::NotificationCenter>> centers_;
    std::vector<RunningApplicationRef> apps_;
    RunningApplicationRef frontmost_;
    RunningApplicationRef current_;
    std::vector<Request> requests_;
    bool openURLResult_ = true;
    std::optional<std::string> openApplicationError_;
    bool launchFails_ = false;
    bool reduceMotion_ = false;
};

}  // namespace quor::platform::workspace
