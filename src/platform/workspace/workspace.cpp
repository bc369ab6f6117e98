/*
 * A process-wide, mutex-guarded simulation of the workspace. It holds a list of running
 * applications, the frontmost and current ones, and a log of open and launch requests whose
 * answers a test sets beforehand. Activation flows from RunningApplication::activateWithOptions
 * into Workspace::setFrontmost, which calls the onFrontmostChange hook synchronously and posts the
 * activation notification later on the main loop; termination likewise posts its notification
 * asynchronously. Hooks are copied under the lock and called after it is released, so a hook may
 * call back into the workspace. The constructor runs resetForTesting, so the program's own
 * application exists from first use.
 */
#include "platform/workspace/workspace.hpp"

#include "platform/foundation/main_loop.hpp"
#include "platform/foundation/process_info.hpp"

#include <algorithm>

namespace quor::platform::workspace {

// Compares pointers against the shared workspace's frontmost application, so an application not
// held by Workspace::shared() is never active.
bool RunningApplication::isActive() const { return Workspace::shared().frontmostApplication().get() == this; }

bool RunningApplication::isTerminated() const {
    std::lock_guard lock(mutex_);
    return terminated_;
}

// The options are ignored. The request count grows even for a terminated application, and the
// outcome is copied under the application's lock but acted on after release, because setFrontmost
// takes the workspace's mutex.
bool RunningApplication::activateWithOptions(unsigned) {
    ActivationOutcome outcome;
    {
        std::lock_guard lock(mutex_);
        ++requests_;
        if (terminated_) return false;
        outcome = outcome_;
    }
    // A granted outcome that does not take effect still answers true but leaves the front
    // unchanged: {granted true, takesEffect false} returns true with frontmost_ as it was.
    if (outcome.granted && outcome.takesEffect) Workspace::shared().setFrontmost(shared_from_this());
    return outcome.granted;
}

void RunningApplication::setActivationOutcome(ActivationOutcome outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = outcome;
}

RunningApplication::ActivationOutcome RunningApplication::activationOutcome() const {
    std::lock_guard lock(mutex_);
    return outcome_;
}

int RunningApplication::activationRequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

Workspace::Workspace() { resetForTesting(); }

Workspace& Workspace::shared() {
    static Workspace w;
    return w;
}

std::vector<RunningApplicationRef> Workspace::runningApplications() const {
    std::lock_guard lock(mutex_);
    return apps_;
}

// Returns the newest centre; earlier ones stay owned by centers_, so a reference handed out before
// a reset still points at a live object.
foundation::NotificationCenter& Workspace::notificationCenter() {
    std::lock_guard lock(mutex_);
    return *centers_.back();
}

bool Workspace::accessibilityDisplayShouldReduceMotion() const {
    std::lock_guard lock(mutex_);
    return reduceMotion_;
}

void Workspace::setAccessibilityDisplayShouldReduceMotion(bool reduce) {
    std::lock_guard lock(mutex_);
    reduceMotion_ = reduce;
}

RunningApplicationRef Workspace::frontmostApplication() const {
    std::lock_guard lock(mutex_);
    return frontmost_;
}

RunningApplicationRef Workspace::currentApplication() const {
    std::lock_guard lock(mutex_);
    return current_;
}

// First match by process identifier; nullptr when no running application has it.
RunningApplicationRef Workspace::applicationWithProcessIdentifier(ProcessID pid) const {
    std::lock_guard lock(mutex_);
    for (const auto& a : apps_) {
        if (a->processIdentifier() == pid) return a;
    }
    return nullptr;
}

// An application with no bundle identifier never matches, since an empty optional compares unequal
// to any string.
std::vector<RunningApplicationRef> Workspace::runningApplicationsWithBundleIdentifier(
    const std::string& bundleIdentifier) const {
    std::lock_guard lock(mutex_);
    std::vector<RunningApplicationRef> out;
    for (const auto& a : apps_) {
        if (a->bundleIdentifier() == bundleIdentifier) out.push_back(a);
    }
    return out;
}

// The hook is copied under the lock and called outside it, so a hook that reads requests() does
// not block on mutex_.
void Workspace::record(Request r) {
    std::function<void(const Request&)> hook;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(r);
        hook = onRequest;
    }
    if (hook) hook(r);
}

// The request is recorded whatever the answer, so a refused URL still shows up in openedURLs().
bool Workspace::openURL(const std::string& url) {
    record({"openURL", url, {}});
    std::lock_guard lock(mutex_);
    return openURLResult_;
}

