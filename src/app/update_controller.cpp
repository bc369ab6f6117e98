/*
 * Updater requests are recorded in atomics: starting sets a flag and each check increments a
 * counter. The shared UpdateController lives in a file-level unique pointer that is created on
 * first use and released only by the test reset.
 */
#include "app/update_controller.hpp"

#include <memory>

namespace quor::app {

StandardUpdaterController::StandardUpdaterController(bool startingUpdater) {
    if (startingUpdater) startUpdater();
}

void StandardUpdaterController::startUpdater() { started_.store(true); }

void StandardUpdaterController::checkForUpdates() { checks_.fetch_add(1); }

namespace {
std::unique_ptr<UpdateController> gShared;
}  // namespace

UpdateController& UpdateController::shared() {
    if (!gShared) gShared = std::make_unique<UpdateController>();
    return *gShared;
}

bool UpdateController::exists() { return gShared != nullptr; }

void UpdateController::resetSharedForTesting() { gShared.reset(); }

}  // namespace quor::app
