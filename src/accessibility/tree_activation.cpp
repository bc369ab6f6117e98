// Switching other applications' accessibility trees on: a background
// activator that marks every regular application once, and an on-demand
// check of the frontmost application before its focus is read. Microsoft
// Teams needs both application attributes at every activation (its web
// content otherwise stays asleep), so it is handled apart.

#include "accessibility/accessibility_manager.hpp"

#include "core/logger.hpp"

#include <any>

namespace quor::accessibility {
namespace ax = platform::ax;
namespace ws = platform::workspace;

namespace {

// Every attribute this file sets is set to boolean true, and the accessibility error is passed
// back.
ax::Error setTrue(const UIElement& app, std::string_view attribute) {
    return ax::setAttributeValue(app, attribute, ax::Value::boolean(true));
}

// The numeric accessibility error code, for log lines.
std::string codeText(ax::Error e) { return std::to_string(ax::code(e)); }

}  // namespace

// Only these bundles get both attributes on every activation, and they are never added to
// manualAXActivatedPIDs.
const std::set<std::string, std::less<>>& AccessibilityManager::edgeShellBundles() {
    static const std::set<std::string, std::less<>> bundles{"com.microsoft.teams2"};
    return bundles;
}

void AccessibilityManager::startManualAccessibilityActivator() {
    // A second start returns at once, so existing applications are not marked twice.
    if (manualAXActivationObserver) return;
    auto& workspace = ws::Workspace::shared();
    for (const auto& app : workspace.runningApplications()) {
        // Applications already running when the activator starts are marked here; later ones are
        // marked as they are activated.
        if (app->activationPolicy() == ws::ActivationPolicy::regular) enableManualAccessibility(app);
    }
    // The observer holds only a weak pointer, so once self_ is gone its callback does nothing.
    std::weak_ptr<AccessibilityManager*> weak = self_;
    activationCenter_ = &workspace.notificationCenter();
    manualAXActivationObserver = activationCenter_->addObserver(
        std::string(ws::kDidActivateApplicationNotification), [weak](const platform::foundation::Notification& n) {
            auto self = weak.lock();
            if (!self) return;
            const auto it = n.userInfo.find(std::string(ws::kApplicationKey));
            if (it == n.userInfo.end()) return;
            // The pointer form of any_cast yields null on a type mismatch instead of throwing.
            const auto* app = std::any_cast<ws::RunningApplicationRef>(&it->second);
            if (!app || !*app) return;
            (*self)->enableManualAccessibility(*app);
        });
    core::appLog("INFO", "manual_ax: activator started");
}

void AccessibilityManager::stopManualAccessibilityActivator() {
    if (!manualAXActivationObserver) return;
    // The observer is removed from the same center it was added to.
    if (activationCenter_) activationCenter_->removeObserver(*manualAXActivationObserver);
    manualAXActivationObserver.reset();
    activationCenter_ = nullptr;
}

void AccessibilityManager::enableManualAccessibility(const RunningApplicationRef& app) {
    if (!app) return;
    const ProcessID pid = app->processIdentifier();
    // Processes with an identifier below 1, and this application itself, are skipped.
    if (pid < 1) return;
    if (app->bundleIdentifier() == ownBundleIdentifier()) return;
    const std::string bundle = app->bundleIdentifier().value_or("?");
    const UIElement element = ax::createApplication(pid);
    if (app->bundleIdentifier() && edgeShellBundles().contains(*app->bundleIdentifier())) {
        setTrue(element, ax::kAXManualAccessibilityAttribute);
        const ax::Error status = setTrue(element, ax::kAXEnhancedUserInterfaceAttribute);
        core::appLog("INFO", "manual_ax: edge_shell_wake app=" + bundle + " pid=" + std::to_string(pid) +
                                " status=" + codeText(status));
        return;
    }
    // Other applications are marked once per process. The pid is recorded before the write, so a
    // failed write is not tried again for that process.
    if (manualAXActivatedPIDs.contains(pid)) return;
    manualAXActivatedPIDs.insert(pid);
    const ax::Error status = setTrue(element, ax::kAXManualAccessibilityAttribute);
    core::appLog("DEBUG",
                "manual_ax: app=" + bundle + " pid=" + std::to_string(pid) + " status=" + codeText(status));
}

// Returns a log status: "n/a", "<bundle>:already", ":set", ":failed:<error>" or
// ":edge_wake_sent:<error>". Only the frontmost application, and only when its bundle matches, is
// touched.
std::string AccessibilityManager::ensureAXEnabled(const std::string& bundle) {
    const auto front = ws::Workspace::shared().frontmostApplication();
    if (!front || !front->bundleIdentifier() || *front->bundleIdentifier() != bundle) return "n/a";
    if (front->processIdentifier() <= 0 || front->bundleIdentifier() == ownBundleIdentifier()) return "n/a";
    // Cached per bundle, not per process, so a relaunched application is still reported as already
    // enabled.
    if (axEnabledBundles.contains(bundle)) return bundle + ":already";
    const UIElement app = ax::createApplication(front->processIdentifier());
    if (!edgeShellBundles().contains(bundle)) {
        // Setting both attributes here judges success by the manual-accessibility write alone.
        if (axBoolAttribute(app, ax::kAXManualAccessibilityAttribute) == true) {
            axEnabledBundles.insert(bundle);
            return bundle + ":already";
        }
        const ax::Error manual = setTrue(app, ax::kAXManualAccessibilityAttribute);
        setTrue(app, ax::kAXEnhancedUserInterfaceAttribute);
        if (manual != ax::Error::success) return bundle + ":failed:" + axErrorName(manual);
        axEnabledBundles.insert(bundle);
        return bundle + ":set";
    }
    int visited = 0;
    // For edge-shell bundles a web area found in the tree is the proof that accessibility is on;
    // it is then cached.
    if (findWebArea(app, 0, visited)) {
        axEnabledBundles.insert(bundle);
        return bundle + ":already";
    }
    // Without a web area both attributes are sent and nothing is cached, so the next call searches
    // the tree again.
    setTrue(app, ax::kAXManualAccessibilityAttribute);
    const ax::Error enhanced = setTrue(app, ax::kAXEnhancedUserInterfaceAttribute);
    return bundle + ":edge_wake_sent:" + axErrorName(enhanced);
}

// Depth-first; the visit count is shared through the reference, so one search stops after 400
// elements or below depth 30, whichever comes first.
bool AccessibilityManager::findWebArea(const UIElement& element, int depth, int& visited) {
    if (depth > 30) return false;
    if (visited >= 400) return false;
    ++visited;
    if (axStringAttribute(element, ax::kAXRoleAttribute) == "AXWebArea") return true;
    for (const auto& child : axChildren(element)) {
        if (findWebArea(child, depth + 1, visited)) return true;
    }
    return false;
}

}  // namespace quor::accessibility