void Workspace::openApplicationAtURL(const std::filesystem::path& url, OpenConfiguration configuration,
                                     std::function<void(std::optional<std::string> error)> completion) {
    // Only createsNewApplicationInstance is recorded, as the "newInstance" argument; `activates`
    // leaves no trace.
    record({"openApplication", url.string(),
            configuration.createsNewApplicationInstance ? std::vector<std::string>{"newInstance"}
                                                        : std::vector<std::string>{}});
    std::optional<std::string> error;
    {
        std::lock_guard lock(mutex_);
        error = openApplicationError_;
    }
    // The error is copied now and the completion queued on the main loop, so a later
    // setOpenApplicationError does not change what this completion sees.
    if (completion) foundation::mainLoop().async([completion, error] { completion(error); });
}

bool Workspace::launchProcess(const std::filesystem::path& executable, std::vector<std::string> arguments) {
    record({"launch", executable.string(), std::move(arguments)});
    std::lock_guard lock(mutex_);
    return !launchFails_;
}

std::vector<Workspace::Request> Workspace::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> Workspace::openedURLs() const {
    std::vector<std::string> out;
    // requests() takes the lock and returns a copy, so this loop runs without holding mutex_.
    for (const auto& r : requests()) {
        if (r.kind == "openURL") out.push_back(r.target);
    }
    return out;
}

RunningApplicationRef Workspace::addApplication(RunningApplication::Info info) {
    // Built with new because the constructor is private and only Workspace is a friend;
    // std::make_shared could not reach it. The new application is listed but not brought to the
    // front.
    RunningApplicationRef app(new RunningApplication(std::move(info)));
    std::lock_guard lock(mutex_);
    apps_.push_back(app);
    return app;
}

// An unknown pid returns with no notification. The workspace lock and the application's lock are
// taken one after the other, never together. Clearing the front here calls no onFrontmostChange
// hook.
void Workspace::terminateApplication(ProcessID pid) {
    RunningApplicationRef app;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(apps_.begin(), apps_.end(),
                                     [pid](const auto& a) { return a->processIdentifier() == pid; });
        if (it == apps_.end()) return;
        app = *it;
        apps_.erase(it);
        if (frontmost_ == app) frontmost_.reset();
    }
    {
        std::lock_guard lock(app->mutex_);
        app->terminated_ = true;
    }
    // The task holds the application alive until it posts; notificationCenter() is evaluated when
    // the task runs, so after a reset the notification goes to the newest centre.
    foundation::mainLoop().async([this, app] {
        foundation::Notification n{std::string(kDidTerminateApplicationNotification), this, {}};
        n.userInfo[std::string(kApplicationKey)] = app;
        notificationCenter().post(n);
    });
}

void Workspace::setFrontmost(const RunningApplicationRef& app) {
    RunningApplicationRef previous;
    std::function<void(const RunningApplicationRef&, const RunningApplicationRef&)> hook;
    {
        std::lock_guard lock(mutex_);
        // Setting the application already in front does nothing: no hook, no notification.
        if (frontmost_ == app) return;
        previous = frontmost_;
        frontmost_ = app;
        hook = onFrontmostChange;
    }
    if (hook) hook(previous, app);
    // Clearing the front with a null application still calls the hook but posts nothing.
    if (!app) return;
    foundation::mainLoop().async([this, app] {
        foundation::Notification n{std::string(kDidActivateApplicationNotification), this, {}};
        n.userInfo[std::string(kApplicationKey)] = app;
        notificationCenter().post(n);
    });
}

void Workspace::setOpenURLResult(bool result) {
    std::lock_guard lock(mutex_);
    openURLResult_ = result;
}

void Workspace::setOpenApplicationError(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    openApplicationError_ = std::move(error);
}

void Workspace::setLaunchFails(bool fails) {
    std::lock_guard lock(mutex_);
    launchFails_ = fails;
}

void Workspace::setCurrentApplicationBundleIdentifier(std::string bundleIdentifier) {
    std::lock_guard lock(mutex_);
    // Changes the shared Info in place, so every holder of the current application's reference
    // sees the new identifier.
    if (current_) current_->info_.bundleIdentifier = std::move(bundleIdentifier);
}

// Old applications leave the list but stay alive wherever their references are still held. A new
// centre is appended rather than replacing the old one. The hooks are cleared as well.
void Workspace::resetForTesting() {
    RunningApplication::Info self;
    self.bundleIdentifier = "com.quor.app";
    self.processIdentifier = foundation::ProcessInfo::shared().processIdentifier();
    self.localizedName = "Quor";
    self.bundleURL = std::filesystem::path("/Applications/Quor.app");
    self.activationPolicy = ActivationPolicy::accessory;
    RunningApplicationRef current(new RunningApplication(std::move(self)));
    std::lock_guard lock(mutex_);
    centers_.push_back(std::make_unique<foundation::NotificationCenter>());
    apps_ = {current};
    current_ = current;
    frontmost_.reset();
    requests_.clear();
    openURLResult_ = true;
    openApplicationError_.reset();
    launchFails_ = false;
    reduceMotion_ = false;
    onFrontmostChange = nullptr;
    onRequest = nullptr;
}

}  // namespace quor::platform::workspace
