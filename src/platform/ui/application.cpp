/*
 * Keeps one process-wide Application, created on first use. Launch connects to the desktop and
 * tells the delegate. The main loop then runs until terminate stops it. A detached thread turns
 * SIGINT and SIGTERM into terminate calls posted to the main loop.
 */
#include "platform/ui/application.hpp"

#include "platform/foundation/main_loop.hpp"
#include "platform/ui/desktop_link.hpp"
#include "platform/ui/window.hpp"

#include <csignal>
#include <pthread.h>
#include <thread>

namespace quor::platform::ui {
namespace {
std::unique_ptr<Application> gApplication;
}  // namespace

Application& Application::shared() {
    if (!gApplication) gApplication = std::make_unique<Application>();
    return *gApplication;
}

// Replaces the object, so references taken earlier from shared() dangle.
void Application::resetForTesting() { gApplication = std::make_unique<Application>(); }

void Application::finishLaunching() {
    connectToDesktop();
    // The delegate is held weakly and locked again for each call, so it may be gone before the
    // second one.
    if (auto d = delegate()) d->applicationWillFinishLaunching();
    if (auto d = delegate()) d->applicationDidFinishLaunching();
}

void Application::runMainLoop() {
    // If launching already called terminate, the loop is never entered.
    if (terminating_) return;
    running_ = true;
    foundation::mainLoop().run();
    running_ = false;
}

void Application::run() {
    finishLaunching();
    runMainLoop();
}

void Application::terminate() {
    if (terminating_) return;
    terminating_ = true;
    if (auto d = delegate()) d->applicationWillTerminate();
    foundation::mainLoop().stop();
}

bool Application::isActive() const { return frontmostQuery_ ? frontmostQuery_() : active_; }

void Application::activate() {
    active_ = true;
    if (onActivate) onActivate();
}

void Application::deactivate() {
    active_ = false;
    Window::applicationDidResignActive();
}

void Application::routeTerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // The signals are blocked so they stay pending for sigwait on the helper thread instead of
    // reaching their default action.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int signal = 0;
        while (sigwait(&set, &signal) == 0) {
            // terminate runs on the main loop, not on the signal thread.
            foundation::mainLoop().async([] { Application::shared().terminate(); });
        }
    }).detach();
}

}  // namespace quor::platform::ui
