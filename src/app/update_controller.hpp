#pragma once
// The application updater and the controller that owns it. The updater is
// the update framework's standard one: created started, with no delegates,
// and answering a check-for-updates action. Here it keeps a record of what it
// was asked, as there is no update feed to consult.

#include <atomic>

namespace quor::app {

class StandardUpdaterController {
public:
    // With startingUpdater the updater starts at once.
    explicit StandardUpdaterController(bool startingUpdater);
    StandardUpdaterController(const StandardUpdaterController&) = delete;
    StandardUpdaterController& operator=(const StandardUpdaterController&) = delete;

    void startUpdater();
    bool isUpdaterStarted() const { return started_.load(); }
    // The user's check-for-updates action (the settings panel's).
    void checkForUpdates();
    int checkForUpdatesCount() const { return checks_.load(); }

private:
    std::atomic<bool> started_{false};
    std::atomic<int> checks_{0};
};

class UpdateController {
public:
    // The one instance, created on first use (which starts the updater) and never released.
    static UpdateController& shared();
    // Whether the shared instance has been created.
    static bool exists();
    // Forgets the shared instance (tests).
    static void resetSharedForTesting();

    StandardUpdaterController updaterController{true};

    UpdateController() = default;
};

}  // namespace quor::app
