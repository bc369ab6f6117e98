/*
 * Small helpers that every typing or pasting path uses to label, pick, activate and check the
 * application that receives a write-back.
 */
#include "accessibility/target_application.hpp"

namespace quor::accessibility {

namespace ws = platform::workspace;

std::string bundleLabelOf(const ws::RunningApplicationRef& app) {
    return app && app->bundleIdentifier() ? *app->bundleIdentifier() : "unknown";
}

ws::RunningApplicationRef targetOrFrontmost(const ws::RunningApplicationRef& app) {
    return app ? app : ws::Workspace::shared().frontmostApplication();
}

bool activateIgnoringOtherApps(const ws::RunningApplicationRef& app) {
    // Without an application, no activation is asked for and the result is false.
    return app && app->activateWithOptions(ws::kActivateIgnoringOtherApps);
}

bool isFrontmost(const ws::RunningApplicationRef& app) {
    const auto front = ws::Workspace::shared().frontmostApplication();
    // Compares process identifiers; false when either application is absent.
    return app && front && front->processIdentifier() == app->processIdentifier();
}

}  // namespace quor::accessibility
