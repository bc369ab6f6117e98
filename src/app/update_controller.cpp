#include "app/update_controller.hpp"

namespace quor::app {

StandardUpdaterController::StandardUpdaterController(bool startingUpdater) {
    if (startingUpdater) startUpdater();
}

void StandardUpdaterController::startUpdater() { started_.store(true); }

void StandardUpdaterController::checkForUpdates() { checks_.fetch_add(1); }

UpdateController& UpdateController::shared() {
    static UpdateController* const instance = new UpdateController();
    return *instance;
}

}  // namespace quor::app
